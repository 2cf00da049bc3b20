// Shared pieces of the fuzz harnesses.
//
// Every argument of a routine is copied into a heap block of exactly its
// length, so that AddressSanitizer sees a read one element past an input,
// and is compared with its copy after the call: a routine must not write its
// inputs. Every output array is fenced by guard values on both sides and
// pre-filled with a marker that no computation produces, so that a write
// outside the array is caught even where AddressSanitizer cannot see it, and
// a harness can tell which elements a call wrote.
//
// The harnesses are linked with the core built with VANTREL_ALLOC_SEAM; the
// seam below refuses the allocation requests that a harness chooses, so that
// the fuzzer also walks the failure paths (and LeakSanitizer, run by
// libFuzzer after every input, sees what they leave behind).
#ifndef VANTREL_FUZZ_COMMON_H
#define VANTREL_FUZZ_COMMON_H

#include <fuzzer/FuzzedDataProvider.h>
#ifdef _OPENMP
#include <omp.h>
#endif

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

// Aborts with the failed condition: libFuzzer records the input as a crash.
#define FUZZ_REQUIRE(cond)                                                                      \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

namespace fuzz {

// ---------------------------------------------------------------------------
// Allocation refusals

inline std::atomic<long> requests_seen{0};
inline std::atomic<long> refuse_first{0};
inline std::atomic<long> refuse_last{-1};

// Requests first .. first + count - 1, counted from 1 when a Refusing scope
// opens, are refused; first = 0 refuses nothing.
struct Refusal {
    long first = 0;
    long count = 0;
    bool any() const { return first > 0; }
};

// Mostly no refusal; otherwise one request, or every request from one on.
inline Refusal any_refusal(FuzzedDataProvider& in) {
    Refusal r;
    if (in.ConsumeIntegralInRange<int>(0, 2) == 0) {
        r.first = in.ConsumeIntegralInRange<long>(1, 48);
        r.count = in.ConsumeBool() ? 1 : 1L << 40;
    }
    return r;
}

class Refusing {
public:
    explicit Refusing(Refusal r) {
        requests_seen = 0;
        refuse_first = r.first;
        refuse_last = r.first > 0 ? r.first + r.count - 1 : -1;
    }
    ~Refusing() {
        refuse_first = 0;
        refuse_last = -1;
    }
    Refusing(const Refusing&) = delete;
    Refusing& operator=(const Refusing&) = delete;
};

// ---------------------------------------------------------------------------
// Threads

// Sets the number of OpenMP threads for its lifetime.
class Threads {
public:
    explicit Threads(int n) {
#ifdef _OPENMP
        saved_ = omp_get_max_threads();
        omp_set_num_threads(n);
#else
        (void)n;
#endif
    }
    ~Threads() {
#ifdef _OPENMP
        omp_set_num_threads(saved_);
#endif
    }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

private:
    int saved_ = 1;
};

inline int any_thread_count(FuzzedDataProvider& in) { return in.ConsumeIntegralInRange<int>(1, 3); }

// ---------------------------------------------------------------------------
// Values

// A double that is sometimes NaN, infinite, huge or negative zero.
inline double any_double(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return in.ConsumeBool() ? 1e300 : -1e300;
        case 4: return -0.0;
        case 5: return static_cast<double>(in.ConsumeIntegralInRange<int>(-3, 5));
        default: return in.ConsumeFloatingPointInRange<double>(-10.0, 10.0);
    }
}

// A finite double of moderate size: a small integer or a value in [-10, 10].
inline double tame_double(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return static_cast<double>(in.ConsumeIntegralInRange<int>(-3, 5));
    return in.ConsumeFloatingPointInRange<double>(-10.0, 10.0);
}

