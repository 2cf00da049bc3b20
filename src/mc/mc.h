// Monte Carlo core shared by every test of the package: working memory,
// replicate random streams and relabelling, the parallel replicate driver and
// the p-value summaries.
#ifndef VANTREL_MC_H
#define VANTREL_MC_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__FAST_MATH__)
#error "vantrel must not be compiled with -ffast-math: its results are defined bit for bit"
#endif

// ---------------------------------------------------------------------------
// Working memory
//
// Every array comes from malloc or calloc through these two functions. A
// request for zero elements succeeds (it never returns NULL for that reason);
// a negative count, or one whose byte size overflows, is refused with NULL.
// The unit-test build defines VANTREL_ALLOC_SEAM and supplies
// mc_alloc_permitted() so that a chosen allocation can be refused.

#ifdef VANTREL_ALLOC_SEAM
bool mc_alloc_permitted();
#else
inline bool mc_alloc_permitted() { return true; }
#endif

template <class T>
T* mc_alloc(std::int64_t count) {
    if (count < 0 || static_cast<std::uint64_t>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    if (!mc_alloc_permitted()) return nullptr;
    std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
    return static_cast<T*>(std::malloc(bytes ? bytes : 1));
}

template <class T>
T* mc_alloc_zeroed(std::int64_t count) {
    if (count < 0 || static_cast<std::uint64_t>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    if (!mc_alloc_permitted()) return nullptr;
    return static_cast<T*>(std::calloc(count ? static_cast<std::size_t>(count) : 1, sizeof(T)));
}

// Owns one array from mc_alloc / mc_alloc_zeroed and frees it on scope exit.
template <class T>
struct mc_owned {
    T* ptr;
    explicit mc_owned(T* p = nullptr) : ptr(p) {}
    ~mc_owned() { std::free(ptr); }
    mc_owned(const mc_owned&) = delete;
    mc_owned& operator=(const mc_owned&) = delete;
    explicit operator bool() const { return ptr != nullptr; }
    T& operator[](std::int64_t i) const { return ptr[i]; }
};

// ---------------------------------------------------------------------------
// Random streams: SplitMix64, one stream per replicate.

struct mc_stream {
    std::uint64_t state;
};

constexpr std::uint64_t mc_gamma = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t mc_seed_offset = 0x3c6ef372fe94f82aULL;  // 2 * mc_gamma

inline mc_stream mc_stream_init(std::int32_t seed, std::int32_t replicate) {
    std::uint64_t s = static_cast<std::uint64_t>(static_cast<std::int64_t>(seed));
    std::uint64_t r1 = static_cast<std::uint64_t>(static_cast<std::int64_t>(replicate)) + 1u;
    return mc_stream{((r1 * mc_gamma) ^ s) + mc_seed_offset};
}

inline std::uint64_t mc_next(mc_stream& stream) {
    stream.state += mc_gamma;
    std::uint64_t z = stream.state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Unbiased integer in [0, bound) by rejection of outputs below 2^64 mod bound.
// That threshold is below bound, so it is only worth computing when the draw
// itself is below bound.
inline std::uint64_t mc_below(mc_stream& stream, std::uint64_t bound) {
    std::uint64_t z = mc_next(stream);
    if (z < bound) {
        std::uint64_t threshold = (0 - bound) % bound;
        while (z < threshold) z = mc_next(stream);
    }
    return z % bound;
}

// Double in [0, 1): the top 53 bits times 2^-53.
inline double mc_uniform(mc_stream& stream) {
    return static_cast<double>(mc_next(stream) >> 11) * 0x1.0p-53;
}

// Fisher-Yates shuffle, drawing for the positions from the last down to the second.
inline void mc_shuffle(std::int32_t* items, std::int32_t n_items, mc_stream& stream) {
    for (std::int32_t i = n_items; i >= 2; --i) {
        std::int32_t j = static_cast<std::int32_t>(mc_below(stream, static_cast<std::uint64_t>(i)));
        std::int32_t tmp = items[i - 1];
        items[i - 1] = items[j];
        items[j] = tmp;
    }
}

// Group label of each cluster (-1 where no observation names it); the last
// observation of a cluster decides. Returns NULL when the table is refused.
// The caller frees the table with std::free.
std::int32_t* mc_build_cluster_labels(const std::int32_t* labels, const std::int32_t* cluster_ids,
                                      std::int32_t n_obs, std::int32_t n_clusters);

// Relabels the observations for one replicate: a shuffle of the labels when
// n_clusters < 1, otherwise a shuffle of cluster_labels handed to every
// member of each cluster. Returns false when its scratch is refused. The
// shuffle takes its remainders from `bounds` (mc/divide.h) when that covers
// its length; the result is the same with or without it.
struct mc_bounds;
bool mc_permute_groups(const std::int32_t* labels, const std::int32_t* cluster_ids,
                       const std::int32_t* cluster_labels, std::int32_t n_obs,
                       std::int32_t n_clusters, mc_stream& stream, std::int32_t* permuted_labels,
                       const mc_bounds* bounds = nullptr);

// Input checks of the relabelling tests, made before any output is written.
// True when every label lies in [0, n_groups).
bool mc_labels_in_range(const std::int32_t* labels, std::int32_t n_obs, std::int32_t n_groups);
// True when every cluster identifier lies in [0, n_clusters) and every
// cluster has at least one observation; false also when its scratch is refused.
bool mc_clusters_usable(const std::int32_t* cluster_ids, std::int32_t n_obs,
                        std::int32_t n_clusters);

// ---------------------------------------------------------------------------
// Parallel replicate driver

using mc_replicate_body = void (*)(const void* shared, std::int32_t replicate);

// Runs body(shared, r) once for every r in [0, n_rep), in static contiguous
// blocks over the threads of one OpenMP parallel region.
void mc_run_replicates(std::int32_t n_rep, mc_replicate_body body, const void* shared);

// The replicates [start, end) that thread `thread` of `n_threads` runs.
struct mc_block {
    std::int32_t start;
    std::int32_t end;
};
mc_block mc_static_block(std::int32_t n_rep, std::int32_t n_threads, std::int32_t thread);

// ---------------------------------------------------------------------------
// P-value summaries

constexpr double mc_tie_tolerance = 1e-12;
constexpr double mc_z95 = 1.959963984540054;
constexpr double mc_z95_sq = 3.8414588206941254;

struct mc_pvalue_summary {
    double p_value;
    double mid_p_value;
    double ci_lower;
    double ci_upper;
};

static_assert(sizeof(mc_pvalue_summary) == 4 * sizeof(double), "summary is four doubles");

struct mc_sum_max_pair {
    double sum;
    double max;
};

void mc_summarize(double observed, const double* null_sample, std::int32_t n_null,
                  mc_pvalue_summary* summary);
// Writes the summary as four consecutive doubles.
void mc_summarize_into(double observed, const double* null_sample, std::int32_t n_null,
                       double* out4);
mc_sum_max_pair mc_sum_max(const double* values, std::int32_t n);
// Largest value, replaced only by a strictly greater one; NaN with no values.
double mc_largest(const double* values, std::int32_t n);
// Fills elements 2 to 11 of a combined result whose elements 0 and 1 hold the
// observed sum and maximum. With n_rep <= 0 no null value is read: the
// summaries are those of an empty sample and elements 10 and 11 are NaN.
//
// Combined result, twelve doubles: 0 observed sum, 1 observed maximum,
// 2-5 summary of the sum against null_sum, 6-9 summary of the maximum against
// null_max, 10 largest null sum, 11 largest null maximum.
void mc_fill_combined(double* result, const double* null_sum, const double* null_max,
                      std::int32_t n_rep);
void mc_count_exceedances(const double* unit_null, const double* unit_obs, std::int32_t n_units,
                          std::int32_t* exceed_count);
// mc_count_exceedances inside the one unnamed critical section.
void mc_count_exceedances_locked(const double* unit_null, const double* unit_obs,
                                 std::int32_t n_units, std::int32_t* exceed_count);
void mc_unit_pvalues(const std::int32_t* exceed_count, std::int32_t n_units, std::int32_t n_rep,
                     double* unit_p);

// ---------------------------------------------------------------------------
// Entry point

#include <R_ext/Visibility.h>

extern "C" attribute_visible void C_vn_pvalue(double* observed, double* null_sample,
                                              std::int32_t* n_null, double* summary);

#endif
