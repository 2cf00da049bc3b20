// The exact engine against brute-force enumeration: the laws of every
// statistic, the tails (pruned, and met from both ends of the network)
// against the laws, strata and the multinomial; and its failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "exact/network.h"

namespace {

using vx::statistic_kind;

// Every table with row totals r and column totals c, by column.
void tables_with(const std::vector<int>& r, const std::vector<int>& c,
                 const std::function<void(const std::vector<std::vector<int>>&)>& visit) {
    // Margins must add to the same total and c must be non-empty; the layout is t[column][row],
    // matching how the engine's tests read tables.
    const int rows = static_cast<int>(r.size()), cols = static_cast<int>(c.size());
    std::vector<std::vector<int>> t(cols, std::vector<int>(rows, 0));
    // left holds what each row still has to give as columns are filled; it is restored after each
    // branch, so every sibling branch starts from the same remainders.
    std::vector<int> left = r;
    // fill places row i of column j, where col_left is what column j still needs; rows are tried
    // in order and the last row of a column takes the rest.
    std::function<void(int, int, int)> fill = [&](int j, int i, int col_left) {
        if (j == cols) {
            visit(t);
            return;
        }
        // The last row is forced to take what the column still needs, and the branch dies if that
        // row has less left. Because the totals agree, filling the last column without overdrawing
        // any row leaves every row at zero, so each visited table meets all margins.
        if (i == rows - 1) {
            if (col_left > left[i]) return;
            t[j][i] = col_left;
            left[i] -= col_left;
            // Moving to the next column starts again at row 0 with that column's total; after the
            // last column the 0 passed here is never read, because the call returns at the j ==
            // cols check.
            fill(j + 1, 0, j + 1 < cols ? c[j + 1] : 0);
            left[i] += col_left;
            return;
        }
        // x is capped by both the row's remainder and the column's. For r={3,3}, c={2,4} this
        // gives three tables, one for each x in 0..2 in the first cell.
        for (int x = 0; x <= std::min(left[i], col_left); ++x) {
            t[j][i] = x;
            left[i] -= x;
            fill(j, i + 1, col_left - x);
            left[i] += x;
        }
    };
    fill(0, 0, c[0]);
}

// log(x!) through lgamma, so factorials of large counts do not overflow.
double lfact(int x) { return std::lgamma(x + 1.0); }

// The statistic of a table, computed directly.
double statistic(const vx::table_problem& p, const std::vector<std::vector<int>>& t) {
    const int rows = static_cast<int>(p.row_total.size()), cols = static_cast<int>(p.col_total.size());
    double n = 0;
    for (int x : p.row_total) n += x;
    double s = 0;
    for (int j = 0; j < cols; ++j) {
        double scored = 0;
        for (int i = 0; i < rows; ++i) {
            const int x = t[j][i];
            // e is the expected count under independence, column total times row total over n.
            const double e = p.col_total[j] * static_cast<double>(p.row_total[i]) / n;
            switch (p.kind) {
                case statistic_kind::pearson: s += (x - e) * (x - e) / e; break;
                // A zero cell adds nothing, since x log x tends to zero, and this also avoids
                // log(0).
                case statistic_kind::lr: s += x == 0 ? 0 : 2.0 * x * std::log(x / e); break;
                // Tables with larger sums of log cell factorials are less probable, because
                // brute_law takes each table's log-probability as a constant minus this same sum.
                case statistic_kind::probability: s += lfact(x); break;
                case statistic_kind::linear: s += x * p.row_param[i] * p.col_param[j]; break;
                case statistic_kind::mean_score: scored += x * p.row_param[i]; break;
            }
        }
        // For the mean score, each column's mean row score is taken from centre, squared and
        // weighted by the column total, giving sum of c_j (mean_j - centre)^2.
        if (p.kind == statistic_kind::mean_score) {
            const double d = scored / p.col_total[j] - p.centre;
            s += p.col_total[j] * d * d;
        }
    }
    return s;
}

// value -> probability, values within 1e-9 joined.
std::map<double, double> brute_law(const vx::table_problem& p) {
    double n = 0;
    for (int x : p.row_total) n += x;
    // constant is log(prod r_i! prod c_j! / n!), and each table's probability is this minus the
    // sum of its log cell factorials.
    double constant = -lfact(static_cast<int>(n));
    for (int x : p.row_total) constant += lfact(x);
    for (int x : p.col_total) constant += lfact(x);
    std::map<double, double> law;
    tables_with(p.row_total, p.col_total, [&](const std::vector<std::vector<int>>& t) {
        double lp = constant;
        for (const auto& col : t) for (int x : col) lp -= lfact(x);
        const double v = statistic(p, t);
        // lower_bound finds the first stored value at or above v - 1e-9; if that value is also
        // within v + 1e-9 the mass joins it, otherwise v starts a new entry.
        auto it = law.lower_bound(v - 1e-9);
        if (it != law.end() && it->first <= v + 1e-9) it->second += std::exp(lp);
        else law[v] += std::exp(lp);
    });
    return law;
}

// Builds a problem of the given kind and adds row and column scores only for the kinds that read
// them.
vx::table_problem problem(statistic_kind kind, std::vector<int> r, std::vector<int> c) {
    vx::table_problem p;
    p.kind = kind;
    p.row_total = r;
    p.col_total = c;
    if (kind == statistic_kind::linear || kind == statistic_kind::mean_score) {
        // Row scores are 1.0, 0.5, 5.0, 7.0, ... (row 1 is pulled below row 0 so they are not
        // monotone); column scores are -1, 0.5, 2, 3.5, ...
        for (std::size_t i = 0; i < r.size(); ++i) p.row_param.push_back(i == 1 ? 0.5 : 1.0 + 2.0 * i);
    }
    if (kind == statistic_kind::linear) {
        for (std::size_t j = 0; j < c.size(); ++j) p.col_param.push_back(j * 1.5 - 1);
    }
    if (kind == statistic_kind::mean_score) {
        double n = 0, s = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            n += r[i];
            s += r[i] * p.row_param[i];
        }
        // centre is the mean row score weighted by row totals, e.g. r={3,3} with scores {1, 0.5}
        // gives 4.5/6 = 0.75.
        p.centre = s / n;
    }
    return p;
}

