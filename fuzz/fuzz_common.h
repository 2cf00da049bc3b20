// Shared pieces of the fuzz harnesses: argument buffers built from the
// fuzzer's bytes, and output buffers fenced by guard values so that a write
// outside an output array is caught even where AddressSanitizer cannot see it.
#ifndef VANTREL_FUZZ_COMMON_H
#define VANTREL_FUZZ_COMMON_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace fuzz {

constexpr int guard_len = 8;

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

inline std::vector<double> doubles(FuzzedDataProvider& in, std::int64_t n) {
    std::vector<double> v(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (double& x : v) x = any_double(in);
    return v;
}

inline std::vector<std::int32_t> ints(FuzzedDataProvider& in, std::int64_t n, std::int32_t lo,
                                      std::int32_t hi) {
    std::vector<std::int32_t> v(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (std::int32_t& x : v) x = in.ConsumeIntegralInRange<std::int32_t>(lo, hi);
    return v;
}

// Data pointer that stays valid for an empty vector, as R hands over for a
// vector of length zero.
template <class T>
T* ptr(std::vector<T>& v) {
    static T empty_slot[1];
    return v.empty() ? empty_slot : v.data();
}

// An output array of n doubles with guard_len guard values on each side.
class Guarded {
public:
    explicit Guarded(std::int64_t n) : n_(n > 0 ? n : 0), buf_(n_ + 2 * guard_len) {
        for (std::size_t i = 0; i < buf_.size(); ++i) buf_[i] = fence(i);
    }
    double* data() { return buf_.data() + guard_len; }
    // Aborts when a guard value changed: the routine wrote outside the array.
    void check() const {
        for (int i = 0; i < guard_len; ++i) {
            if (!same(buf_[i], fence(i)) || !same(buf_[n_ + guard_len + i], fence(n_ + guard_len + i)))
                std::abort();
        }
    }

private:
    static double fence(std::size_t i) { return -987654.25 - static_cast<double>(i); }
    static bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    std::int64_t n_;
    std::vector<double> buf_;
};

}  // namespace fuzz

#endif
