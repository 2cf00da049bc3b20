// Unit tests of the multi-variable association test: the group-by-level
// statistic, the routine against the algorithm written out step by step, and
// every refused allocation.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "alloc_seam.h"
#include "mc/mc.h"
#include "multi/multi.h"
#include "reference.h"

namespace {

double statistic(const ivec& codes, const ivec& labels, std::int32_t n_groups,
                 std::int32_t n_levels, const ivec& sizes, std::int32_t ordinal) {
    const std::int32_t cells = n_groups * n_levels;
    ivec table(cells > 0 ? static_cast<std::size_t>(cells) : 1);
    return group_level_statistic(codes.data(), labels.data(),
                                 static_cast<std::int32_t>(codes.size()), n_groups, n_levels,
                                 sizes.data(), table.data(), ordinal);
}

void expect_same(const multi_output& got, const multi_output& want) {
    // EXPECT_EQ on doubles is exact; NaN never occurs here.
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.stat_obs, want.stat_obs);
    EXPECT_EQ(got.p_var, want.p_var);
}

class SingleThread : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = omp_get_max_threads();
        omp_set_num_threads(1);
    }
    void TearDown() override { omp_set_num_threads(saved_); }
    int saved_ = 1;
};

}  // namespace

TEST(GroupLevelStatistic, SeparatedLevelsInTwoGroups) {
    const ivec codes = {0, 0, 1, 1}, labels = {0, 0, 1, 1}, sizes = {2, 2};
    EXPECT_EQ(statistic(codes, labels, 2, 2, sizes, 0), 4.0);
    EXPECT_EQ(statistic(codes, labels, 2, 2, sizes, 1), 1.0);
    EXPECT_EQ(statistic(codes, labels, 2, 2, sizes, -3), 1.0);  // any non-zero is mean score
}

TEST(GroupLevelStatistic, CasesThatGiveZero) {
    const ivec none;
    struct zero_case {
        const char* what;
        ivec codes, labels, sizes;
        std::int32_t n_groups, n_levels;
    };
    const zero_case cases[] = {
        {"no observations", none, none, {0, 0}, 2, 3},
        {"no groups", none, none, {}, 0, 3},
        {"negative number of groups", none, none, {}, -1, 3},
        {"one level used", {1, 1, 1, 1}, {0, 1, 1, 0}, {2, 2}, 2, 3},
        {"one group", {0, 2, 1, 1, 0}, {0, 0, 0, 0, 0}, {5}, 1, 3},
    };
    for (const auto& c : cases) {
        for (std::int32_t ordinal : {0, 1}) {
            EXPECT_EQ(statistic(c.codes, c.labels, c.n_groups, c.n_levels, c.sizes, ordinal), 0.0)
                << c.what << ", ordinal " << ordinal;
        }
    }
    EXPECT_EQ(statistic(none, none, 2, 0, {0, 0}, 0), 0.0);   // Pearson without levels
    EXPECT_EQ(statistic(none, none, 2, -2, {0, 0}, 0), 0.0);
}

TEST(GroupLevelStatistic, UnusedLevelsAndEmptyGroupsContributeNothing) {
    // Level 2 is never used and group 1 is empty; the statistic equals that
    // of the table without them.
    const ivec codes = {0, 1, 1, 3, 0, 0}, labels = {0, 0, 2, 2, 2, 0};
    const ivec compact_codes = {0, 1, 1, 2, 0, 0}, compact_labels = {0, 0, 1, 1, 1, 0};
    for (std::int32_t ordinal : {0, 1}) {
        const double with_gaps = statistic(codes, labels, 3, 4, {3, 0, 3}, ordinal);
        EXPECT_GT(with_gaps, 0.0);
        if (ordinal == 0) {
            EXPECT_EQ(with_gaps, statistic(compact_codes, compact_labels, 2, 3, {3, 3}, 0));
        }
    }
    // Mean score: scores 0,1,0 in group 0 and 1,3,0 in group 2; m = 5/6.
    const double m = 5.0 / 6.0;
    const double e0 = 1.0 / 3.0 - m, e2 = 4.0 / 3.0 - m;
    EXPECT_EQ(statistic(codes, labels, 3, 4, {3, 0, 3}, 1), (3.0 * e0) * e0 + (3.0 * e2) * e2);
}

