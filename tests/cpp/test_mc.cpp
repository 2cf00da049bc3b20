// Unit tests of the Monte Carlo core: streams, shuffles, relabelling, the
// replicate driver and the p-value summaries.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "alloc_seam.h"
#include "mc/mc.h"

namespace {

// Returns 0..n-1 shuffled by the stream for (seed, rep), so a permutation is fixed by those two
// numbers.
std::vector<std::int32_t> shuffled_range(std::int32_t n, std::int32_t seed, std::int32_t rep) {
    std::vector<std::int32_t> items(n);
    for (std::int32_t i = 0; i < n; ++i) items[i] = i;
    mc_stream s = mc_stream_init(seed, rep);
    mc_shuffle(items.data(), n, s);
    return items;
}

// The textbook form of the bounded draw: threshold first, then rejection.
std::uint64_t reference_below(mc_stream& s, std::uint64_t bound) {
    // (0 - bound) wraps to 2^64 - bound, so threshold is 2^64 mod bound. Rejecting draws below it
    // leaves a multiple of bound values, so z % bound is uniform. For bound 3 the threshold is 1
    // and only 0 is rejected; for 2^63 + 1 it is 2^63 - 1, about half of all draws.
    const std::uint64_t threshold = (0 - bound) % bound;
    std::uint64_t z;
    do {
        z = mc_next(s);
    } while (z < threshold);
    return z % bound;
}

}  // namespace

TEST(Stream, SeedingAndFirstOutputs) {
    // Pins the seeding of the stream; any change to the mixing breaks these exact values.
    EXPECT_EQ(mc_stream_init(0, 0).state, 0xdaa66d2c7ddf743fULL);
    EXPECT_EQ(mc_stream_init(0, 0).state, 3 * mc_gamma);
    // A negative seed is accepted and gives its own state.
    EXPECT_EQ(mc_stream_init(-1, 0).state, 0x9e3779b97f4a7c14ULL);

    mc_stream s = mc_stream_init(0, 0);
    EXPECT_EQ(mc_next(s), 0xf88bb8a8724c81ecULL);
    mc_stream u = mc_stream_init(0, 0);
    // The uniform is compared exactly, so its conversion from the 64-bit draw is pinned too.
    EXPECT_EQ(mc_uniform(u), 0.9708819781538285);

    mc_stream t = mc_stream_init(12345, 9);
    EXPECT_EQ(t.state, 0x6a99b4b1f77de115ULL);
    EXPECT_EQ(mc_next(t), 0x5b0a0eb7038cf816ULL);

    // A stream built straight from state zero still gives a nonzero first output.
    mc_stream zero{0};
    EXPECT_EQ(mc_next(zero), 0xe220a8397b1dcdafULL);
}

TEST(Stream, BelowMatchesThresholdFirstRejection) {
    // Bounds just above 2^63 reject about half of all draws, so the early
    // exit for draws at or above the bound is exercised on both branches.
    const std::uint64_t bounds[] = {1, 2, 3, 6, 10, 1000003, (1ULL << 32) + 7,
                                    (1ULL << 63) + 1, (1ULL << 63) + 12345, ~0ULL};
    for (std::uint64_t bound : bounds) {
        // The replicate number is varied with the bound only so each bound draws from a different
        // stream.
        mc_stream fast = mc_stream_init(77, static_cast<std::int32_t>(bound % 1000));
        // Both streams start from the same state, so they must consume draws identically.
        mc_stream ref = fast;
        for (int k = 0; k < 2000; ++k) {
            const std::uint64_t a = mc_below(fast, bound);
            const std::uint64_t b = reference_below(ref, bound);
            ASSERT_EQ(a, b) << "bound " << bound << " draw " << k;
            ASSERT_LT(a, bound);
            // Equal states after each draw mean mc_below used exactly as many draws as the
            // reference, rejections included.
            ASSERT_EQ(fast.state, ref.state);
        }
    }
}

