// Two-table swap chain: a Metropolis chain over pairs of tables that keeps
// every margin of both tables and the sum of their two linear-by-linear
// statistics, and the frequency summary of the first table's statistic.
#include "../mc/contract.h"

#include <cmath>
#include <cstring>

#include "../mc/mc.h"
#include "rc.h"

namespace {

// Two's-complement sum in 32 bits. The chain carries its statistics as
// int32; scores large enough to leave that range wrap instead of overflowing
// (a signed overflow would be undefined, unsigned sums wrap modulo 2^32).
std::int32_t rc_add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t rc_round32(double x) { return static_cast<std::int32_t>(std::llround(x)); }

// Second index of a pair: redrawn, each time with a full bounded draw, until
// it differs from the first. bound >= 2.
std::int32_t rc_draw_other(mc_stream& stream, std::int32_t bound, std::int32_t first) {
    std::int32_t second;
    do {
        second = static_cast<std::int32_t>(mc_below(stream, static_cast<std::uint64_t>(bound)));
    } while (second == first);
    return second;
}

// A proposed pair of swaps keeps T1 + T2 when its two changes cancel. With
// integer scores they cancel exactly; with fractional scores the products of
// score differences carry rounding of about 1e-16 relative, so a sum within
// this distance of 0 counts as cancelling.
constexpr double rc_move_tolerance = 1e-9;

struct rc_chain_state {
    std::int32_t* table1;
    std::int32_t* table2;
    std::int32_t t1;
    std::int64_t accepted;
};

// One iteration: propose a double swap in each table and accept it by the
// Metropolis rule when it leaves T1 + T2 unchanged.
void rc_chain_step(rc_chain_state& st, std::int32_t n_rows, std::int32_t n_cols,
                   const double* row_scores, const double* col_scores, mc_stream& stream) {
    const std::uint64_t rows = static_cast<std::uint64_t>(n_rows);
    const std::uint64_t cols = static_cast<std::uint64_t>(n_cols);
    const std::int32_t a1 = static_cast<std::int32_t>(mc_below(stream, rows));
    const std::int32_t a2 = rc_draw_other(stream, n_rows, a1);
    const std::int32_t b1 = static_cast<std::int32_t>(mc_below(stream, cols));
    const std::int32_t b2 = rc_draw_other(stream, n_cols, b1);
    const std::int32_t c1 = static_cast<std::int32_t>(mc_below(stream, rows));
    const std::int32_t c2 = rc_draw_other(stream, n_rows, c1);
    const std::int32_t d1 = static_cast<std::int32_t>(mc_below(stream, cols));
    const std::int32_t d2 = rc_draw_other(stream, n_cols, d1);

    const double dt1 = (row_scores[a1] - row_scores[a2]) * (col_scores[b2] - col_scores[b1]);
    const double dt2 = (row_scores[c1] - row_scores[c2]) * (col_scores[d2] - col_scores[d1]);
    if (std::fabs(dt2 + dt1) > rc_move_tolerance) return;

    std::int32_t* x = st.table1;
    std::int32_t* y = st.table2;
    const std::int32_t x11 = a1 * n_cols + b1, x22 = a2 * n_cols + b2;
    const std::int32_t x12 = a1 * n_cols + b2, x21 = a2 * n_cols + b1;
    const std::int32_t y11 = c1 * n_cols + d1, y22 = c2 * n_cols + d2;
    const std::int32_t y12 = c1 * n_cols + d2, y21 = c2 * n_cols + d1;
    if (x[x11] <= 0 || x[x22] <= 0 || y[y11] <= 0 || y[y22] <= 0) return;

    const double ratio2 =
        (static_cast<double>(y[y11]) * static_cast<double>(y[y22])) /
        ((static_cast<double>(y[y12]) + 1.0) * (static_cast<double>(y[y21]) + 1.0));
    const double ratio1 =
        (static_cast<double>(x[x11]) * static_cast<double>(x[x22])) /
        ((static_cast<double>(x[x12]) + 1.0) * (static_cast<double>(x[x21]) + 1.0));
    const double ratio = ratio2 * ratio1;
    if (!(ratio >= 1.0) && !(mc_uniform(stream) < ratio)) return;

    --x[x11];
    --x[x22];
    ++x[x12];
    ++x[x21];
    --y[y11];
    --y[y22];
    ++y[y12];
    ++y[y21];
    st.t1 = rc_add32(st.t1, rc_round32(dt1));
    ++st.accepted;
}

// Positions 0 .. n_values - 1 in ascending order of probability, equal
// probabilities in ascending position: the order of a stable insertion sort
// from 0, 1, ..., n_values - 1. The values never recorded (probability 0)
// already stand in that order, so they are placed first and only the
// recorded ones are sorted, which keeps a wide but sparse range cheap.
void rc_order_by_probability(const std::int32_t* counts, const double* prob,
                             std::int32_t n_values, std::int32_t* order) {
    std::int32_t n = 0;
    for (std::int32_t k = 0; k < n_values; ++k) {
        if (counts[k] == 0) order[n++] = k;
    }
    const std::int32_t first_recorded = n;
    for (std::int32_t k = 0; k < n_values; ++k) {
        if (counts[k] != 0) order[n++] = k;
    }
    for (std::int32_t i = first_recorded + 1; i < n_values; ++i) {
        const std::int32_t k = order[i];
        std::int32_t pos = i;
        while (pos > first_recorded && prob[order[pos - 1]] > prob[k]) {
            order[pos] = order[pos - 1];
            --pos;
        }
        order[pos] = k;
    }
}

}  // namespace