TEST(GroupLevelStatistic, GroupSizesAreUsedAsPassedIn) {
    const ivec codes = {0, 0, 1, 1}, labels = {0, 0, 1, 1};
    // Pearson with sizes 1 and 3: level totals 2 and 2, expected counts
    // 0.5, 1.5 per level; observed 2,0 and 0,2.
    const double pearson = ((2.0 - 0.5) * (2.0 - 0.5)) / 0.5 + ((0.0 - 1.5) * (0.0 - 1.5)) / 1.5 +
                           ((0.0 - 0.5) * (0.0 - 0.5)) / 0.5 + ((2.0 - 1.5) * (2.0 - 1.5)) / 1.5;
    EXPECT_EQ(statistic(codes, labels, 2, 2, {1, 3}, 0), pearson);
    // Mean score with sizes 1 and 3: group means 0 and 2/3, overall mean 1/2.
    const double e0 = 0.0 / 1.0 - 0.5, e1 = 2.0 / 3.0 - 0.5;
    EXPECT_EQ(statistic(codes, labels, 2, 2, {1, 3}, 1), (1.0 * e0) * e0 + (3.0 * e1) * e1);
    // A size of 0 or below skips the group in both modes.
    EXPECT_EQ(statistic(codes, labels, 2, 2, {2, 0}, 1), (2.0 * -0.5) * -0.5);
    EXPECT_EQ(statistic(codes, labels, 2, 2, {-1, 2}, 0), 1.0 + 1.0);
}

TEST(GroupLevelStatistic, TouchesOnlyItsTablePrefixAndAllocatesNothing) {
    const ivec codes = {2, 0, 1, 2, 2}, labels = {1, 0, 0, 1, 1}, sizes = {2, 3};
    ivec table(10, 99);
    AllocFailure seam(0);
    const double wide = group_level_statistic(codes.data(), labels.data(), 5, 2, 3, sizes.data(),
                                              table.data(), 0);
    EXPECT_EQ(ivec(table.begin(), table.begin() + 6), (ivec{1, 1, 0, 0, 0, 3}));
    EXPECT_EQ(ivec(table.begin() + 6, table.end()), ivec(4, 99));

    // The same storage with fewer levels: a fresh prefix, the rest as left.
    const ivec narrow_codes = {1, 0, 0, 1, 1};
    const double narrow = group_level_statistic(narrow_codes.data(), labels.data(), 5, 2, 2,
                                                sizes.data(), table.data(), 0);
    EXPECT_EQ(table, (ivec{2, 0, 0, 3, 0, 3, 99, 99, 99, 99}));
    EXPECT_EQ(narrow, statistic(narrow_codes, labels, 2, 2, sizes, 0));
    EXPECT_EQ(wide, statistic(codes, labels, 2, 3, sizes, 0));
    EXPECT_EQ(seam.requests(), 0);
}

TEST(Multi, MatchesTheAlgorithmStepByStep) {
    struct shape {
        std::int32_t n_obs;
        ivec n_levels;
        std::int32_t n_groups, n_clusters, n_rep;
    };
    // N not a multiple of four, levels from 1 to 7, clusters of uneven size,
    // one replicate, a single observation.
    const shape shapes[] = {
        {203, {2, 5, 3, 7, 1}, 3, 0, 40},
        {203, {2, 5, 3, 7, 1}, 3, 29, 40},
        {64, {4, 4}, 2, 64, 25},
        {10, {3}, 4, 3, 1},
        {1, {2, 3}, 2, 1, 3},
    };
    unsigned seed = 1;
    for (const auto& s : shapes) {
        const multi_input in = random_input(s.n_obs, s.n_levels, s.n_groups, s.n_clusters, seed++);
        for (std::int32_t ordinal : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "N " << s.n_obs << ", clusters " << s.n_clusters
                                              << ", ordinal " << ordinal);
            expect_same(run_multi(in, ordinal, s.n_rep, 12345),
                        reference_multi(in, ordinal, s.n_rep, 12345));
        }
    }
}

