// Bounded draws and shuffles: the package's mc_below, which computes the
// rejection threshold only for draws below the bound, against the form that
// computes it for every draw. Both give the same values (see the unit tests).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "mc/mc.h"

namespace {

std::uint64_t below_threshold_first(mc_stream& s, std::uint64_t bound) {
    const std::uint64_t threshold = (0 - bound) % bound;
    std::uint64_t z;
    do {
        z = mc_next(s);
    } while (z < threshold);
    return z % bound;
}

void shuffle_threshold_first(std::int32_t* items, std::int32_t n, mc_stream& s) {
    for (std::int32_t i = n; i >= 2; --i) {
        std::int32_t j = static_cast<std::int32_t>(below_threshold_first(s, static_cast<std::uint64_t>(i)));
        std::int32_t t = items[i - 1];
        items[i - 1] = items[j];
        items[j] = t;
    }
}

void BM_shuffle_package(benchmark::State& state) {
    std::vector<std::int32_t> items(state.range(0));
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<std::int32_t>(i);
    mc_stream s = mc_stream_init(1, 0);
    for (auto _ : state) {
        mc_shuffle(items.data(), static_cast<std::int32_t>(items.size()), s);
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_shuffle_threshold_first(benchmark::State& state) {
    std::vector<std::int32_t> items(state.range(0));
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<std::int32_t>(i);
    mc_stream s = mc_stream_init(1, 0);
    for (auto _ : state) {
        shuffle_threshold_first(items.data(), static_cast<std::int32_t>(items.size()), s);
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_shuffle_package)->Arg(100)->Arg(100000);
BENCHMARK(BM_shuffle_threshold_first)->Arg(100)->Arg(100000);
