// Unit tests of the contingency-table core: the statistics, the permuted
// tables of the null sample against a plain shuffle-then-count reference,
// and what each routine leaves when its memory is refused.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "alloc_seam.h"
#include "mc/mc.h"
#include "rc/rc.h"
#include "reference.h"

namespace {

// Runs the test body with one OpenMP thread, so that allocation requests
// arrive in replicate order, and restores the thread count afterwards.
struct OneThread {
    int saved = omp_get_max_threads();
    OneThread() { omp_set_num_threads(1); }
    ~OneThread() { omp_set_num_threads(saved); }
};

struct ThreadCount {
    int saved = omp_get_max_threads();
    explicit ThreadCount(int n) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved); }
};

dvec null_sample(ivec rm, ivec cm, std::int32_t B, std::int32_t type, dvec rs, dvec cs,
                 std::int32_t seed, double fill = -7.0) {
    std::int32_t R = static_cast<std::int32_t>(rm.size()), C = static_cast<std::int32_t>(cm.size());
    dvec out(B, fill);
    C_vn_rc_null(rm.data(), cm.data(), &R, &C, &B, &type, rs.data(), cs.data(), &seed, out.data());
    return out;
}

}  // namespace

TEST(RcStatistic, FourStatisticsOfATwoByTwoTableByHand) {
    // Table 3 1 / 1 3, scores 1 2: T = 3 + 2 + 2 + 12 = 19; row means 1.25 and
    // 1.75 against 1.5 give Q = 4 * 0.0625 * 2 = 0.5; every expected count is 2,
    // so X-squared = 4 * 1 / 2 = 2 and G-squared = 2 (6 log 1.5 - 2 log 2).
    const std::int32_t a[] = {3, 1, 1, 3};
    const double s[] = {1.0, 2.0};
    EXPECT_EQ(rc_statistic(a, 2, 2, s, s, 0), 19.0);
    EXPECT_EQ(rc_statistic(a, 2, 2, s, s, 1), 0.5);
    EXPECT_EQ(rc_statistic(a, 2, 2, s, s, 2), 2.0);
    const double g2 = 12.0 * std::log(1.5) - 4.0 * std::log(2.0);
    for (std::int32_t code : {3, 4, -1, 1000}) {
        EXPECT_NEAR(rc_statistic(a, 2, 2, s, s, code), g2, 1e-12) << code;
    }
    const std::int32_t d[] = {1, 0, 0, 1};
    EXPECT_EQ(rc_statistic(d, 2, 2, s, s, 2), 2.0);
    EXPECT_NEAR(rc_statistic(d, 2, 2, s, s, 3), 4.0 * std::log(2.0), 1e-12);
}

TEST(RcStatistic, EmptyTablesReadNothing) {
    const std::int32_t zeros[] = {0, 0, 0, 0, 0, 0};
    const double s[] = {1.0, 2.0, 3.0};
    for (std::int32_t code : {0, 1, 2, 3}) {
        EXPECT_EQ(rc_statistic(zeros, 2, 3, s, s, code), 0.0);
        EXPECT_EQ(rc_statistic(nullptr, 0, 3, nullptr, s, code), 0.0);
        EXPECT_EQ(rc_statistic(nullptr, 3, 0, s, nullptr, code), 0.0);
        // Two negative sizes make a positive product but no table.
        EXPECT_EQ(rc_statistic(nullptr, -2, -3, nullptr, nullptr, code), 0.0);
    }
}

TEST(RcStatistic, RefusedScratchGivesZero) {
    const std::int32_t a[] = {3, 1, 1, 3};
    const double s[] = {1.0, 2.0};
    for (std::int32_t code : {2, 3}) {
        for (long first : {1L, 2L}) {
            AllocFailure fail(first);
            EXPECT_EQ(rc_statistic(a, 2, 2, s, s, code), 0.0) << code << " " << first;
            EXPECT_EQ(fail.requests(), first);
        }
    }
    // The linear and mean-score statistics allocate nothing.
    AllocFailure fail(1, 100);
    EXPECT_EQ(rc_statistic(a, 2, 2, s, s, 0), 19.0);
    EXPECT_EQ(rc_statistic(a, 2, 2, s, s, 1), 0.5);
    EXPECT_EQ(fail.requests(), 0);
}