inline std::vector<double> doubles(FuzzedDataProvider& in, std::int64_t n, bool wild = true) {
    std::vector<double> v(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (double& x : v) x = wild ? any_double(in) : tame_double(in);
    return v;
}

inline std::vector<std::int32_t> ints(FuzzedDataProvider& in, std::int64_t n, std::int32_t lo,
                                      std::int32_t hi) {
    std::vector<std::int32_t> v(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (std::int32_t& x : v) x = in.ConsumeIntegralInRange<std::int32_t>(lo, hi);
    return v;
}

// Group labels in [0, n_groups) and cluster identifiers in [0, n_clusters)
// that name every cluster (needs n_clusters <= n_obs). With `by_cluster`
// every member of a cluster carries the cluster's label.
struct Grouping {
    std::vector<std::int32_t> labels;
    std::vector<std::int32_t> cluster_ids;
};

inline Grouping grouping(FuzzedDataProvider& in, std::int32_t n_obs, std::int32_t n_groups,
                         std::int32_t n_clusters) {
    Grouping g;
    const std::size_t n = n_obs > 0 ? static_cast<std::size_t>(n_obs) : 0;
    g.cluster_ids.assign(n, 0);
    const std::int32_t clusters = n_clusters > 0 ? n_clusters : 1;
    for (std::size_t i = 0; i < n; ++i) {
        g.cluster_ids[i] = static_cast<std::int32_t>(i) < n_clusters
                               ? static_cast<std::int32_t>(i)
                               : in.ConsumeIntegralInRange<std::int32_t>(0, clusters - 1);
    }
    // Scatter the first member of each cluster over the observations.
    for (std::size_t i = n; i > 1; --i) {
        const std::size_t j = in.ConsumeIntegralInRange<std::size_t>(0, i - 1);
        std::swap(g.cluster_ids[i - 1], g.cluster_ids[j]);
    }
    const std::int32_t top = n_groups > 0 ? n_groups - 1 : 0;
    if (n_clusters > 0 && in.ConsumeBool()) {
        std::vector<std::int32_t> of_cluster = ints(in, n_clusters, 0, top);
        for (std::int32_t id : g.cluster_ids) g.labels.push_back(of_cluster[id]);
    } else {
        g.labels = ints(in, n_obs, 0, top);
    }
    return g;
}

// Replaces one entry (if any) by a value just outside [0, bound).
inline void spoil_one(FuzzedDataProvider& in, std::vector<std::int32_t>& v, std::int32_t bound) {
    if (v.empty()) return;
    v[in.ConsumeIntegralInRange<std::size_t>(0, v.size() - 1)] = in.ConsumeBool() ? -1 : bound;
}

// Breaks the grouping of a relabelling test: a label outside the groups, a
// cluster identifier outside the clusters, or a cluster without
// observations. False when the chosen breach has nothing to break.
inline bool spoil_grouping(FuzzedDataProvider& in, Grouping& g, std::int32_t n_groups,
                           std::int32_t& n_clusters) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            if (g.labels.empty()) return false;
            spoil_one(in, g.labels, n_groups);
            return true;
        case 1:
            if (n_clusters < 1) return false;
            spoil_one(in, g.cluster_ids, n_clusters);
            return true;
        default:
            // Without clusters every identifier is 0, so cluster 1 is empty.
            n_clusters = (n_clusters >= 1 ? n_clusters : 1) + 1;
            return true;
    }
}

// ---------------------------------------------------------------------------
// Argument buffers

// An input argument in a heap block of exactly its length, with a copy to
// compare against after the call.
template <class T>
class In {
public:
    explicit In(std::vector<T> v) : copy_(std::move(v)) {
        data_ = static_cast<T*>(std::malloc(copy_.size() * sizeof(T)));
        if (!copy_.empty()) std::memcpy(data_, copy_.data(), copy_.size() * sizeof(T));
    }
    explicit In(T scalar) : In(std::vector<T>{scalar}) {}
    ~In() { std::free(data_); }
    In(const In&) = delete;
    In& operator=(const In&) = delete;

    T* data() { return data_; }
    const std::vector<T>& values() const { return copy_; }
    // Aborts when the routine wrote into this input.
    void check() const {
        FUZZ_REQUIRE(copy_.empty() ||
                     std::memcmp(data_, copy_.data(), copy_.size() * sizeof(T)) == 0);
    }

private:
    std::vector<T> copy_;
    T* data_;
};

template <class... Args>
void check_inputs(const Args&... args) {
    (args.check(), ...);
}

