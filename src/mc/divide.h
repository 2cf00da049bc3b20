// Bounded draws of the Fisher-Yates shuffle without a hardware division.
//
// A shuffle of n items draws below every bound n, n - 1, ..., 2, and every
// replicate of a call shuffles the same number of items, so the remainders
// can use division by invariant integers (Granlund and Montgomery, 1994, the
// round-up method with a 65-bit multiplier): for a divisor d >= 2 with
// l = ceil(log2 d) and m = floor(2^64 (2^l - d) / d) + 1 (the low 64 bits of
// the 65-bit multiplier 2^64 + m),
//
//     t = mulhi(m, z),   floor(z / d) = (t + ((z - t) >> 1)) >> (l - 1)
//
// for every 64-bit z. The halved difference is the correction that keeps the
// 65-bit product in range; for a power of two m = 1, t = 0 and the quotient
// is z >> l, a mask in effect. The remainder is z - floor(z / d) * d.
//
// A table holds m for every bound from 2 to the shuffle's length, 8 bytes
// each; l is the same for all bounds in (2^(l-1), 2^l], so the shuffle walks
// the bounds one power-of-two segment at a time and keeps l in a register.
// The table is built once per call and only read by the replicates. It is a
// cache: a shuffle without one takes the hardware remainder and makes the
// same draws with the same results.
#ifndef VANTREL_MC_DIVIDE_H
#define VANTREL_MC_DIVIDE_H

#include <cstdint>
#include <cstdlib>

#include "stream.h"

// Multipliers of the bounds 2 .. max_bound (entries 0 and 1 unused). An empty
// table (magic == nullptr) makes every shuffle fall back to the remainder.
struct mc_bounds {
    std::uint64_t* magic;
    std::int32_t max_bound;
};

// Longest shuffle that gets a table: 2^20 bounds take 8 MB. Beyond that the
// table's own memory traffic costs about what the remainders save, so longer
// shuffles keep the hardware remainder.
constexpr std::int32_t mc_bounds_limit = 1 << 20;

// l = ceil(log2 d) for 2 <= d < 2^31.
inline int mc_ceil_log2(std::uint32_t d) { return 32 - __builtin_clz(d - 1u); }

#ifdef __SIZEOF_INT128__
__extension__ typedef unsigned __int128 mc_uint128;  // __extension__: not ISO C++
#endif

// High 64 bits of the 128-bit product a * b.
inline std::uint64_t mc_mulhi(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    return static_cast<std::uint64_t>((static_cast<mc_uint128>(a) * b) >> 64);
#else
    const std::uint64_t a_lo = a & 0xffffffffu, a_hi = a >> 32;
    const std::uint64_t b_lo = b & 0xffffffffu, b_hi = b >> 32;
    const std::uint64_t lo_lo = a_lo * b_lo, hi_lo = a_hi * b_lo;
    const std::uint64_t lo_hi = a_lo * b_hi, hi_hi = a_hi * b_hi;
    const std::uint64_t mid = (lo_lo >> 32) + (hi_lo & 0xffffffffu) + lo_hi;
    return hi_hi + (hi_lo >> 32) + (mid >> 32);
#endif
}

// m = floor(2^64 (2^l - d) / d) + 1 for 2 <= d < 2^31. Since 2^l - d < d and
// d < 2^32, the long division takes two 32-bit digits, each one 64-bit
// division that cannot overflow.
inline std::uint64_t mc_divide_magic(std::uint32_t d) {
    const int l = mc_ceil_log2(d);
    const std::uint64_t rest = (std::uint64_t{1} << l) - d;
    const std::uint64_t hi = (rest << 32) / d;
    const std::uint64_t mid = (rest << 32) % d;
    const std::uint64_t lo = (mid << 32) / d;
    return ((hi << 32) | lo) + 1u;
}

// z mod d from the multiplier of d and shift = l - 1.
inline std::uint64_t mc_remainder(std::uint64_t z, std::uint64_t d, std::uint64_t magic,
                                  int shift) {
    const std::uint64_t t = mc_mulhi(magic, z);
    const std::uint64_t q = (t + ((z - t) >> 1)) >> shift;
    return z - q * d;
}

