// The replicate routines of this tree against those of the base commit, in
// one program: first a check that both give the same bits on every case,
// then Google Benchmark timings (median of repetitions) and a table of
// ratios base / current, on 1 and 2 threads. Also the shuffle with the table
// of bounds against the plain shuffle and against its floor, a shuffle whose
// positions come from one multiplication and no remainder.
//
//   OMP_NUM_THREADS is ignored: each case sets its own thread count.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mc/divide.h"
#include "mc/mc.h"

using i32 = std::int32_t;

#define VANTREL_ENTRY_POINTS(P)                                                                \
    void P##C_vn_rc_null(i32*, i32*, i32*, i32*, i32*, i32*, double*, double*, i32*, double*); \
    void P##C_vn_multi(i32*, i32*, i32*, i32*, i32*, i32*, i32*, i32*, i32*, i32*, i32*,       \
                       double*, double*, double*);                                             \
    void P##C_vn_diffnet(double*, i32*, i32*, i32*, i32*, i32*, i32*, i32*, i32*, double*,      \
                         double*, double*);                                                    \
    void P##C_vn_sphere_maxquad(double*, double*, i32*, i32*, i32*, i32*, double*);

extern "C" {
VANTREL_ENTRY_POINTS()
VANTREL_ENTRY_POINTS(base_)
}