inline std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline double from_bits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// An output array of n doubles between two fences of guard values, every
// element pre-filled with a NaN of a payload that no arithmetic on the
// harness's inputs produces.
class Out {
public:
    static constexpr int guard_len = 8;

    explicit Out(std::int64_t n)
        : n_(n > 0 ? static_cast<std::size_t>(n) : 0), buf_(n_ + 2 * guard_len) {
        for (std::size_t i = 0; i < buf_.size(); ++i) {
            buf_[i] = i < guard_len || i >= n_ + guard_len ? fence(i) : marker();
        }
    }
    double* data() { return buf_.data() + guard_len; }
    std::size_t size() const { return n_; }
    double operator[](std::size_t i) const { return buf_[guard_len + i]; }
    bool written(std::size_t i) const { return bits((*this)[i]) != bits(marker()); }
    // Elements [from, to) all written, or all untouched.
    bool all_written(std::size_t from = 0, std::size_t to = SIZE_MAX) const {
        for (std::size_t i = from; i < to && i < n_; ++i)
            if (!written(i)) return false;
        return true;
    }
    bool none_written(std::size_t from = 0, std::size_t to = SIZE_MAX) const {
        for (std::size_t i = from; i < to && i < n_; ++i)
            if (written(i)) return false;
        return true;
    }
    bool same_bits(std::size_t i, const Out& other) const {
        return bits((*this)[i]) == bits(other[i]);
    }
    // Every element written with a quiet NaN: how a routine whose replicate
    // scratch was refused reports failure.
    bool all_nan() const {
        for (std::size_t i = 0; i < n_; ++i)
            if (!written(i) || !std::isnan((*this)[i])) return false;
        return true;
    }
    bool same_bits(const Out& other) const {
        return n_ == other.n_ &&
               std::memcmp(data_const(), other.data_const(), n_ * sizeof(double)) == 0;
    }
    bool same_bits(const std::vector<double>& values) const {
        return n_ == values.size() &&
               (n_ == 0 || std::memcmp(data_const(), values.data(), n_ * sizeof(double)) == 0);
    }
    // Aborts when a guard value changed: the routine wrote outside the array.
    void check() const {
        for (std::size_t i = 0; i < guard_len; ++i) {
            FUZZ_REQUIRE(bits(buf_[i]) == bits(fence(i)));
            FUZZ_REQUIRE(bits(buf_[n_ + guard_len + i]) == bits(fence(n_ + guard_len + i)));
        }
    }

private:
    static double marker() { return from_bits(0x7ff80000deadbeefULL); }
    static double fence(std::size_t i) { return from_bits(0x7ff80000fe000000ULL + i); }
    const double* data_const() const { return buf_.data() + guard_len; }
    std::size_t n_;
    std::vector<double> buf_;
};

template <class... Outs>
void check_outputs(const Outs&... outs) {
    (outs.check(), ...);
}

// A p-value (count + 1) / (n_rep + 1) with 0 <= count <= n_rep.
inline bool is_unit_pvalue(double p, std::int32_t n_rep) {
    if (n_rep < 0) return false;
    const double scaled = p * (static_cast<double>(n_rep) + 1.0) - 1.0;
    const double count = std::nearbyint(scaled);
    return std::fabs(scaled - count) < 1e-6 && count >= 0.0 && count <= n_rep;
}

// ---------------------------------------------------------------------------
// Breaking preconditions

// About half the inputs stay valid (breach 0); the others take one of the
// breaches 1 .. n_breaches - 1 of a harness's list.
template <class Breach>
Breach pick_breach(FuzzedDataProvider& in, Breach n_breaches) {
    const int n = static_cast<int>(n_breaches);
    const int pick = in.ConsumeIntegralInRange<int>(0, 2 * n);
    return static_cast<Breach>(pick < n ? pick : 0);
}

// ---------------------------------------------------------------------------
// The two tests with a combined result (the multi-variable and the network
// test): a refused entry allocation writes nothing, a refused replicate
// scratch writes NaN into every element of every output.

