// The replicate routines of this tree against those of the base commit, in
// one program: first a check that both give the same bits on every case,
// then paired rounds that time both versions on 1 and 2 threads and report
// the median of the per-round ratios base / current. Also the shuffle with
// the table of bounds against the plain shuffle and against its floor, a
// shuffle whose positions come from one multiplication and no remainder.
// The machine's load changes from one second to the next; ratios taken
// within a round, with the order alternating between rounds, see both
// versions under the same load.
//
//   build/bench/bench_versions [rounds]   (default 15)
//
//   OMP_NUM_THREADS is ignored: each case sets its own thread count.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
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

using clock_type = std::chrono::steady_clock;

// Elapsed seconds and CPU seconds of the calling thread for one call of f
// (all of a one-thread call's work; the process's CPU time would also count
// the spinning of OpenMP workers left idle by a previous two-thread call).
template <class F>
std::pair<double, double> timed(F&& f) {
    timespec c0, c1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    const auto t0 = clock_type::now();
    f();
    const auto t1 = clock_type::now();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    return {std::chrono::duration<double>(t1 - t0).count(),
            (c1.tv_sec - c0.tv_sec) + 1e-9 * (c1.tv_nsec - c0.tv_nsec)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// "median [lower quartile, upper quartile]" of v.
std::string spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    char text[64];
    std::snprintf(text, sizeof text, "%5.2f [%4.2f,%4.2f]", median(v), v[n / 4], v[(3 * n) / 4]);
    return text;
}

// Shuffles of n items: the plain mc_shuffle, the table's, and the floor.
enum class shuffle_kind { plain, table, floor };

void shuffle_once(shuffle_kind kind, ivec& items, mc_stream& s, const mc_bounds* bounds) {
    const i32 n = static_cast<i32>(items.size());
    switch (kind) {
        case shuffle_kind::plain: mc_shuffle(items.data(), n, s); break;
        case shuffle_kind::table: mc_shuffle_bounded(items.data(), n, s, bounds); break;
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
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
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

    // Paired rounds: each round times base and current on one thread and on
    // two, one call each, in an order that alternates between rounds, so that
    // both versions meet the same machine load; a ratio is taken within each
    // round and the median over rounds is reported with its quartiles.
    std::printf("\nPer-round ratios, median [quartiles] over %d rounds (speed-up = base time /\n"
                "current time, one thread in elapsed and CPU time, two threads elapsed;\n"
                "1 -> 2 = time on one thread / time on two):\n", rounds);
    std::printf("  %-34s %9s %20s %20s %20s %20s %9s\n", "case", "us/rep", "speed-up 1t",
                "1t cpu", "speed-up 2t", "current 1->2", "base 1->2");
    for (auto& [name, c] : cases()) {
        std::vector<double> up1, up1_cpu, up2, cur12, base12, per_rep;
        dvec out;
        for (int r = 0; r < rounds; ++r) {
            std::pair<double, double> t[4];  // base 1t, current 1t, base 2t, current 2t
            for (int k = 0; k < 4; ++k) {
                const int slot = r % 2 ? 3 - k : k;
                omp_set_num_threads(slot < 2 ? 1 : 2);
                t[slot] = timed([&] { (slot % 2 ? c.current : c.base)(out); });
            }
            up1.push_back(t[0].first / t[1].first);
            up1_cpu.push_back(t[0].second / t[1].second);
            up2.push_back(t[2].first / t[3].first);
            cur12.push_back(t[1].first / t[3].first);
            base12.push_back(t[0].first / t[2].first);
            per_rep.push_back(1e6 * t[1].first / c.replicates);
        }
        std::printf("  %-34s %9.2f %20s %20s %20s %20s %9.2f\n", name.c_str(), median(per_rep),
                    spread(up1).c_str(), spread(up1_cpu).c_str(), spread(up2).c_str(),
                    spread(cur12).c_str(), median(base12));
    }

    omp_set_num_threads(1);
    std::printf("\nShuffle of n int32 items, time / floor (no remainder), median [quartiles]\n"
                "over %d rounds in CPU time:\n", rounds);
    for (i32 n : {100, 1000, 100000, 1000000}) {
        ivec items(n);
        for (i32 i = 0; i < n; ++i) items[i] = i;
        const mc_bounds_owned bounds(n);
        mc_stream s = mc_stream_init(1, 0);
        const int shuffles = std::max(1, 4000000 / n);
        std::vector<double> plain, table, floor_ns;
        for (int r = 0; r < rounds; ++r) {
            double t[3];
            for (int k = 0; k < 3; ++k) {
                const int kind = r % 2 ? 2 - k : k;
                t[kind] = timed([&] {
                    for (int x = 0; x < shuffles; ++x) {
                        shuffle_once(static_cast<shuffle_kind>(kind), items, s, &bounds.bounds);
                    }
                }).second;
            }
            plain.push_back(t[0] / t[2]);
            table.push_back(t[1] / t[2]);
            floor_ns.push_back(1e9 * t[2] / (static_cast<double>(shuffles) * (n - 1)));
        }
        std::printf("  n = %-8d floor %5.2f ns/draw   plain %s   table %s\n", n, median(floor_ns),
                    spread(plain).c_str(), spread(table).c_str());
    }
    std::printf("\nAll cases give identical bits: %s\n", all_same ? "yes" : "NO");
    return all_same ? 0 : 1;
}