const statistic_kind kinds[] = {statistic_kind::pearson, statistic_kind::lr,
                                statistic_kind::probability, statistic_kind::linear,
                                statistic_kind::mean_score};

// margins with repeated totals (interchangeable rows), empty-ish columns and
// more rows than columns (the engine turns those)
const std::vector<std::pair<std::vector<int>, std::vector<int>>> shapes = {
    {{3, 3}, {2, 4}},
    {{4, 2, 3}, {3, 3, 3}},
    {{2, 2, 2, 3}, {4, 1, 4}},
    {{5, 1, 2, 4}, {3, 6, 1, 2}},
    {{1, 6, 2}, {2, 2, 1, 1, 3}},
};

TEST(ExactEngine, LawsEqualEveryTableWithTheMargins) {
    vx::run_limits limits;
    for (statistic_kind kind : kinds) {
        for (const auto& s : shapes) {
            const vx::table_problem p = problem(kind, s.first, s.second);
            const std::map<double, double> truth = brute_law(p);
            vx::law law;
            ASSERT_EQ(vx::table_law(p, 1e-12, limits, &law).status, vx::run_status::ok);
            // The engine must join equal values the same way the brute law does, or the counts
            // differ.
            ASSERT_EQ(law.value.size(), truth.size());
            // k advances in step with the map's ascending keys, so the engine's values must come
            // out sorted ascending.
            std::size_t k = 0;
            for (const auto& tv : truth) {
                EXPECT_NEAR(law.value[k], tv.first, 1e-9);
                EXPECT_NEAR(std::exp(law.log_p[k]), tv.second, 1e-12);
                ++k;
            }
        }
    }
}

