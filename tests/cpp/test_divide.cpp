// Bounded draws by division by invariant integers: the remainder against the
// hardware one, the draws and shuffles against mc_below and mc_shuffle.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "alloc_seam.h"
#include "diffnet/diffnet.h"
#include "mc/divide.h"
#include "mc/mc.h"
#include "multi/multi.h"
#include "rc/rc.h"
#include "reference.h"

namespace {

std::uint64_t remainder_of(std::uint64_t z, std::uint32_t d) {
    return mc_remainder(z, d, mc_divide_magic(d), mc_ceil_log2(d) - 1);
}

// Inverse of an odd multiplier modulo 2^64 (Newton's iteration).
std::uint64_t odd_inverse(std::uint64_t a) {
    std::uint64_t x = a;
    for (int k = 0; k < 6; ++k) x *= 2 - a * x;
    return x;
}

std::uint64_t unshift_xor(std::uint64_t z, int shift) {
    std::uint64_t x = z;
    for (int k = 0; k < 64 / shift + 1; ++k) x = z ^ (x >> shift);
    return x;
}

// The state whose next mc_next output is `output`: SplitMix64's mixing is a
// bijection, undone step by step. Lets a test force draws below a threshold.
mc_stream stream_before(std::uint64_t output) {
    std::uint64_t z = unshift_xor(output, 31);
    z *= odd_inverse(0x94d049bb133111ebULL);
    z = unshift_xor(z, 27);
    z *= odd_inverse(0xbf58476d1ce4e5b9ULL);
    z = unshift_xor(z, 30);
    return mc_stream{z - mc_gamma};
}

}  // namespace

TEST(Divide, MultiplierIsExactForEveryTableDivisor) {
    // Every divisor a table can hold, and random ones up to 2^31 - 1, against
    // the multiplier computed by a 128-bit division.
    auto exact = [](std::uint64_t d) {
        const int l = mc_ceil_log2(static_cast<std::uint32_t>(d));
        const unsigned __int128 num = static_cast<unsigned __int128>((1ULL << l) - d) << 64;
        return static_cast<std::uint64_t>(num / d) + 1u;
    };
    for (std::uint32_t d = 2; d <= static_cast<std::uint32_t>(mc_bounds_limit); ++d) {
        ASSERT_EQ(mc_divide_magic(d), exact(d)) << d;
    }
    std::mt19937_64 gen(99);
    for (int k = 0; k < 200000; ++k) {
        const std::uint32_t d = 2u + static_cast<std::uint32_t>(gen() % 2147483646u);
        ASSERT_EQ(mc_divide_magic(d), exact(d)) << d;
    }
    for (std::uint32_t d : {2147483647u, 2147483646u, 1073741825u, 1073741823u}) {
        ASSERT_EQ(mc_divide_magic(d), exact(d)) << d;
    }
}

TEST(Divide, MatchesRemainderForEverySmallDivisor) {
    // Every divisor below 2^11 against every dividend below 2^15, and the
    // dividends that end the 64-bit range, where the multiplier's rounding
    // error is largest.
    for (std::uint32_t d = 2; d < 2048; ++d) {
        const std::uint64_t magic = mc_divide_magic(d);
        const int shift = mc_ceil_log2(d) - 1;
        for (std::uint64_t z = 0; z < 32768; ++z) {
            ASSERT_EQ(mc_remainder(z, d, magic, shift), z % d) << d << " " << z;
        }
        for (std::uint64_t k = 0; k < 4096; ++k) {
            const std::uint64_t z = ~std::uint64_t{0} - k;
            ASSERT_EQ(mc_remainder(z, d, magic, shift), z % d) << d << " " << z;
        }
    }
}

TEST(Divide, MatchesRemainderForAdversarialDivisorsAndDividends) {
    std::vector<std::uint32_t> divisors = {2147483647u, 2147483646u, 1073741825u, 1073741823u,
                                           715827883u,  641u,        6700417u,    3u,
                                           5u,          7u,          1000003u,    99991u};
    for (int l = 2; l < 31; ++l) {
        const std::uint32_t p = 1u << l;
        divisors.insert(divisors.end(), {p - 1u, p, p + 1u});
    }
    std::mt19937_64 gen(2024);
    for (int k = 0; k < 2000; ++k) {
        divisors.push_back(2u + static_cast<std::uint32_t>(gen() % 2147483646u));
    }
    const std::uint64_t top = ~std::uint64_t{0};
    for (std::uint32_t d : divisors) {
        const std::uint64_t last_multiple = top - top % d;
        std::vector<std::uint64_t> z = {0, 1, d - 1u, d, d + 1u, top, top - 1, last_multiple,
                                        last_multiple - 1, last_multiple - d,
                                        last_multiple - d + 1, last_multiple - d - 1,
                                        std::uint64_t{1} << 63, (std::uint64_t{1} << 63) - 1};
        for (int k = 0; k < 200; ++k) {
            const std::uint64_t q = gen() % (top / d + 1);
            z.insert(z.end(), {q * d, q * d + d - 1, q * d - 1, gen()});
        }
        for (std::uint64_t v : z) ASSERT_EQ(remainder_of(v, d), v % d) << d << " " << v;
    }
}