bool rc_two_summary(const double* samples, std::int32_t n_samples, std::int32_t t1_obs,
                    double alpha, double* result) {
    // Frequencies over every integer from lo to hi, the observed T1 included.
    std::int32_t lo = static_cast<std::int32_t>(samples[0]);
    std::int32_t hi = lo;
    for (std::int32_t k = 0; k < n_samples; ++k) {
        const std::int32_t v = static_cast<std::int32_t>(samples[k]);
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    if (t1_obs < lo) lo = t1_obs;
    if (t1_obs > hi) hi = t1_obs;
    const std::int64_t n_values = static_cast<std::int64_t>(hi) - lo + 1;
    if (n_values > mc_int32_limit) return false;
    mc_owned<std::int32_t> counts(mc_alloc_zeroed<std::int32_t>(n_values));
    mc_owned<double> prob(counts ? mc_alloc_zeroed<double>(n_values) : nullptr);
    mc_owned<std::int32_t> order(prob ? mc_alloc<std::int32_t>(n_values) : nullptr);
    mc_owned<double> mid_p(order ? mc_alloc_zeroed<double>(n_values) : nullptr);
    if (!mid_p) return false;
    const std::int32_t n_val = static_cast<std::int32_t>(n_values);
    for (std::int32_t k = 0; k < n_samples; ++k)
        ++counts[static_cast<std::int32_t>(samples[k]) - lo];
    const double n_samples_d = static_cast<double>(n_samples);
    double total = 0.0;
    for (std::int32_t k = 0; k < n_val; ++k) {
        prob[k] = static_cast<double>(counts[k]) / n_samples_d;
        total += prob[k];
    }
    for (std::int32_t k = 0; k < n_val; ++k) prob[k] /= total;
    rc_order_by_probability(counts.ptr, prob.ptr, n_val, order.ptr);
    double running = 0.0;
    for (std::int32_t i = 0; i < n_val; ++i) {
        const std::int32_t k = order[i];
        running += prob[k];
        mid_p[k] = running - prob[k] * 0.5;
    }
    double below_level = 0.0;
    for (std::int32_t k = 0; k < n_val; ++k) {
        if (mid_p[k] <= alpha) below_level += prob[k];
    }
    result[0] = mid_p[t1_obs - lo];
    result[1] = below_level;
    return true;
}

// Input the chain cannot run on, reported like a failure: without at least
// one recorded sample the summary would read unwritten entries, an iteration
// count beyond 32 bits has no index, and cells must be addressable and able to
// gain 1 without overflowing. A swap needs two rows and two columns.
static bool rc_two_inputs_usable(const std::int32_t* table1, const std::int32_t* table2,
                                 std::int32_t rows, std::int32_t cols, std::int32_t n_rec,
                                 std::int32_t n_burn, std::int32_t n_thin) {
    if (rows <= 1 || cols <= 1) return false;
    const std::int64_t n_cells = rc_cell_count(rows, cols);
    return n_rec >= 1 && n_thin >= 1 && n_burn >= 0 &&
           n_burn + static_cast<std::int64_t>(n_rec) * n_thin <= mc_int32_limit &&
           n_cells >= 0 && rc_counts_usable(table1, n_cells) && rc_counts_usable(table2, n_cells);
}

extern "C" void C_vn_rc_two(std::int32_t* table1, std::int32_t* table2, std::int32_t* n_rows,
                            std::int32_t* n_cols, std::int32_t* n_samples, std::int32_t* burn_in,
                            std::int32_t* thin, double* row_scores, double* col_scores,
                            double* alpha, std::int32_t* seed, double* result) {
    const std::int32_t rows = *n_rows;
    const std::int32_t cols = *n_cols;
    const std::int32_t user_seed = *seed;
    const std::int32_t n_burn = *burn_in;
    const std::int32_t n_rec = *n_samples;
    const std::int32_t n_thin = *thin;
    if (!rc_two_inputs_usable(table1, table2, rows, cols, n_rec, n_burn, n_thin)) {
        result[0] = -1.0;
        return;
    }
    const std::int64_t n_cells = rc_cell_count(rows, cols);

    mc_owned<std::int32_t> work1(mc_alloc<std::int32_t>(n_cells));
    mc_owned<std::int32_t> work2(work1 ? mc_alloc<std::int32_t>(n_cells) : nullptr);
    mc_owned<double> samples(work2 ? mc_alloc<double>(n_rec) : nullptr);
    if (!samples) {
        result[0] = -1.0;
        return;
    }
    std::memcpy(work1.ptr, table1, sizeof(std::int32_t) * n_cells);
    std::memcpy(work2.ptr, table2, sizeof(std::int32_t) * n_cells);
    const std::int32_t t1_obs =
        rc_round32(rc_statistic(table1, rows, cols, row_scores, col_scores, rc_linear_by_linear));
    const std::int32_t t2_obs =
        rc_round32(rc_statistic(table2, rows, cols, row_scores, col_scores, rc_linear_by_linear));
    const std::int32_t t_sum = rc_add32(t1_obs, t2_obs);

    const std::int32_t n_recorded_iter = n_rec * n_thin;
    const std::int32_t n_iter = n_burn + n_recorded_iter;
    rc_chain_state st{work1.ptr, work2.ptr, t1_obs, 0};
    mc_stream stream = mc_stream_init(user_seed, 0);
    for (std::int32_t i = -n_burn; i < n_recorded_iter; ++i) {
        rc_chain_step(st, rows, cols, row_scores, col_scores, stream);
        if (i >= 0 && i % n_thin == 0) samples[i / n_thin] = static_cast<double>(st.t1);
    }

    if (!rc_two_summary(samples.ptr, n_rec, t1_obs, *alpha, result)) {
        result[0] = -1.0;
        return;
    }
    result[2] = static_cast<double>(t1_obs);
    result[3] = static_cast<double>(t_sum);
    result[4] = static_cast<double>(st.accepted) / static_cast<double>(n_iter);
}