TEST(RcNull, SmallNullSamplesForFixedSeeds) {
    // Values fixed for these seeds; each is a statistic that the margins allow
    // (a 2 x 2 table with margins 2, 2 has X-squared 0 or 4).
    EXPECT_EQ(null_sample({2, 2}, {2, 2}, 6, 2, {1, 2}, {1, 2}, 1), (dvec{0, 0, 0, 4, 0, 4}));
    EXPECT_EQ(null_sample({3, 1}, {1, 3}, 8, 0, {0, 1}, {0, 1}, 7), (dvec{1, 1, 1, 1, 1, 0, 1, 1}));
}

// Counting while shuffling, and holding the labels in 8, 16 or 32 bits,
// must give exactly the tables of the plain shuffle-then-count replicate.
TEST(RcNull, MatchesShuffleThenCount) {
    mc_stream g = mc_stream_init(2718, 0);
    struct Shape {
        std::int32_t rows, cols, n;
    };
    const Shape shapes[] = {{1, 1, 5},     {2, 2, 1},     {2, 2, 2},       {3, 4, 50},
                            {5, 256, 700}, {4, 257, 900}, {2, 65536, 300}, {3, 65537, 200},
                            {1, 9, 40},    {6, 1, 33}};
    for (const Shape& sh : shapes) {
        ivec rm(sh.rows, 0), cm(sh.cols, 0);
        for (std::int32_t k = 0; k < sh.n; ++k) {
            ++rm[mc_below(g, sh.rows)];
            // Uneven column margins, with the last column always used.
            ++cm[k == 0 ? sh.cols - 1 : mc_below(g, 1 + mc_below(g, sh.cols))];
        }
        dvec rs(sh.rows), cs(sh.cols);
        for (double& x : rs) x = mc_uniform(g) * 4.0 - 1.0;
        for (double& x : cs) x = mc_uniform(g) * 3.0;
        for (std::int32_t code : {0, 1, 2, 3}) {
            const dvec got = null_sample(rm, cm, 25, code, rs, cs, 31 + code);
            const dvec want = reference_null(rm, cm, 25, code, rs, cs, 31 + code);
            ASSERT_EQ(got, want) << sh.rows << " x " << sh.cols << ", code " << code;
        }
    }
}

// The replicate shuffles one row at a time: empty rows first, last and
// inside, rows of a single unit, and the row that holds the first unit must
// all count as the plain replicate does, with the shuffle's remainders from
// the hardware (few replicates) and from the table of bounds (many).
TEST(RcNull, RowsShuffledOneAtATimeMatchShuffleThenCount) {
    mc_stream g = mc_stream_init(1618, 0);
    const std::vector<ivec> row_margins = {{0, 3, 0, 4}, {5, 0, 0}, {0, 0, 7}, {1, 4},
                                           {4, 1},       {1, 0, 1}, {0, 1},    {1},
                                           {2, 0, 1, 0}, {0, 0, 0, 300, 2}};
    for (const ivec& rm : row_margins) {
        std::int32_t n = 0;
        for (std::int32_t m : rm) n += m;
        ivec cm(3, 0);
        for (std::int32_t k = 0; k < n; ++k) ++cm[mc_below(g, 3)];
        const dvec rs = {1.0, -2.0, 0.5, 3.0, 1.5}, cs = {0.0, 2.0, 7.0};
        const dvec row_scores(rs.begin(), rs.begin() + static_cast<std::ptrdiff_t>(rm.size()));
        for (std::int32_t reps : {25, 70}) {
            for (std::int32_t code : {0, 2}) {
                const dvec got = null_sample(rm, cm, reps, code, row_scores, cs, 5 + reps);
                const dvec want = reference_null(rm, cm, reps, code, row_scores, cs, 5 + reps);
                ASSERT_EQ(got, want) << "rows " << rm.size() << ", total " << n << ", " << reps
                                     << " replicates, code " << code;
            }
        }
    }
}

TEST(RcNull, RefusedThreadScratchMakesTheWholeSampleNaN) {
    OneThread one;
    const ivec rm = {4, 3, 5}, cm = {2, 6, 4};
    const dvec rs = {1, 2, 3}, cs = {1, 5, 2};
    for (std::int32_t code : {0, 2}) {
        // Requests: the two label arrays and the statistic's per-cell weights,
        // then the thread's permutation array and table.
        const long scratch = 2;
        {
            AllocFailure count(0);
            null_sample(rm, cm, 4, code, rs, cs, 8);
            EXPECT_EQ(count.requests(), 3 + scratch);
        }
        for (long k = 1; k <= scratch; ++k) {
            AllocFailure fail(3 + k);
            const dvec got = null_sample(rm, cm, 4, code, rs, cs, 8);
            EXPECT_EQ(fail.refused(), 1);
            for (double v : got) EXPECT_TRUE(std::isnan(v)) << "code " << code << ", " << k;
        }
    }
}