TEST(Divide, BoundedDrawRejectsExactlyAsBelow) {
    // Draws forced below the threshold 2^64 mod bound must be rejected, and
    // those at or above it (yet below the bound) accepted, as by mc_below.
    for (std::uint64_t bound : {3ULL, 6ULL, 10ULL, 1000003ULL, 2147483647ULL}) {
        const std::uint64_t threshold = (0 - bound) % bound;
        for (std::uint64_t first : {std::uint64_t{0}, threshold - 1, threshold, bound - 1,
                                    bound, ~std::uint64_t{0}}) {
            mc_stream fast = stream_before(first);
            mc_stream plain = fast;
            const std::uint32_t d = static_cast<std::uint32_t>(bound);
            const std::uint64_t got =
                mc_below_magic(fast, bound, mc_divide_magic(d), mc_ceil_log2(d) - 1);
            EXPECT_EQ(got, mc_below(plain, bound)) << bound << " " << first;
            EXPECT_EQ(fast.state, plain.state) << bound << " " << first;
            const bool rejected = first < threshold;
            EXPECT_EQ(fast.state, stream_before(first).state + (rejected ? 2 : 1) * mc_gamma);
        }
    }
}

TEST(Divide, ShuffleEqualsPlainShuffleWithAndWithoutTable) {
    mc_bounds_owned table(5000);
    ASSERT_NE(table.bounds.magic, nullptr);
    const mc_bounds empty{nullptr, 0};
    // Lengths at and around powers of two, where the shift changes, and a
    // table longer than the shuffle; a table too short for the shuffle and
    // no table at all fall back to the hardware remainder.
    for (std::int32_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 33, 100, 1023, 1024, 1025, 4999,
                           5000}) {
        mc_bounds_owned exact(n);
        const mc_bounds* tables[] = {&table.bounds, &exact.bounds, &empty, nullptr};
        for (const mc_bounds* b : tables) {
            for (std::int32_t rep = 0; rep < 5; ++rep) {
                std::vector<std::int32_t> want(n), got(n);
                for (std::int32_t i = 0; i < n; ++i) want[i] = got[i] = i * 7 + 1;
                mc_stream s_want = mc_stream_init(11, rep), s_got = s_want;
                mc_shuffle(want.data(), n, s_want);
                mc_shuffle_bounded(got.data(), n, s_got, b);
                ASSERT_EQ(got, want) << n << " " << rep;
                ASSERT_EQ(s_got.state, s_want.state);
            }
        }
    }
    mc_bounds_owned short_table(100);
    std::vector<std::int32_t> want(300), got(300);
    for (std::int32_t i = 0; i < 300; ++i) want[i] = got[i] = i;
    mc_stream s_want = mc_stream_init(3, 3), s_got = s_want;
    mc_shuffle(want.data(), 300, s_want);
    mc_shuffle_bounded(got.data(), 300, s_got, &short_table.bounds);
    EXPECT_EQ(got, want);
}

TEST(Divide, TableIsEmptyWhereItCannotHelp) {
    for (std::int32_t n : {-5, 0, 1, mc_bounds_limit + 1}) {
        mc_bounds_owned b(n);
        EXPECT_EQ(b.bounds.magic, nullptr) << n;
    }
    mc_bounds_owned two(2);
    ASSERT_NE(two.bounds.magic, nullptr);
    EXPECT_EQ(two.bounds.magic[2], 1u);
}

// Enough replicates for the routines to build a table of bounds.
constexpr std::int32_t table_replicates = mc_bounds_min_shuffles + 6;

TEST(Divide, NullSamplesWithTableMatchThePlainShuffle) {
    // Short and long shuffles (the long one crosses many power-of-two
    // segments), and one longer than any table, which takes the hardware
    // remainder.
    struct shape {
        ivec rm, cm;
        std::int32_t b;
    };
    const std::int32_t huge = mc_bounds_limit + 3;
    const shape shapes[] = {{{2, 2}, {1, 3}, table_replicates},
                            {{30, 20, 50}, {60, 40}, table_replicates},
                            {{300, 700}, {100, 250, 650}, table_replicates},
                            {{23334, 46667}, {10000, 35000, 25001}, table_replicates},
                            {{huge / 3, huge - huge / 3}, {huge / 2, huge - huge / 2}, 2}};
    for (const shape& sh : shapes) {
        const std::int32_t rows = static_cast<std::int32_t>(sh.rm.size());
        const std::int32_t cols = static_cast<std::int32_t>(sh.cm.size());
        dvec rs(rows), cs(cols);
        for (std::int32_t i = 0; i < rows; ++i) rs[i] = 0.5 + i;
        for (std::int32_t j = 0; j < cols; ++j) cs[j] = 1.0 - j * j;
        for (std::int32_t code : {0, 2}) {
            ivec rm = sh.rm, cm = sh.cm;
            dvec r_scores = rs, c_scores = cs, got(sh.b, -1.0);
            std::int32_t r = rows, c = cols, b = sh.b, type = code, seed = 4 + code;
            C_vn_rc_null(rm.data(), cm.data(), &r, &c, &b, &type, r_scores.data(),
                         c_scores.data(), &seed, got.data());
            EXPECT_EQ(got, reference_null(sh.rm, sh.cm, sh.b, code, rs, cs, 4 + code))
                << rows << " x " << cols << " code " << code;
        }
    }
}