TEST(Multi, LabelsDifferingWithinAClusterTakeTheLastMembersLabel) {
    multi_input in = random_input(40, {3, 2}, 2, 6, 77);
    in.labels[0] = 1 - in.labels[0];  // observation 0 belongs to cluster 0
    expect_same(run_multi(in, 0, 30, 5), reference_multi(in, 0, 30, 5));
}

TEST_F(SingleThread, RefusedEntryAllocationsWriteNothing) {
    // With clusters the requests are: 1 the cluster check, 2 group sizes,
    // 3 observed table, 4 null sums, 5 null maxima, 6 exceedance counters,
    // 7 cluster labels, then the thread's scratch. Without clusters the
    // cluster check and the cluster labels are not requested.
    const multi_input clustered = random_input(30, {3, 4}, 2, 5, 3);
    const multi_input plain = random_input(30, {3, 4}, 2, 0, 3);
    const multi_output untouched(2);
    struct row {
        const multi_input* in;
        long request;
    };
    const row rows[] = {{&clustered, 1}, {&clustered, 2}, {&clustered, 3}, {&clustered, 4},
                        {&clustered, 5}, {&clustered, 6}, {&clustered, 7}, {&plain, 1},
                        {&plain, 2},     {&plain, 3},     {&plain, 4},     {&plain, 5}};
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "request " << r.request << ", clusters "
                                          << r.in->n_clusters);
        AllocFailure fail(r.request);
        expect_same(run_multi(*r.in, 0, 4, 1), untouched);
        EXPECT_EQ(fail.refused(), 1);
    }
}

static void expect_all_nan(const multi_output& got) {
    for (double v : got.result) EXPECT_TRUE(std::isnan(v));
    for (double v : got.stat_obs) EXPECT_TRUE(std::isnan(v));
    for (double v : got.p_var) EXPECT_TRUE(std::isnan(v));
}

TEST_F(SingleThread, RefusedThreadScratchMakesEveryOutputNaN) {
    // The thread's scratch follows the entry's requests (7 with clusters, 5
    // without): new labels, tables, group sizes, cluster copy, statistics and
    // the thread's exceedance counts. Nothing is taken per replicate.
    const multi_input clustered = random_input(50, {2, 6, 3}, 3, 7, 9);
    const multi_input plain = random_input(50, {2, 6, 3}, 3, 0, 9);
    for (std::int32_t ordinal : {0, 1}) {
        for (const multi_input* in : {&clustered, &plain}) {
            const long before = in->n_clusters > 0 ? 7 : 5;
            const multi_output want = reference_multi(*in, ordinal, 3, 21);
            {
                AllocFailure count(0);
                expect_same(run_multi(*in, ordinal, 3, 21), want);
                EXPECT_EQ(count.requests(), before + 6);
            }
            for (long k = 1; k <= 6; ++k) {
                SCOPED_TRACE(::testing::Message() << "scratch request " << k << ", clusters "
                                                  << in->n_clusters << ", ordinal " << ordinal);
                AllocFailure fail(before + k);
                expect_all_nan(run_multi(*in, ordinal, 3, 21));
                EXPECT_EQ(fail.refused(), 1);
                EXPECT_EQ(fail.requests(), before + k);
            }
        }
    }
}

TEST(Multi, RefusedScratchOfOneThreadAmongSeveralFailsTheWholeCall) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(2);
    const multi_input in = random_input(60, {3, 2}, 2, 0, 4);
    for (long k = 6; k <= 17; ++k) {
        AllocFailure fail(k);
        const multi_output got = run_multi(in, 0, 9, 5);
        EXPECT_EQ(fail.refused(), 1) << k;
        expect_all_nan(got);
    }
    omp_set_num_threads(saved);
}