// The table for shuffles of up to n_items items; empty when n_items < 2,
// n_items > mc_bounds_limit or the memory is refused. Its memory comes from
// malloc directly: it is a cache, not working memory of a routine, and its
// absence changes no result. Free with mc_bounds_free.
inline mc_bounds mc_bounds_build(std::int32_t n_items) {
    mc_bounds b{nullptr, 0};
    if (n_items < 2 || n_items > mc_bounds_limit) return b;
    b.magic = static_cast<std::uint64_t*>(
        std::malloc(sizeof(std::uint64_t) * (static_cast<std::size_t>(n_items) + 1)));
    if (!b.magic) return b;
    b.magic[0] = b.magic[1] = 0;
    for (std::int32_t d = 2; d <= n_items; ++d) {
        b.magic[d] = mc_divide_magic(static_cast<std::uint32_t>(d));
    }
    b.max_bound = n_items;
    return b;
}

inline void mc_bounds_free(mc_bounds& b) {
    std::free(b.magic);
    b.magic = nullptr;
    b.max_bound = 0;
}

// Fewest shuffles for which a table pays for itself: building it costs some
// tens of nanoseconds per bound, each shuffle saves about one per bound.
constexpr std::int32_t mc_bounds_min_shuffles = 64;

// The table for n_shuffles shuffles of n_items items each (empty when there
// are too few shuffles to repay it); freed on scope exit.
// In cache lines of its own: every replicate reads it (see mc_run_replicates).
struct alignas(mc_cache_line) mc_bounds_owned {
    mc_bounds bounds;
    explicit mc_bounds_owned(std::int32_t n_items, std::int32_t n_shuffles = mc_bounds_min_shuffles)
        : bounds(mc_bounds_build(n_shuffles >= mc_bounds_min_shuffles ? n_items : 0)) {}
    ~mc_bounds_owned() { mc_bounds_free(bounds); }
    mc_bounds_owned(const mc_bounds_owned&) = delete;
    mc_bounds_owned& operator=(const mc_bounds_owned&) = delete;
};

// mc_below with the remainder from the table: the same rejection (the
// threshold 2^64 mod bound is computed, by the rare hardware remainder, only
// for a draw below the bound) and the same value.
inline std::uint64_t mc_below_magic(mc_stream& stream, std::uint64_t bound, std::uint64_t magic,
                                    int shift) {
    std::uint64_t z = mc_next(stream);
    // A draw below the bound comes about once in 2^64 / bound draws: the
    // straight path is the one without it.
    if (__builtin_expect(z < bound, 0)) {
        const std::uint64_t threshold = (0 - bound) % bound;
        while (z < threshold) z = mc_next(stream);
    }
    return mc_remainder(z, bound, magic, shift);
}

// The draws of a Fisher-Yates shuffle for the bounds from `from` down to
// `to` + 1 (bounds below 2 are never drawn): step(i, j) for each bound i in
// that order with j = mc_below(stream, i). Consecutive ranges make exactly
// the draws of one range that covers them, so a caller can give each part of
// a shuffle its own step. With a table that covers `from` the remainders come
// from it, otherwise from mc_below.
template <class Step>
inline void mc_shuffle_steps(std::int32_t from, std::int32_t to, mc_stream& stream,
                             const mc_bounds* bounds, Step&& step) {
    if (to < 1) to = 1;
    if (from <= to) return;
    if (!bounds || !bounds->magic || from > bounds->max_bound) {
        for (std::int32_t i = from; i > to; --i) {
            step(i, static_cast<std::int32_t>(mc_below(stream, static_cast<std::uint64_t>(i))));
        }
        return;
    }
    const std::uint64_t* magic = bounds->magic;
    std::int32_t i = from;
    while (i > to) {
        // i lies in (2^shift, 2^(shift+1)]: all these bounds share the shift.
        const int shift = mc_ceil_log2(static_cast<std::uint32_t>(i)) - 1;
        const std::int32_t power = std::int32_t{1} << shift;
        const std::int32_t segment_end = power > to ? power : to;
        for (; i > segment_end; --i) {
            const std::uint64_t j =
                mc_below_magic(stream, static_cast<std::uint64_t>(i), magic[i], shift);
            step(i, static_cast<std::int32_t>(j));
        }
    }
}

// mc_shuffle with the table's remainders; the same permutation and the same
// stream afterwards.
template <class T>
inline void mc_shuffle_bounded(T* items, std::int32_t n_items, mc_stream& stream,
                               const mc_bounds* bounds) {
    mc_shuffle_steps(n_items, 1, stream, bounds, [items](std::int32_t i, std::int32_t j) {
        const T tmp = items[i - 1];
        items[i - 1] = items[j];
        items[j] = tmp;
    });
}

#endif