TEST(Divide, RelabellingWithTableMatchesThePlainReferences) {
    // The multi-variable and network tests, plain and by clusters, with
    // enough replicates for a table, against references that relabel with
    // the plain shuffle.
    for (std::int32_t clusters : {0, 9}) {
        const multi_input in = random_input(60, {2, 4, 3}, 3, clusters, 17u + clusters);
        const multi_output got = run_multi(in, 0, table_replicates, 8);
        const multi_output want = reference_multi(in, 0, table_replicates, 8);
        EXPECT_EQ(got.result, want.result) << clusters;
        EXPECT_EQ(got.p_var, want.p_var) << clusters;

        dataset d{dvec(), ivec(), 40, 4, 3};
        mc_stream g = mc_stream_init(5, clusters);
        for (std::int32_t k = 0; k < 40 * 4; ++k) d.x.push_back(mc_uniform(g));
        ivec ids(40, 0);
        for (std::int32_t i = 0; i < 40; ++i) {
            ids[i] = clusters > 0 ? i % clusters : 0;
            d.labels.push_back(clusters > 0 ? ids[i] % 3 : i % 3);
        }
        const network_output want_net =
            reference_network(d, ids, clusters, table_replicates, 11);
        dvec x = d.x, result(12, -7.0), q(6, -7.0), p(6, -7.0);
        ivec labels = d.labels, cluster_ids = ids;
        std::int32_t n = 40, vars = 4, groups = 3, nc = clusters, b = table_replicates, seed = 11;
        C_vn_diffnet(x.data(), &n, &vars, &groups, labels.data(), cluster_ids.data(), &nc, &b,
                     &seed, result.data(), q.data(), p.data());
        EXPECT_EQ(result, want_net.result) << clusters;
        EXPECT_EQ(p, want_net.p_edge) << clusters;
    }
}

TEST(Divide, TableIsNoCountedRequestAndARefusedScratchStillFailsTheCall) {
    // The table of bounds comes from malloc, not from the core's allocator:
    // a call that builds one makes the same requests as one that does not,
    // and refusing the thread's last scratch request (the final request on
    // one thread) still makes every double output NaN.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const multi_input in = random_input(60, {2, 4, 3}, 3, 9, 23);
    dataset d{dvec(), ivec(), 40, 4, 3};
    mc_stream g = mc_stream_init(6, 0);
    for (std::int32_t k = 0; k < 40 * 4; ++k) d.x.push_back(mc_uniform(g));
    for (std::int32_t i = 0; i < 40; ++i) d.labels.push_back(i % 3);
    struct routine {
        const char* name;
        std::function<dvec(std::int32_t)> run;  // every double output, for B replicates
    };
    const routine routines[] = {
        {"table null",
         [](std::int32_t b) {
             ivec rm = {30, 20, 50}, cm = {60, 40};
             dvec rs = {1.0, 2.0, 4.0}, cs = {0.5, -1.0}, out(b, -1.0);
             std::int32_t r = 3, c = 2, type = 2, seed = 3;
             C_vn_rc_null(rm.data(), cm.data(), &r, &c, &b, &type, rs.data(), cs.data(), &seed,
                          out.data());
             return out;
         }},
        {"multi",
         [&in](std::int32_t b) {
             const multi_output o = run_multi(in, 1, b, 8);
             dvec all = o.result;
             all.insert(all.end(), o.stat_obs.begin(), o.stat_obs.end());
             all.insert(all.end(), o.p_var.begin(), o.p_var.end());
             return all;
         }},
        {"network",
         [&d](std::int32_t b) {
             dvec x = d.x, all(12 + 6 + 6, -7.0);
             ivec labels = d.labels, ids(40, 0);
             std::int32_t n = 40, vars = 4, groups = 3, nc = 0, seed = 11;
             C_vn_diffnet(x.data(), &n, &vars, &groups, labels.data(), ids.data(), &nc, &b, &seed,
                          all.data(), all.data() + 12, all.data() + 18);
             return all;
         }},
    };
    for (const routine& r : routines) {
        long without_table = 0, with_table = 0;
        {
            AllocFailure count(0);
            r.run(3);
            without_table = count.requests();
        }
        {
            AllocFailure count(0);
            for (double v : r.run(table_replicates)) EXPECT_FALSE(std::isnan(v)) << r.name;
            with_table = count.requests();
        }
        EXPECT_EQ(with_table, without_table) << r.name;
        AllocFailure fail(with_table);
        for (double v : r.run(table_replicates)) EXPECT_TRUE(std::isnan(v)) << r.name;
        EXPECT_EQ(fail.refused(), 1) << r.name;
    }
    omp_set_num_threads(saved);
}