TEST(Stream, UniformRange) {
    mc_stream s = mc_stream_init(3, 4);
    for (int k = 0; k < 10000; ++k) {
        const double u = mc_uniform(s);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST(Shuffle, KnownPermutations) {
    // Fixed permutations pin the shuffle; a different replicate number gives a different order
    // from the same seed.
    EXPECT_EQ(shuffled_range(10, 1, 0), (std::vector<std::int32_t>{8, 5, 1, 4, 0, 9, 7, 3, 6, 2}));
    EXPECT_EQ(shuffled_range(10, 1, 1), (std::vector<std::int32_t>{2, 4, 6, 9, 7, 0, 3, 8, 5, 1}));
}

TEST(Shuffle, OneOrNoItemDrawsNothing) {
    // Zero, one and negative counts must leave the stream unused and the items unwritten.
    for (std::int32_t n : {0, 1, -3}) {
        std::int32_t items[2] = {42, 43};
        mc_stream s = mc_stream_init(9, 2);
        const std::uint64_t before = s.state;
        mc_shuffle(items, n, s);
        EXPECT_EQ(s.state, before);
        EXPECT_EQ(items[0], 42);
    }
}

TEST(Relabel, PlainShuffleOfLabels) {
    const std::int32_t labels[] = {0, 0, 0, 1, 1, 2};
    std::int32_t out[6];
    mc_stream s = mc_stream_init(42, 0);
    // With no cluster ids or table the labels are shuffled directly; the output keeps the multiset
    // of three 0s, two 1s and one 2.
    mc_permute_groups(labels, nullptr, nullptr, 6, 0, s, nullptr, out);
    EXPECT_EQ(std::vector<std::int32_t>(out, out + 6),
              (std::vector<std::int32_t>{1, 1, 0, 0, 2, 0}));
}

TEST(Relabel, ByClusters) {
    const std::int32_t labels[] = {0, 0, 1, 1, 0, 1};
    const std::int32_t ids[] = {0, 0, 1, 1, 2, 3};
    // One label per cluster: clusters 0 and 2 hold label 0, clusters 1 and 3 label 1.
    mc_owned<std::int32_t> table(mc_build_cluster_labels(labels, ids, 6, 4));
    ASSERT_TRUE(table);
    EXPECT_EQ(std::vector<std::int32_t>(table.ptr, table.ptr + 4),
              (std::vector<std::int32_t>{0, 1, 0, 1}));

    // scratch has one slot per cluster, as the clustered path needs.
    std::int32_t out[6], scratch[4] = {9, 9, 9, 9};
    mc_stream s = mc_stream_init(5, 0);
    // The cluster labels are shuffled to {0, 0, 1, 1}, and each observation takes its cluster's
    // label, so whole clusters move together.
    mc_permute_groups(labels, ids, table.ptr, 6, 4, s, scratch, out);
    EXPECT_EQ(std::vector<std::int32_t>(out, out + 6),
              (std::vector<std::int32_t>{0, 0, 0, 0, 1, 1}));
}

// Cluster 1 sees labels 2 then 0 and keeps the last one, 0; cluster 0 gets 1; cluster 2 has no
// observation and keeps -1.
TEST(Relabel, LastObservationDecidesAndUnnamedClusterKeepsMinusOne) {
    const std::int32_t labels[] = {2, 0, 1};
    const std::int32_t ids[] = {1, 1, 0};
    mc_owned<std::int32_t> table(mc_build_cluster_labels(labels, ids, 3, 3));
    ASSERT_TRUE(table);
    EXPECT_EQ(std::vector<std::int32_t>(table.ptr, table.ptr + 3),
              (std::vector<std::int32_t>{1, 0, -1}));
}

// With each observation its own cluster, the clustered path must give the same labels and use the
// same draws as the plain path.
TEST(Relabel, SingletonClustersEqualPlainRelabelling) {
    std::vector<std::int32_t> labels = {0, 1, 2, 0, 1, 2, 2, 1, 0, 0, 1};
    const std::int32_t n = static_cast<std::int32_t>(labels.size());
    std::vector<std::int32_t> ids(n);
    for (std::int32_t i = 0; i < n; ++i) ids[i] = i;
    mc_owned<std::int32_t> table(mc_build_cluster_labels(labels.data(), ids.data(), n, n));
    for (std::int32_t r = 0; r < 20; ++r) {
        std::vector<std::int32_t> plain(n), clustered(n), scratch(n);
        mc_stream a = mc_stream_init(11, r), b = mc_stream_init(11, r);
        // A null table with zero clusters selects the plain path even though ids are given.
        mc_permute_groups(labels.data(), ids.data(), nullptr, n, 0, a, nullptr, plain.data());
        mc_permute_groups(labels.data(), ids.data(), table.ptr, n, n, b, scratch.data(),
                          clustered.data());
        EXPECT_EQ(plain, clustered);
        EXPECT_EQ(a.state, b.state);
    }
}

TEST(Relabel, RefusedClusterTableAndNoAllocationPerReplicate) {
    const std::int32_t labels[] = {0, 1};
    const std::int32_t ids[] = {0, 1};
    {
        AllocFailure fail(1);
        // With the first allocation refused, building the table returns null rather than a partial
        // table.
        EXPECT_EQ(mc_build_cluster_labels(labels, ids, 2, 2), nullptr);
        EXPECT_EQ(fail.refused(), 1);
    }
    mc_owned<std::int32_t> table(mc_build_cluster_labels(labels, ids, 2, 2));
    std::int32_t out[2] = {-7, -7}, scratch[2];
    // The table is built before this seam is installed, so any request counted below would come
    // from the relabelling itself.
    AllocFailure fail(1, 100);
    mc_stream s = mc_stream_init(1, 0);
    // The relabelling works in the caller's scratch, with or without clusters.
    mc_permute_groups(labels, ids, table.ptr, 2, 2, s, scratch, out);
    mc_permute_groups(labels, ids, nullptr, 2, 0, s, nullptr, out);
    // Neither path asked for memory; each replicate can relabel without allocating.
    EXPECT_EQ(fail.requests(), 0);
}

TEST(Alloc, ZeroCountsSucceedNegativeOrHugeRefused) {
    // A zero count gives a non-null block, so success is never mistaken for refusal.
    mc_owned<double> empty(mc_alloc<double>(0));
    mc_owned<int> empty_zeroed(mc_alloc_zeroed<int>(0));
    EXPECT_TRUE(empty);
    EXPECT_TRUE(empty_zeroed);
    EXPECT_EQ(mc_alloc<double>(-1), nullptr);
    EXPECT_EQ(mc_alloc_zeroed<double>(-5), nullptr);
    // Counts that are negative or too large to hold in bytes are refused with null.
    EXPECT_EQ(mc_alloc<double>(INT64_MAX), nullptr);
}

// Threads write their scratch for every replicate while others read shared
// arrays: no two arrays may share a cache line, whatever their sizes.
TEST(Alloc, ArraysFillCacheLinesOfTheirOwn) {
    // Sizes include zero and values on both sides of 64, so arrays end at, just before and just
    // after a boundary.
    const std::int64_t sizes[] = {0, 1, 7, 63, 64, 65, 100, 1000};
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> lines;  // first and last line
    // Every array stays alive until the test ends, so freed memory cannot be handed out again and
    // hide an overlap.
    mc_owned<char> arrays[2 * sizeof sizes / sizeof sizes[0]];
    std::size_t used = 0;
    for (std::int64_t n : sizes) {
        for (int zeroed = 0; zeroed < 2; ++zeroed) {
            mc_owned<char>& array = arrays[used++];
            array.reset(zeroed ? mc_alloc_zeroed<char>(n) : mc_alloc<char>(n));
            const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(array.ptr);
            ASSERT_NE(at, 0u);
            EXPECT_EQ(at % mc_cache_line, 0u) << n;
            // A zero-size array is treated as occupying its first line.
            const std::uintptr_t last = at + static_cast<std::uintptr_t>(n > 0 ? n - 1 : 0);
            for (const auto& other : lines) {
                // This array's range of lines must lie wholly before or wholly after every earlier
                // array's range.
                EXPECT_TRUE(last / mc_cache_line < other.first || at / mc_cache_line > other.second)
                    << n << " bytes share a line with another array";
            }
            lines.emplace_back(at / mc_cache_line, last / mc_cache_line);
            if (zeroed) {
                for (std::int64_t k = 0; k < n; ++k) ASSERT_EQ(array.ptr[k], 0) << n;
            }
            // Every byte of the array is its own to write.
            for (std::int64_t k = 0; k < n; ++k) array.ptr[k] = 'x';
        }
    }
}

TEST(Driver, StaticBlocks) {
    // Ten replicates over four threads split 3, 3, 2, 2: the remainder goes to the first threads.
    const mc_block ten_over_four[] = {{0, 3}, {3, 6}, {6, 8}, {8, 10}};
    for (int t = 0; t < 4; ++t) {
        const mc_block b = mc_static_block(10, 4, t);
        EXPECT_EQ(b.start, ten_over_four[t].start) << t;
        EXPECT_EQ(b.end, ten_over_four[t].end) << t;
    }
    for (int t = 0; t < 3; ++t) {
        const mc_block b = mc_static_block(3, 4, t);
        EXPECT_EQ(b.start, t);
        EXPECT_EQ(b.end, t + 1);
    }
    // With more threads than replicates, the last thread gets an empty block.
    const mc_block last = mc_static_block(3, 4, 3);
    EXPECT_GE(last.start, last.end);
}

namespace {
// Records which thread ran each replicate, how often each thread allocated its
// scratch, and gives unit statistics r, -r, 0 (and NaN for r = 5).
struct trace_body {
    // Per replicate, how many times it ran.
    int* runs;
    int* thread;
    // Team size seen by the thread that ran each replicate.
    int* n_threads;
    int* allocations;  // per thread number
    int refuse_thread;  // this thread's scratch is refused (-1: none)
    struct scratch {
        mc_owned<double> units;
        int owner = -1;
    };
    // Records the calling thread as owner and counts the call; returning false for refuse_thread
    // simulates that thread's scratch being refused.
    bool allocate(scratch& s) const {
        s.owner = omp_get_thread_num();
        allocations[s.owner] += 1;
        if (s.owner == refuse_thread) return false;
        return s.units.reset(mc_alloc<double>(3));
    }
    // Checks that the scratch is used only by the thread that allocated it, then returns three
    // unit statistics for replicate r.
    const double* run(scratch& s, std::int32_t r) const {
        EXPECT_EQ(s.owner, omp_get_thread_num());
        runs[r] += 1;
        thread[r] = omp_get_thread_num();
        n_threads[r] = omp_get_num_threads();
        s.units[0] = r;
        s.units[1] = -r;
        s.units[2] = r == 5 ? NAN : 0.0;
        return s.units.ptr;
    }
};

// Restores the previous OpenMP thread count on scope exit, so one test's setting does not leak
// into the next.
struct thread_guard {
    int saved = omp_get_max_threads();
    explicit thread_guard(int n) { omp_set_num_threads(n); }
    ~thread_guard() { omp_set_num_threads(saved); }
};
}  // namespace

TEST(Driver, EveryReplicateOnceInItsThreadsBlockWithScratchTakenOncePerThread) {
    for (int threads : {1, 2, 3, 4, 8}) {
        if (threads > omp_get_thread_limit()) continue;  // OMP_THREAD_LIMIT caps the request
        thread_guard guard(threads);
        for (std::int32_t n_rep : {0, 1, 3, 10, 101}) {
            // One slot past n_rep stays zero if no replicate beyond the range runs.
            std::vector<int> runs(n_rep + 1, 0), thread(n_rep + 1, -1), nthr(n_rep + 1, -1);
            std::vector<int> allocations(threads, 0);
            // -1 refuses no thread's scratch.
            const trace_body body{runs.data(), thread.data(), nthr.data(), allocations.data(), -1};
            ASSERT_TRUE(mc_run_replicates(n_rep, body));
            for (std::int32_t r = 0; r < n_rep; ++r) {
                ASSERT_EQ(runs[r], 1) << "replicate " << r;
                // The block is recomputed from the team size actually seen, since the runtime can
                // give fewer threads than requested.
                const mc_block b = mc_static_block(n_rep, nthr[r], thread[r]);
                EXPECT_GE(r, b.start);
                EXPECT_LT(r, b.end);
            }
            EXPECT_EQ(runs[n_rep], 0);
            // Once for each thread with a non-empty block, never for the others.
            for (int t = 0; t < threads; ++t) {
                const mc_block b = mc_static_block(n_rep, threads, t);
                // Indexed by thread number under the requested count: a thread with an empty block
                // must not allocate.
                EXPECT_EQ(allocations[t], b.start < b.end ? 1 : 0) << threads << " " << t;
            }
        }
    }
}

TEST(Driver, ExceedanceCountsEqualThoseCountedReplicateByReplicate) {
    const double observed[] = {4.0, -4.0, 0.0};
    for (int threads : {1, 2, 3, 8}) {
        thread_guard guard(threads);
        const std::int32_t n_rep = 23;
        std::vector<int> runs(n_rep), thread(n_rep), nthr(n_rep), allocations(threads, 0);
        const trace_body body{runs.data(), thread.data(), nthr.data(), allocations.data(), -1};
        std::int32_t counts[3] = {0, 0, 0};
        const mc_units units{observed, 3, counts};
        ASSERT_TRUE(mc_run_replicates(n_rep, body, &units));
        // r >= 4 for unit 0, -r >= -4 for unit 1, every r but the NaN for unit 2.
        EXPECT_EQ(counts[0], 19);
        EXPECT_EQ(counts[1], 5);
        EXPECT_EQ(counts[2], 22);
    }
}

TEST(Driver, RefusedScratchOfAnyThreadFailsTheCallAndTheOthersFinish) {
    for (int threads : {1, 2, 3}) {
        if (threads > omp_get_thread_limit()) continue;  // OMP_THREAD_LIMIT caps the request
        // Each thread number in turn has its scratch refused.
        for (int refused = 0; refused < threads; ++refused) {
            thread_guard guard(threads);
            const std::int32_t n_rep = 10;
            std::vector<int> runs(n_rep, 0), thread(n_rep), nthr(n_rep), allocations(threads, 0);
            const trace_body body{runs.data(), thread.data(), nthr.data(), allocations.data(),
                                  refused};
            std::int32_t counts[3] = {0, 0, 0};
            const double observed[] = {0.0, 0.0, 0.0};
            const mc_units units{observed, 3, counts};
            // The call fails, yet every replicate outside the refused thread's block still runs
            // once.
            EXPECT_FALSE(mc_run_replicates(n_rep, body, &units));
            const mc_block lost = mc_static_block(n_rep, threads, refused);
            for (std::int32_t r = 0; r < n_rep; ++r) {
                EXPECT_EQ(runs[r], r >= lost.start && r < lost.end ? 0 : 1) << r;
            }
        }
    }
    // The thread's own counts are scratch too: refusing them fails the call.
    thread_guard guard(1);
    std::vector<int> runs(4, 0), thread(4), nthr(4), allocations(1, 0);
    const trace_body body{runs.data(), thread.data(), nthr.data(), allocations.data(), -1};
    std::int32_t counts[3] = {0, 0, 0};
    const double observed[] = {0.0, 0.0, 0.0};
    const mc_units units{observed, 3, counts};
    // With this seam no replicate runs and no count is added.
    AllocFailure fail(2);
    EXPECT_FALSE(mc_run_replicates(4, body, &units));
    EXPECT_EQ(fail.refused(), 1);
    EXPECT_EQ(runs, std::vector<int>(4, 0));
    EXPECT_EQ(counts[0] + counts[1] + counts[2], 0);
}

TEST(Driver, FailureFillsQuietNaN) {
    double out[3] = {1.0, 2.0, 3.0};
    // Every slot becomes NaN, whatever it held.
    mc_fill_nan(out, 3);
    for (double v : out) EXPECT_TRUE(std::isnan(v));
}

TEST(Summary, CountsTiesWithinToleranceAndClampsTheWilsonInterval) {
    // Against 5.0: two ties (5.0, 5.0 + 5e-13) and one greater (6.0), so
    // p = (2 + 1 + 1) / 5 and mid-p = (1 + 1 + 1) / 5; the interval is the
    // Wilson score interval of 3 in 4.
    const double nulls[] = {5.0, 5.0 + 5e-13, 6.0, 4.0};
    mc_pvalue_summary s;
    // With n nulls, p is (greater + ties + 1) / (n + 1) and mid-p counts ties by half.
    mc_summarize(5.0, nulls, 4, &s);
    EXPECT_EQ(s.p_value, 0.8);
    EXPECT_EQ(s.mid_p_value, 0.6);
    EXPECT_EQ(s.ci_lower, 0.30064184258240184);
    EXPECT_EQ(s.ci_upper, 0.9544127391902995);

    std::vector<double> zeros(999, 0.0);
    // No null reaches 1.0, so p and mid-p are both 1 / 100; the lower end is clamped to 0.
    mc_summarize(1.0, zeros.data(), 99, &s);
    EXPECT_EQ(s.p_value, 0.01);
    EXPECT_EQ(s.mid_p_value, 0.01);
    EXPECT_EQ(s.ci_lower, 0.0);
    EXPECT_EQ(s.ci_upper, 0.03735321206782739);

    // At 999 replicates the clamped lower end must be positive zero, not -0.
    mc_summarize(1.0, zeros.data(), 999, &s);
    EXPECT_EQ(s.ci_lower, 0.0);
    EXPECT_FALSE(std::signbit(s.ci_lower));
    EXPECT_EQ(s.ci_upper, 0.0038305744012733026);

    // With no replicates, p and mid-p are 1 and the interval is NaN.
    mc_summarize(1.0, nullptr, 0, &s);
    EXPECT_EQ(s.p_value, 1.0);
    EXPECT_EQ(s.mid_p_value, 1.0);
    EXPECT_TRUE(std::isnan(s.ci_lower));
    EXPECT_TRUE(std::isnan(s.ci_upper));
}

TEST(Summary, AbsoluteTieTolerance) {
    mc_pvalue_summary s;
    const double tie = 5.0, greater = 5.0 + 2e-12;
    mc_summarize(5.0, &tie, 1, &s);
    // (0.5 + 1) / 2 = 0.75.
    EXPECT_EQ(s.mid_p_value, 0.75);  // one tie
    mc_summarize(5.0, &greater, 1, &s);
    EXPECT_EQ(s.mid_p_value, 1.0);  // one greater
    const double big[] = {1e6, 1e6 + 2e-12};
    mc_summarize(1e6, big, 2, &s);
    // At 1e6 the tolerance has grown, so a 2e-12 gap is a tie.
    EXPECT_EQ(s.mid_p_value, (0.5 * 2 + 1) / 3.0);  // both ties
    const double nan_null = NAN;
    mc_summarize(5.0, &nan_null, 1, &s);
    // (0 + 1) / 2: a NaN null is neither greater nor tied.
    EXPECT_EQ(s.p_value, 0.5);  // NaN null counts for nothing
    mc_summarize(NAN, big, 2, &s);
    // (0 + 1) / 3: comparisons with a NaN observed value all fail.
    EXPECT_EQ(s.p_value, 1.0 / 3.0);  // NaN observed: nothing reaches it
}

TEST(Combined, SumMaxAndFill) {
    const double units[] = {1.0, 3.0, 2.0};
    const mc_sum_max_pair sm = mc_sum_max(units, 3);
    double result[12];
    result[0] = sm.sum;
    result[1] = sm.max;
    EXPECT_EQ(result[0], 6.0);
    EXPECT_EQ(result[1], 3.0);
    const double null_sum[] = {5.0, 7.0, 6.0};
    const double null_max[] = {3.0, 2.0, 4.0};
    // result holds the observed sum and max at 0 and 1, four summaries each for the sum (2..5) and
    // the max (6..9), then the largest null sum and max at 10 and 11.
    mc_fill_combined(result, null_sum, null_max, 3);
    // Both observed statistics have one greater null and one tie in three, giving p = 3/4 and
    // mid-p = 2.5/4, so the two summaries match.
    const double expected[] = {0.75, 0.625, 0.2076596008020477, 0.9385080552796037};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(result[2 + k], expected[k]) << k;
        EXPECT_EQ(result[6 + k], expected[k]) << k;
    }
    EXPECT_EQ(result[10], 7.0);
    EXPECT_EQ(result[11], 4.0);

    // An empty input gives zero for both, not NaN or infinity.
    const mc_sum_max_pair none = mc_sum_max(nullptr, 0);
    EXPECT_EQ(none.sum, 0.0);
    EXPECT_EQ(none.max, 0.0);
}

TEST(Summary, TieToleranceIsAbsoluteAtUnitScaleAndGrowsAboveIt) {
    // The tolerance stays at 1e-12 at unit scale and below; at 1e6 it becomes 1e-7.
    EXPECT_EQ(mc_tie_tolerance_for(1.0), 1e-12);
    EXPECT_EQ(mc_tie_tolerance_for(-5.0), 1e-12);
    EXPECT_EQ(mc_tie_tolerance_for(0.0), 1e-12);
    EXPECT_EQ(mc_tie_tolerance_for(-1e6), 1e-13 * 1e6);
    // Non-finite inputs fall back to the absolute tolerance.
    EXPECT_EQ(mc_tie_tolerance_for(NAN), 1e-12);
    EXPECT_EQ(mc_tie_tolerance_for(INFINITY), 1e-12);
    EXPECT_EQ(mc_tie_tolerance_for(-INFINITY), 1e-12);

    struct row {
        double observed, null_value;
        int greater, ties;
    };
    const row rows[] = {
        {5.0, 5.0 + 5e-13, 0, 1},  {5.0, 5.0 + 2e-12, 1, 0},   {5.0, 5.0 - 2e-12, 0, 0},
        // Rounding differences of sums in another order, at the scale of the
        // statistic: ties.
        {4000.0, 4000.0 + 1.2e-11, 0, 1}, {4000.0, 4000.0 - 1.2e-11, 0, 1},
        {40000.0, 40000.0 - 3.6e-10, 0, 1}, {1e6, 1e6 + 5e-8, 0, 1},
        // Beyond the relative tolerance: greater or below.
        {4000.0, 4000.0 + 1e-9, 1, 0},   {4000.0, 4000.0 - 1e-9, 0, 0},
        {1e6, 1e6 + 2e-7, 1, 0},         {1e6, 1e6 - 2e-7, 0, 0},
        {-1e6, -1e6 - 5e-8, 0, 1},       {INFINITY, 1e300, 0, 0},
    };
    for (const row& r : rows) {
        mc_pvalue_summary s;
        mc_summarize(r.observed, &r.null_value, 1, &s);
        // With one null, p is (greater + ties + 1) / 2.
        EXPECT_EQ(s.p_value, (r.greater + r.ties + 1) / 2.0) << r.observed << " " << r.null_value;
        EXPECT_EQ(s.mid_p_value, (r.greater + 0.5 * r.ties + 1) / 2.0) << r.observed;
        // The per-unit rule counts what is greater or tied.
        std::int32_t count = 0;
        // Per unit, a null counts if it is greater or tied, so the threshold is the observed value
        // lowered by the tolerance.
        mc_count_exceedances(&r.null_value, &r.observed, 1, &count);
        EXPECT_EQ(count, r.greater + r.ties) << r.observed << " " << r.null_value;
    }
}

TEST(Combined, EmptyNullSampleReadsNothing) {
    double result[12] = {2.0, 1.0};
    // Null pointers with a zero count are never read; p-values become 1 and the rest NaN.
    mc_fill_combined(result, nullptr, nullptr, 0);
    EXPECT_EQ(result[2], 1.0);
    EXPECT_EQ(result[3], 1.0);
    EXPECT_TRUE(std::isnan(result[4]));
    EXPECT_TRUE(std::isnan(result[9]));
    EXPECT_TRUE(std::isnan(result[10]));
    EXPECT_TRUE(std::isnan(result[11]));
}

TEST(Combined, MaximumKeepsFirstAmongEqualsAndNaNFirst) {
    const double zeros[] = {-0.0, 0.0};
    // -0.0 comes first and is kept, since 0.0 is not greater.
    EXPECT_TRUE(std::signbit(mc_sum_max(zeros, 2).max));
    const double nan_first[] = {NAN, 5.0, 7.0};
    // A leading NaN stays as the maximum, since no comparison against it succeeds.
    EXPECT_TRUE(std::isnan(mc_sum_max(nan_first, 3).max));
    const double nan_later[] = {1.0, NAN, 0.5};
    // A later NaN never replaces the running maximum.
    EXPECT_EQ(mc_sum_max(nan_later, 3).max, 1.0);
    EXPECT_EQ(mc_largest(nan_later, 3), 1.0);
}

TEST(Exceedances, LoweredThresholdAndPValues) {
    const double obs[] = {1.0, 1.0, 1.0, NAN};
    const double rep[] = {1.0 - 5e-13, 1.0 - 2e-12, NAN, 3.0};
    std::int32_t counts[4] = {0, 0, 0, 0};
    mc_count_exceedances(rep, obs, 4, counts);
    // 1 - 5e-13 is within the tolerance and counts; 1 - 2e-12 is not; a NaN on either side counts
    // nothing.
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], 0);
    EXPECT_EQ(counts[3], 0);

    const std::int32_t one = 1;
    double p;
    // One exceedance in two replicates gives (1 + 1) / (2 + 1).
    mc_unit_pvalues(&one, 1, 2, &p);
    EXPECT_EQ(p, 2.0 / 3.0);
}

TEST(Relabel, InputChecks) {
    const std::int32_t labels[] = {0, 2, 1};
    // Labels must lie in 0..k-1; label 2 fails for k = 2, and negatives always fail.
    EXPECT_TRUE(mc_labels_in_range(labels, 3, 3));
    EXPECT_FALSE(mc_labels_in_range(labels, 3, 2));
    const std::int32_t negative[] = {0, -1};
    EXPECT_FALSE(mc_labels_in_range(negative, 2, 5));

    const std::int32_t ids[] = {1, 0, 1};
    EXPECT_TRUE(mc_clusters_usable(ids, 3, 2));
    EXPECT_FALSE(mc_clusters_usable(ids, 3, 3));  // cluster 2 has no observation
    EXPECT_FALSE(mc_clusters_usable(ids, 3, 1));  // identifier 1 out of range
    AllocFailure fail(1);
    // The check needs working memory; if the allocation is refused, it reports the ids as
    // unusable.
    EXPECT_FALSE(mc_clusters_usable(ids, 3, 2));
}