TEST(RcNull, ReusedScratchGivesTheBitsOfFreshScratch) {
    // One thread runs all eight replicates in one scratch; eight threads run
    // one replicate each in scratch of its own.
    const ivec rm = {7, 2, 5}, cm = {3, 3, 8};
    const dvec rs = {1, 2, 3}, cs = {1, 5, 2};
    for (std::int32_t code : {0, 1, 2, 3}) {
        dvec together, apart;
        {
            OneThread one;
            together = null_sample(rm, cm, 8, code, rs, cs, 3);
        }
        {
            ThreadCount eight(8);
            apart = null_sample(rm, cm, 8, code, rs, cs, 3);
        }
        EXPECT_EQ(together, apart) << code;
    }
}

TEST(RcNull, RefusedLabelAndWeightArraysWriteNothing) {
    for (long request : {1L, 2L, 3L}) {
        AllocFailure fail(request);
        EXPECT_EQ(null_sample({4, 3}, {5, 2}, 3, 0, {1, 2}, {1, 2}, 1), dvec(3, -7.0));
    }
}

TEST(RcTest, RefusedArraysLeaveResultUntouched) {
    OneThread one;
    std::int32_t table[] = {3, 1, 2, 0, 4, 5};
    std::int32_t R = 2, C = 3, B = 5, type = 0, seed = 4;
    double rs[] = {1, 2}, cs[] = {1, 2, 3};
    // Requests: row totals, column totals, null sample, then the nested
    // call's two label arrays and its per-cell weights.
    for (long request = 1; request <= 6; ++request) {
        AllocFailure fail(request);
        double result[6] = {-7, -7, -7, -7, -7, -7};
        C_vn_rc_test(table, &R, &C, &B, &type, rs, cs, &seed, result);
        EXPECT_EQ(fail.refused(), 1);
        for (double v : result) EXPECT_EQ(v, -7.0) << "request " << request;
    }
    double result[6];
    C_vn_rc_test(table, &R, &C, &B, &type, rs, cs, &seed, result);
    EXPECT_EQ(result[0], 1.0 * 3 + 2.0 * 1 + 3.0 * 2 + 2.0 * 0 + 4.0 * 4 + 6.0 * 5);
}

// A refused replicate scratch: the whole result is NaN. The requests of a
// chi-square code: row totals, column totals, null sample, the observed
// statistic's two totals, the nested call's two label arrays and per-cell
// weights, then the thread's permutation array and table.
TEST(RcTest, RefusedEntryArraysLeaveResultUntouchedAndScratchGivesNaN) {
    OneThread one;
    std::int32_t table[] = {3, 1, 2, 0, 4, 5};
    std::int32_t R = 2, C = 3, B = 5, type = 2, seed = 4;
    double rs[] = {1, 2}, cs[] = {1, 2, 3};
    for (long request = 1; request <= 10; ++request) {
        AllocFailure fail(request);
        double result[6] = {-7, -7, -7, -7, -7, -7};
        C_vn_rc_test(table, &R, &C, &B, &type, rs, cs, &seed, result);
        EXPECT_EQ(fail.refused(), 1);
        for (double v : result) {
            if (request <= 8) {
                EXPECT_EQ(v, -7.0) << "request " << request;
            } else {
                EXPECT_TRUE(std::isnan(v)) << "request " << request;
            }
        }
    }
}

TEST(RcTwo, RefusedArraysGiveSentinel) {
    std::int32_t t1[] = {5, 2, 1, 2, 4, 3}, t2[] = {3, 3, 2, 1, 2, 5};
    std::int32_t R = 2, C = 3, n = 200, burn = 10, thin = 2, seed = 12345;
    double rs[] = {0, 1}, cs[] = {0, 1, 2}, alpha = 0.05;
    // Requests: the two working tables and the samples, then the four
    // summary arrays.
    for (long request = 1; request <= 7; ++request) {
        AllocFailure fail(request);
        double result[5] = {-7, -7, -7, -7, -7};
        C_vn_rc_two(t1, t2, &R, &C, &n, &burn, &thin, rs, cs, &alpha, &seed, result);
        EXPECT_EQ(fail.refused(), 1) << request;
        EXPECT_EQ(result[0], -1.0) << request;
        for (int k = 1; k < 5; ++k) EXPECT_EQ(result[k], -7.0) << request;
    }
    AllocFailure none(8);
    double result[5];
    C_vn_rc_two(t1, t2, &R, &C, &n, &burn, &thin, rs, cs, &alpha, &seed, result);
    EXPECT_EQ(none.requests(), 7);
    EXPECT_EQ(result[2], 10.0);
}