struct Combined {
    Out result, unit_obs, unit_p;
    explicit Combined(std::int64_t n_units) : result(12), unit_obs(n_units), unit_p(n_units) {}
    bool none_written() const {
        return result.none_written() && unit_obs.none_written() && unit_p.none_written();
    }
    bool all_nan() const { return result.all_nan() && unit_obs.all_nan() && unit_p.all_nan(); }
    bool same_bits(const Combined& o) const {
        return result.same_bits(o.result) && unit_obs.same_bits(o.unit_obs) &&
               unit_p.same_bits(o.unit_p);
    }
    void check() const { check_outputs(result, unit_obs, unit_p); }
};

// The outputs a reference implementation gives.
struct Expected {
    std::vector<double> result, unit_obs, unit_p;
};

// Outputs of a call that obtained every allocation from valid input.
inline void check_complete(const Combined& o, std::int32_t n_rep) {
    FUZZ_REQUIRE(o.result.all_written() && o.unit_obs.all_written() && o.unit_p.all_written());
    for (std::size_t j = 0; j < o.unit_obs.size(); ++j) FUZZ_REQUIRE(!(o.unit_obs[j] < 0.0));
    for (std::size_t j = 0; j < o.unit_p.size(); ++j)
        FUZZ_REQUIRE(is_unit_pvalue(o.unit_p[j], n_rep));
    if (n_rep >= 1) {
        for (std::size_t k : {2, 6}) {
            FUZZ_REQUIRE(0.0 < o.result[k + 1] && o.result[k + 1] <= o.result[k] &&
                         o.result[k] <= 1.0);
        }
        for (std::size_t k : {4, 8}) {
            FUZZ_REQUIRE(0.0 <= o.result[k] && o.result[k] <= o.result[k + 1] &&
                         o.result[k + 1] <= 1.0);
        }
    }
}

// Outputs of a call that had some allocations refused, against those of the
// same call without refusals: nothing written (an entry allocation), NaN
// everywhere (a thread's replicate scratch), or the same bits (the refusals
// fell on no request of the call).
inline void check_refused(const Combined& o, const Combined& full) {
    FUZZ_REQUIRE(o.none_written() || o.all_nan() || o.same_bits(full));
}

// The checks of both tests. call(args, threads, refusal) runs the routine
// and returns its Combined outputs; reference(args) gives the Expected
// outputs of valid input. Refused input writes nothing, with or without
// refusals. Valid input gives the reference's bits, the same bits on
// another number of threads and with one cluster per observation as without
// clusters (the cluster table is then the labels themselves and the shuffle
// makes the same draws), and under refusals the outcomes above.
template <class Args, class Call, class Reference>
void check_combined_routine(const Args& a, bool valid, int threads_a, int threads_b,
                            Refusal refusal, Call call, Reference reference) {
    const Combined first = call(a, threads_a, Refusal{});
    if (!valid) {
        FUZZ_REQUIRE(first.none_written());
        if (refusal.any()) FUZZ_REQUIRE(call(a, threads_a, refusal).none_written());
        return;
    }
    check_complete(first, a.n_rep);
    const Expected want = reference(a);
    FUZZ_REQUIRE(first.result.same_bits(want.result) && first.unit_obs.same_bits(want.unit_obs) &&
                 first.unit_p.same_bits(want.unit_p));
    FUZZ_REQUIRE(call(a, threads_b, Refusal{}).same_bits(first));
    if (a.n_clusters < 1 && a.n_obs > 0) {
        Args singletons = a;
        singletons.n_clusters = a.n_obs;
        for (std::int32_t i = 0; i < a.n_obs; ++i) singletons.grouping.cluster_ids[i] = i;
        FUZZ_REQUIRE(call(singletons, threads_b, Refusal{}).same_bits(first));
    }
    if (refusal.any()) check_refused(call(a, threads_a, refusal), first);
}

}  // namespace fuzz

// The allocation seam of the core, driven by Refusing.
bool mc_alloc_permitted() {
    const long n = ++fuzz::requests_seen;
    return !(n >= fuzz::refuse_first.load() && n <= fuzz::refuse_last.load());
}

#endif