TEST(ExactEngine, TailsEqualTheLawsAtEveryThreshold) {
    vx::run_limits limits;
    for (statistic_kind kind : kinds) {
        for (const auto& s : shapes) {
            const vx::table_problem p = problem(kind, s.first, s.second);
            const std::map<double, double> truth = brute_law(p);
            // thresholds at, between and beyond the values
            std::vector<double> at;
            for (const auto& tv : truth) {
                at.push_back(tv.first);
                at.push_back(tv.first + 0.01);
            }
            // One threshold below every value, where both tails must hold the whole mass of 1.
            at.push_back(truth.begin()->first - 1);
            for (double t : at) {
                // The tolerance is absolute up to magnitude 1 and relative above it.
                const double tol = 1e-9 * std::max(1.0, std::fabs(t));
                double at_least = 0, greater = 0;
                for (const auto& tv : truth) {
                    if (tv.first >= t - tol) at_least += tv.second;
                    if (tv.first > t + tol) greater += tv.second;
                }
                vx::tail_mass m;
                // The tail gets both edges: log_at_least must count values at or above t - tol and
                // log_greater values above t + tol, as the sums above do.
                ASSERT_EQ(vx::table_tail(p, t - tol, t + tol, tol / 100, limits, &m).status,
                          vx::run_status::ok);
                EXPECT_NEAR(std::exp(m.log_at_least), at_least, 1e-12);
                EXPECT_NEAR(std::exp(m.log_greater), greater, 1e-12);
            }
        }
    }
}

TEST(ExactEngine, TurnedTablesGiveTheSameTails) {
    vx::run_limits limits;
    for (statistic_kind kind : {statistic_kind::pearson, statistic_kind::probability}) {
        const vx::table_problem p = problem(kind, {5, 1, 2, 4}, {3, 6, 1, 2});
        // q swaps rows and columns. Only the Pearson and probability statistics are unchanged by
        // that swap, since the other kinds attach scores to one side.
        const vx::table_problem q = problem(kind, {3, 6, 1, 2}, {5, 1, 2, 4});
        vx::law law;
        ASSERT_EQ(vx::table_law(p, 1e-12, limits, &law).status, vx::run_status::ok);
        for (double t : law.value) {
            vx::tail_mass a, b;
            vx::table_tail(p, t - 1e-9, t + 1e-9, 1e-12, limits, &a);
            vx::table_tail(q, t - 1e-9, t + 1e-9, 1e-12, limits, &b);
            EXPECT_NEAR(std::exp(a.log_at_least), std::exp(b.log_at_least), 1e-12);
        }
    }
}

TEST(ExactEngine, StrataAndMultinomialEqualTheirEnumerations) {
    vx::run_limits limits;
    // Each law pairs values with log-probabilities; the strata law is the law of the sum of one
    // independent draw from each.
    const std::vector<vx::law> laws = {{{0, 1, 3}, {std::log(0.5), std::log(0.3), std::log(0.2)}},
                                       {{-1, 2}, {std::log(0.9), std::log(0.1)}},
                                       {{0.5, 1, 1.5}, {std::log(0.2), std::log(0.2), std::log(0.6)}}};
    vx::law sum;
    ASSERT_EQ(vx::strata_law(laws, 1e-12, limits, &sum).status, vx::run_status::ok);
    // The sums lie in -0.5..6.5, so these thresholds fall below, among and inside the range of the
    // values.
    for (double t = -1.5; t < 6; t += 0.25) {
        double at_least = 0, greater = 0;
        // All 3 * 2 * 3 = 18 combinations; probabilities multiply, so their logs add.
        for (int a = 0; a < 3; ++a) for (int b = 0; b < 2; ++b) for (int c = 0; c < 3; ++c) {
            const double v = laws[0].value[a] + laws[1].value[b] + laws[2].value[c];
            const double pr = std::exp(laws[0].log_p[a] + laws[1].log_p[b] + laws[2].log_p[c]);
            if (v >= t - 1e-9) at_least += pr;
            if (v > t + 1e-9) greater += pr;
        }
        vx::tail_mass m;
        ASSERT_EQ(vx::strata_tail(laws, t - 1e-9, t + 1e-9, 1e-12, limits, &m).status,
                  vx::run_status::ok);
        EXPECT_NEAR(std::exp(m.log_at_least), at_least, 1e-12);
        EXPECT_NEAR(std::exp(m.log_greater), greater, 1e-12);
        // The summed law must give the same upper tail as the direct tail call.
        double from_law = 0;
        for (std::size_t i = 0; i < sum.value.size(); ++i) {
            if (sum.value[i] >= t - 1e-9) from_law += std::exp(sum.log_p[i]);
        }
        EXPECT_NEAR(from_law, at_least, 1e-12);
    }
    // 7 units over 3 categories
    const std::vector<double> p = {0.2, 0.5, 0.3};
    const int n = 7;
    for (statistic_kind kind : {statistic_kind::pearson, statistic_kind::lr}) {
        std::vector<std::pair<double, double>> outcomes;
        // All 36 splits of 7 units into three categories, with expected counts 1.4, 3.5 and 2.1.
        for (int a = 0; a <= n; ++a) for (int b = 0; a + b <= n; ++b) {
            const int x[3] = {a, b, n - a - b};
            // lp starts at log 7! and gains x log p - log x! per category, giving the multinomial
            // log-probability.
            double v = 0, lp = lfact(n);
            for (int k = 0; k < 3; ++k) {
                const double e = n * p[k];
                v += kind == statistic_kind::pearson ? (x[k] - e) * (x[k] - e) / e
                                                     : (x[k] == 0 ? 0 : 2.0 * x[k] * std::log(x[k] / e));
                lp += x[k] * std::log(p[k]) - lfact(x[k]);
            }
            outcomes.emplace_back(v, std::exp(lp));
        }
        for (const auto& o : outcomes) {
            double at_least = 0;
            for (const auto& q : outcomes) if (q.first >= o.first - 1e-9) at_least += q.second;
            vx::tail_mass m;
            ASSERT_EQ(vx::multinomial_tail(n, p, kind, o.first - 1e-9, o.first + 1e-9, limits, &m)
                          .status,
                      vx::run_status::ok);
            EXPECT_NEAR(std::exp(m.log_at_least), at_least, 1e-12);
        }
    }
}