TEST(RcTwoSummary, TiesOrderedByValueAndUnrecordedValues) {
    const double samples[] = {3.0, 5.0};
    double result[2] = {-7, -7};
    ASSERT_TRUE(rc_two_summary(samples, 2, 3, 0.3, result));
    EXPECT_EQ(result[0], 0.25);
    EXPECT_EQ(result[1], 0.5);
    // A mid-p-value equal to alpha counts.
    ASSERT_TRUE(rc_two_summary(samples, 2, 3, 0.25, result));
    EXPECT_EQ(result[1], 0.5);
    ASSERT_TRUE(rc_two_summary(samples, 2, 3, 0.2499, result));
    EXPECT_EQ(result[1], 0.0);
    ASSERT_TRUE(rc_two_summary(samples, 2, 5, 0.3, result));
    EXPECT_EQ(result[0], 0.75);
    // The unrecorded value 4 has mid-p-value 0 and adds nothing below alpha.
    ASSERT_TRUE(rc_two_summary(samples, 2, 4, 0.0, result));
    EXPECT_EQ(result[0], 0.0);
    EXPECT_EQ(result[1], 0.0);
    // An observed value outside the records widens the range.
    ASSERT_TRUE(rc_two_summary(samples, 2, 9, 0.3, result));
    EXPECT_EQ(result[0], 0.0);
    EXPECT_EQ(result[1], 0.5);
}

TEST(RcTwoSummary, OrderingMatchesStableInsertionSort) {
    // Reference: a stable insertion sort over all positions, as written.
    mc_stream g = mc_stream_init(6, 0);
    for (int trial = 0; trial < 50; ++trial) {
        const std::int32_t n = 1 + static_cast<std::int32_t>(mc_below(g, 60));
        dvec samples(n);
        for (double& x : samples)
            x = static_cast<double>(static_cast<std::int32_t>(mc_below(g, 15)) - 5);
        const std::int32_t obs = static_cast<std::int32_t>(mc_below(g, 25)) - 8;
        std::int32_t lo = obs, hi = obs;
        for (double x : samples) {
            lo = std::min(lo, static_cast<std::int32_t>(x));
            hi = std::max(hi, static_cast<std::int32_t>(x));
        }
        const std::int32_t v = hi - lo + 1;
        dvec prob(v, 0.0), mid(v, 0.0);
        ivec order(v);
        for (double x : samples) prob[static_cast<std::int32_t>(x) - lo] += 1.0;
        double total = 0.0;
        for (double& p : prob) {
            p /= n;
            total += p;
        }
        for (double& p : prob) p /= total;
        for (std::int32_t k = 0; k < v; ++k) order[k] = k;
        for (std::int32_t i = 1; i < v; ++i) {
            const std::int32_t k = order[i];
            std::int32_t pos = i;
            while (pos > 0 && prob[order[pos - 1]] > prob[k]) {
                order[pos] = order[pos - 1];
                --pos;
            }
            order[pos] = k;
        }
        double run = 0.0;
        for (std::int32_t k : order) {
            run += prob[k];
            mid[k] = run - prob[k] * 0.5;
        }
        const double alpha = mc_uniform(g) * 0.6;
        double below = 0.0;
        for (std::int32_t k = 0; k < v; ++k) {
            if (mid[k] <= alpha) below += prob[k];
        }
        double result[2];
        ASSERT_TRUE(rc_two_summary(samples.data(), n, obs, alpha, result));
        ASSERT_EQ(result[0], mid[obs - lo]) << trial;
        ASSERT_EQ(result[1], below) << trial;
    }
}

TEST(RcTwoSummary, RangeBeyond32BitsRefused) {
    const double samples[] = {-2000000000.0, 2000000000.0};
    double result[2] = {-7, -7};
    AllocFailure count_requests(0);
    EXPECT_FALSE(rc_two_summary(samples, 2, 0, 0.5, result));
    EXPECT_EQ(count_requests.requests(), 0);
    EXPECT_EQ(result[0], -7.0);
    EXPECT_EQ(result[1], -7.0);
}

