// Replicate random streams: one SplitMix64 generator per replicate, seeded
// from the caller's seed and the replicate's index alone, so that every
// result is the same whatever the number of threads. Bounded draws, uniform
// doubles, normal deviates and the Fisher-Yates shuffle are built on it.
#ifndef VANTREL_MC_STREAM_H
#define VANTREL_MC_STREAM_H

#include <cmath>
#include <cstdint>

#include "alloc.h"

struct mc_stream {
    std::uint64_t state;
};

// SplitMix64 (Steele, Lea and Flood, "Fast splittable pseudorandom number
// generators", 2014): the state advances by this odd "golden gamma",
// 2^64 / golden ratio rounded to an odd number, so that it visits every 64-bit
// value once per period.
constexpr std::uint64_t mc_gamma = 0x9e3779b97f4a7c15ULL;
// Offset added to every seeded state, 2 * mc_gamma modulo 2^64. It is part of
// the stream's definition, which the tests pin bit for bit: with seed 0 it
// puts replicate r at step r + 3 of the SplitMix64 sequence started from 0.
constexpr std::uint64_t mc_seed_offset = 0x3c6ef372fe94f82aULL;

// The seed is sign-extended to 64 bits (-1 becomes all ones); r + 1 is formed
// in 64 bits, so every replicate index gives a distinct multiple of mc_gamma.
inline mc_stream mc_stream_init(std::int32_t seed, std::int32_t replicate) {
    std::uint64_t s = static_cast<std::uint64_t>(static_cast<std::int64_t>(seed));
    std::uint64_t r1 = static_cast<std::uint64_t>(static_cast<std::int64_t>(replicate)) + 1u;
    return mc_stream{((r1 * mc_gamma) ^ s) + mc_seed_offset};
}

// One SplitMix64 output. The shifts and multipliers are SplitMix64's output
// mix (Stafford's "Mix13" variant of the MurmurHash3 finaliser).
inline std::uint64_t mc_next(mc_stream& stream) {
    stream.state += mc_gamma;
    std::uint64_t z = stream.state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Unbiased integer in [0, bound) by rejection of outputs below 2^64 mod bound,
// which leaves a whole number of copies of [0, bound) to reduce modulo bound.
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

// Double in [0, 1): the top 53 bits (a double's significand) times 2^-53,
// both exact, so the result can be exactly 0 but never 1.
inline double mc_uniform(mc_stream& stream) {
    return static_cast<double>(mc_next(stream) >> 11) * 0x1.0p-53;
}

// 2 pi rounded to double.
constexpr double mc_two_pi = 6.283185307179586;

// Standard normal deviate by the cosine branch of the Box-Muller transform:
// u1 is redrawn while it is exactly 0 (log 0 is not finite), u2 is taken as
// it comes. Advances the stream by two draws, plus one for every redrawn u1.
// The magnitude never exceeds sqrt(-2 log 2^-53) = 8.571674348652905.
inline double mc_normal(mc_stream& stream) {
    double u1 = mc_uniform(stream);
    while (u1 <= 0.0) u1 = mc_uniform(stream);
    const double u2 = mc_uniform(stream);
    const double s = std::sqrt(std::log(u1) * -2.0);
    return std::cos(u2 * mc_two_pi) * s;
}

// Fisher-Yates shuffle (Durstenfeld's in-place form), drawing for the
// positions from the last down to the second; n_items <= 1 draws nothing.
inline void mc_shuffle(std::int32_t* items, std::int32_t n_items, mc_stream& stream) {
    for (std::int32_t i = n_items; i >= 2; --i) {
        std::int32_t j = static_cast<std::int32_t>(mc_below(stream, static_cast<std::uint64_t>(i)));
        std::int32_t tmp = items[i - 1];
        items[i - 1] = items[j];
        items[j] = tmp;
    }
}

#endif