bool always_interrupted() { return true; }

TEST(ExactEngine, RunsStopWithTheirReason) {
    // A 4 x 4 table with 100 units, large enough that the small limits below are reached.
    const vx::table_problem p = problem(statistic_kind::pearson, {30, 25, 20, 25}, {20, 30, 25, 25});
    vx::tail_mass m;
    vx::law law;
    vx::run_limits small_work;
    small_work.work = 1000;
    EXPECT_EQ(vx::table_tail(p, 50, 50, 0, small_work, &m).status, vx::run_status::work);
    EXPECT_EQ(vx::table_law(p, 0, small_work, &law).status, vx::run_status::work);
    vx::run_limits small_memory;
    small_memory.bytes = 1000;
    EXPECT_EQ(vx::table_law(p, 0, small_memory, &law).status, vx::run_status::memory);
    vx::run_limits stop;
    stop.interrupted = &always_interrupted;
    // The callback always asks to stop, so the law must report interruption.
    EXPECT_EQ(vx::table_law(p, 0, stop, &law).status, vx::run_status::interrupted);
    // what no table can have
    vx::run_limits none;
    vx::table_problem bad = p;
    // Column totals now sum to 101 against row totals of 100.
    bad.col_total[0] += 1;  // totals that do not add up
    EXPECT_EQ(vx::table_tail(bad, 1, 1, 0, none, &m).status, vx::run_status::invalid);
    bad = p;
    bad.row_total[1] = -1;
    EXPECT_EQ(vx::table_law(bad, 0, none, &law).status, vx::run_status::invalid);
    bad = problem(statistic_kind::linear, {3, 3}, {2, 4});
    bad.col_param.pop_back();  // a score missing
    EXPECT_EQ(vx::table_law(bad, 0, none, &law).status, vx::run_status::invalid);
    // A lower edge above the upper edge is refused.
    EXPECT_EQ(vx::table_tail(p, 2, 1, 0, none, &m).status, vx::run_status::invalid);
    // A category of probability zero has an expected count of zero and is refused.
    EXPECT_EQ(vx::multinomial_tail(5, {0.5, 0.0, 0.5}, statistic_kind::pearson, 1, 1, none, &m)
                  .status,
              vx::run_status::invalid);
}

}  // namespace