// Input that breaks the routines' preconditions: nothing is written (the
// chain writes only its -1 sentinel) and, under the sanitizer build, nothing
// is read or written outside the arrays, which are allocated exactly.
TEST(RcPreconditions, NullMarginsWriteNothing) {
    struct Case {
        const char* name;
        ivec rm, cm;
        std::int32_t rows, cols;
    };
    const std::int32_t big = INT32_MAX;
    const std::vector<Case> cases = {
        {"negative R", {2, 2}, {2, 2}, -1, 2},
        {"negative C", {2, 2}, {2, 2}, 2, -2},
        {"both sizes negative", {2, 2}, {2, 2}, -2, -2},
        {"negative row margin", {5, -1}, {2, 2}, 2, 2},
        {"negative column margin", {2, 2}, {5, -1}, 2, 2},
        {"column sum below N", {2, 2}, {2, 1}, 2, 2},
        {"column sum above N", {2, 2}, {2, 3}, 2, 2},
        {"N beyond 32 bits", {big, 1}, {big, 1}, 2, 2},
        {"R x C beyond 32 bits", ivec(65536, 0), ivec(65536, 0), 65536, 65536},
    };
    for (const Case& c : cases) {
        ivec rm = c.rm, cm = c.cm;
        std::int32_t rows = c.rows, cols = c.cols, B = 3, type = 2, seed = 1;
        dvec rs(rm.size(), 1.0), cs(cm.size(), 1.0), out(3, -7.0);
        C_vn_rc_null(rm.data(), cm.data(), &rows, &cols, &B, &type, rs.data(), cs.data(), &seed,
                     out.data());
        EXPECT_EQ(out, dvec(3, -7.0)) << c.name;
    }
}

TEST(RcPreconditions, TestTablesWriteNothing) {
    struct Case {
        const char* name;
        ivec table;
        std::int32_t rows, cols, B;
    };
    const std::vector<Case> cases = {
        {"negative count", {1, -1, 2, 3}, 2, 2, 3},
        {"N beyond 32 bits", {INT32_MAX, 1, 0, 0}, 2, 2, 3},
        {"negative R", {1, 2}, -1, 2, 3},
        {"negative C", {1, 2}, 2, -3, 3},
        {"R x C beyond 32 bits", {1, 2}, 65536, 65536, 3},
        {"negative B", {1, 2, 3, 4}, 2, 2, -1},
    };
    for (const Case& c : cases) {
        ivec table = c.table;
        std::int32_t rows = c.rows, cols = c.cols, B = c.B, type = 2, seed = 1;
        double rs[2] = {1, 2}, cs[2] = {1, 2};
        dvec result(6, -7.0);
        C_vn_rc_test(table.data(), &rows, &cols, &B, &type, rs, cs, &seed, result.data());
        EXPECT_EQ(result, dvec(6, -7.0)) << c.name;
    }
}

TEST(RcPreconditions, ChainInputGivesSentinelOnly) {
    struct Case {
        const char* name;
        std::int32_t rows, cols, n_samples, burn_in, thin;
        ivec t1, t2;
    };
    const ivec t1 = {5, 2, 1, 2, 4, 3}, t2 = {3, 3, 2, 1, 2, 5};
    const std::vector<Case> cases = {
        {"one row", 1, 3, 10, 0, 1, t1, t2},
        {"one column", 2, 1, 10, 0, 1, t1, t2},
        {"negative R", -2, 3, 10, 0, 1, t1, t2},
        {"no samples", 2, 3, 0, 0, 1, t1, t2},
        {"thin 0", 2, 3, 10, 0, 0, t1, t2},
        {"negative burn-in", 2, 3, 10, -1, 1, t1, t2},
        {"iterations beyond 32 bits", 2, 3, 1 << 30, 0, 2, t1, t2},
        {"burn-in tips the iterations over", 2, 3, 1, INT32_MAX, 1, t1, t2},
        {"R x C beyond 32 bits", 65536, 65536, 10, 0, 1, t1, t2},
        {"negative count", 2, 3, 10, 0, 1, {5, 2, 1, 2, -4, 3}, t2},
        {"N beyond 32 bits", 2, 3, 10, 0, 1, t1, {INT32_MAX, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        ivec a = c.t1, b = c.t2;
        std::int32_t rows = c.rows, cols = c.cols, n = c.n_samples, burn = c.burn_in,
                     thin = c.thin, seed = 3;
        double rs[2] = {0, 1}, cs[3] = {0, 1, 2}, alpha = 0.05;
        dvec result(5, -7.0);
        C_vn_rc_two(a.data(), b.data(), &rows, &cols, &n, &burn, &thin, rs, cs, &alpha, &seed,
                    result.data());
        EXPECT_EQ(result, (dvec{-1, -7, -7, -7, -7})) << c.name;
    }
}