namespace {

using dvec = std::vector<double>;
using ivec = std::vector<i32>;

// One routine call on fixed inputs, writing every double output into `out`.
struct version_call {
    std::function<void(dvec&)> current;
    std::function<void(dvec&)> base;
    i32 replicates;  // per call, for the time per replicate
};

struct table_case {
    ivec rm, cm;
    dvec rs, cs;
    i32 type, b;
};

table_case make_table(i32 rows, i32 cols, i32 n, i32 type, i32 b, unsigned seed) {
    std::mt19937 gen(seed);
    table_case t{ivec(rows, 0), ivec(cols, 0), dvec(rows), dvec(cols), type, b};
    for (i32 k = 0; k < n; ++k) {
        ++t.rm[gen() % rows];
    }
    // Column margins: the same total, spread unevenly.
    for (i32 k = 0; k < n; ++k) ++t.cm[(gen() % cols + gen() % cols) / 2];
    for (i32 i = 0; i < rows; ++i) t.rs[i] = i + 1;
    for (i32 j = 0; j < cols; ++j) t.cs[j] = j * j + 1;
    return t;
}

version_call rc_call(table_case t) {
    auto run = [t](auto fn, dvec& out) mutable {
        i32 r = static_cast<i32>(t.rm.size()), c = static_cast<i32>(t.cm.size()), seed = 7;
        out.assign(t.b, -1.0);
        fn(t.rm.data(), t.cm.data(), &r, &c, &t.b, &t.type, t.rs.data(), t.cs.data(), &seed,
           out.data());
    };
    return {[run](dvec& o) mutable { run(C_vn_rc_null, o); },
            [run](dvec& o) mutable { run(base_C_vn_rc_null, o); }, t.b};
}

version_call diffnet_call(i32 n, i32 p, i32 g, i32 b, i32 clusters) {
    std::mt19937 gen(11);
    std::normal_distribution<double> norm;
    dvec x(static_cast<std::size_t>(n) * p);
    for (double& v : x) v = norm(gen);
    ivec labels(n), ids(n);
    for (i32 i = 0; i < n; ++i) {
        ids[i] = clusters > 0 ? i % clusters : 0;
        labels[i] = clusters > 0 ? ids[i] % g : i % g;
        if (labels[i] == 1) x[i + n] = x[i] + 0.5 * x[i + n];
    }
    const i32 e = p * (p - 1) / 2;
    auto run = [=](auto fn, dvec& out) mutable {
        out.assign(12 + 2 * e, -1.0);
        i32 seed = 5, nc = clusters;
        fn(x.data(), &n, &p, &g, labels.data(), ids.data(), &nc, &b, &seed, out.data(),
           out.data() + 12, out.data() + 12 + e);
    };
    return {[run](dvec& o) mutable { run(C_vn_diffnet, o); },
            [run](dvec& o) mutable { run(base_C_vn_diffnet, o); }, b};
}

version_call sphere_call(i32 n, i32 k, i32 b) {
    std::mt19937 gen(3);
    std::normal_distribution<double> norm;
    dvec transform(static_cast<std::size_t>(n) * n), forms(static_cast<std::size_t>(k) * n * n);
    for (double& v : transform) v = norm(gen);
    for (i32 f = 0; f < k; ++f) {
        dvec m(static_cast<std::size_t>(n) * n);
        for (double& v : m) v = norm(gen);
        for (i32 a = 0; a < n; ++a) {
            for (i32 c = 0; c < n; ++c) {
                double s = 0.0;
                for (i32 t = 0; t < n; ++t) s += m[t * n + a] * m[t * n + c];
                forms[static_cast<std::size_t>(f) * n * n + a * n + c] = s / n;
            }
        }
    }
    auto run = [=](auto fn, dvec& out) mutable {
        out.assign(b, -1.0);
        i32 seed = 17;
        fn(transform.data(), forms.data(), &n, &k, &b, &seed, out.data());
    };
    return {[run](dvec& o) mutable { run(C_vn_sphere_maxquad, o); },
            [run](dvec& o) mutable { run(base_C_vn_sphere_maxquad, o); }, b};
}

version_call multi_call(i32 n, i32 k, i32 g, i32 b) {
    std::mt19937 gen(9);
    ivec codes(static_cast<std::size_t>(n) * k), labels(n), levels(k), ids(n, 0);
    for (i32 v = 0; v < k; ++v) levels[v] = 2 + v % 4;
    for (i32 i = 0; i < n; ++i) labels[i] = static_cast<i32>(gen() % g);
    for (i32 v = 0; v < k; ++v) {
        for (i32 i = 0; i < n; ++i) codes[static_cast<std::size_t>(v) * n + i] = gen() % levels[v];
    }
    auto run = [=](auto fn, dvec& out) mutable {
        out.assign(12 + 2 * k, -1.0);
        i32 seed = 3, nc = 0, ordinal = 0;
        fn(codes.data(), &n, &k, &g, labels.data(), levels.data(), ids.data(), &nc, &ordinal, &b,
           &seed, out.data(), out.data() + 12, out.data() + 12 + k);
    };
    return {[run](dvec& o) mutable { run(C_vn_multi, o); },
            [run](dvec& o) mutable { run(base_C_vn_multi, o); }, b};
}

std::map<std::string, version_call>& cases() {
    static std::map<std::string, version_call> all = {
        {"table 2x2 N=100 pearson", rc_call(make_table(2, 2, 100, 2, 20000, 1))},
        {"table 2x2 N=100 lbl", rc_call(make_table(2, 2, 100, 0, 20000, 1))},
        {"table 4x5 N=1000 pearson", rc_call(make_table(4, 5, 1000, 2, 4000, 2))},
        {"table 10x10 N=100000 pearson", rc_call(make_table(10, 10, 100000, 2, 64, 3))},
        {"table 10x10 N=1000000 lbl", rc_call(make_table(10, 10, 1000000, 0, 64, 4))},
        {"network N=300 P=100 G=3", diffnet_call(300, 100, 3, 64, 0)},
        {"network N=200 P=40 G=4 clusters", diffnet_call(200, 40, 4, 64, 50)},
        {"sphere n=20 K=10", sphere_call(20, 10, 20000)},
        {"sphere n=7 K=3", sphere_call(7, 3, 50000)},
        {"multi N=1000 K=10 G=3", multi_call(1000, 10, 3, 500)},
    };
    return all;
}

bool bits_equal(const dvec& a, const dvec& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

void BM_routine(benchmark::State& state, std::string name, bool base) {
    version_call& c = cases().at(name);
    omp_set_num_threads(static_cast<int>(state.range(0)));
    dvec out;
    for (auto _ : state) {
        (base ? c.base : c.current)(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_rep"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * c.replicates,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Shuffles of n items: the plain mc_shuffle, the table's, and the floor.
enum class shuffle_kind { plain, table, floor };

void BM_shuffle(benchmark::State& state, shuffle_kind kind) {
    const i32 n = static_cast<i32>(state.range(0));
    ivec items(n);
    for (i32 i = 0; i < n; ++i) items[i] = i;
    mc_bounds_owned bounds(n);
    mc_stream s = mc_stream_init(1, 0);
    for (auto _ : state) {
        switch (kind) {
            case shuffle_kind::plain: mc_shuffle(items.data(), n, s); break;
            case shuffle_kind::table: mc_shuffle_bounded(items.data(), n, s, &bounds.bounds); break;
            case shuffle_kind::floor:
                for (i32 i = n; i >= 2; --i) {
                    const std::uint64_t bound = static_cast<std::uint64_t>(i);
                    const i32 j = static_cast<i32>(mc_mulhi(mc_next(s), bound));
                    const i32 t = items[i - 1];
                    items[i - 1] = items[j];
                    items[j] = t;
                }
                break;
        }
        benchmark::DoNotOptimize(items.data());
    }
    state.counters["ns_per_draw"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * (n - 1),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Keeps the median of every benchmark's repetitions, in elapsed time and in
// the CPU time of the calling thread (all of the work on one thread, and
// less disturbed by other processes than elapsed time).
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> median, median_cpu;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                const std::string key = r.run_name.function_name + "/" + r.run_name.args;
                median[key] = r.GetAdjustedRealTime();
                median_cpu[key] = r.GetAdjustedCPUTime();
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::printf("Same bits, current versus base, on 1 and 2 threads:\n");
    bool all_same = true;
    for (auto& [name, c] : cases()) {
        dvec base1, cur1, cur2;
        omp_set_num_threads(1);
        c.base(base1);
        c.current(cur1);
        omp_set_num_threads(2);
        c.current(cur2);
        const bool same = bits_equal(base1, cur1) && bits_equal(cur1, cur2);
        all_same = all_same && same;
        std::printf("  %-34s %s\n", name.c_str(), same ? "identical" : "DIFFERENT");
    }

    for (auto& entry : cases()) {
        const std::string& name = entry.first;
        for (int threads : {1, 2}) {
            for (bool base : {true, false}) {
                benchmark::RegisterBenchmark(
                    (std::string(base ? "base/" : "current/") + name).c_str(),
                    [name, base](benchmark::State& st) { BM_routine(st, name, base); })
                    ->Arg(threads)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.3)
                    ->Repetitions(3)
                    ->ReportAggregatesOnly(true);
            }
        }
    }
    const char* kinds[] = {"plain", "table", "floor"};
    for (int k = 0; k < 3; ++k) {
        benchmark::RegisterBenchmark((std::string("shuffle/") + kinds[k]).c_str(),
                                     [k](benchmark::State& st) {
                                         BM_shuffle(st, static_cast<shuffle_kind>(k));
                                     })
            ->Arg(100)->Arg(1000)->Arg(100000)->Arg(1000000)
            ->MinTime(0.2)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    }
    omp_set_num_threads(1);
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto med = [&](const std::string& key, bool cpu) {
        const auto& m = cpu ? reporter.median_cpu : reporter.median;
        auto it = m.find(key);
        return it == m.end() ? NAN : it->second;
    };
    std::printf("\nRatios of medians (speed-up = base time / current time; one thread in CPU\n"
                "time and elapsed time, two threads and 1 -> 2 in elapsed time):\n");
    std::printf("  %-34s %9s %9s %10s %10s %10s\n", "case", "1t cpu", "1t elapsed", "2 threads",
                "cur 1->2", "base 1->2");
    for (auto& entry : cases()) {
        const std::string& name = entry.first;
        const std::string b1 = "base/" + name + "/1", c1 = "current/" + name + "/1";
        const std::string b2 = "base/" + name + "/2", c2 = "current/" + name + "/2";
        std::printf("  %-34s %9.2f %9.2f %10.2f %10.2f %10.2f\n", name.c_str(),
                    med(b1, true) / med(c1, true), med(b1, false) / med(c1, false),
                    med(b2, false) / med(c2, false), med(c1, false) / med(c2, false),
                    med(b1, false) / med(b2, false));
    }
    std::printf("\nShuffle, CPU time / floor (no remainder):\n");
    for (int n : {100, 1000, 100000, 1000000}) {
        const std::string suffix = "/" + std::to_string(n);
        const double fl = med("shuffle/floor" + suffix, true);
        std::printf("  n = %-8d plain %5.2f   table %5.2f\n", n,
                    med("shuffle/plain" + suffix, true) / fl,
                    med("shuffle/table" + suffix, true) / fl);
    }
    std::printf("\nAll cases give identical bits: %s\n", all_same ? "yes" : "NO");
    return all_same ? 0 : 1;
}
