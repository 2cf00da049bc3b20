// Working memory of the compiled core: every array comes from malloc or
// calloc through mc_alloc and mc_alloc_zeroed and is released before the
// routine that took it returns.
#ifndef VANTREL_MC_ALLOC_H
#define VANTREL_MC_ALLOC_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__FAST_MATH__)
#error "vantrel must not be compiled with -ffast-math: its results are defined bit for bit"
#endif

// A request for zero elements succeeds (it never returns NULL for that
// reason, so that empty inputs need no special case); a negative count, or one
// whose byte size overflows, is refused with NULL. The unit-test build defines
// VANTREL_ALLOC_SEAM and supplies mc_alloc_permitted() so that a chosen
// allocation can be refused.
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
    // Takes a new array, freeing the one held; true when p is not NULL.
    bool reset(T* p) {
        std::free(ptr);
        ptr = p;
        return ptr != nullptr;
    }
};

#endif
