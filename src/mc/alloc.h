// Working memory of the compiled core: every array comes from malloc through
// mc_alloc and mc_alloc_zeroed and is released by mc_free (mc_owned) before
// the routine that took it returns.
#ifndef VANTREL_MC_ALLOC_H
#define VANTREL_MC_ALLOC_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "contract.h"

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

// Every array starts on a cache line of its own and fills its last line:
// arrays that one thread writes for every replicate (its scratch) never share
// a line with arrays that other threads read, which would move the line
// between cores on every write. The block from malloc holds the array, the
// padding and, just before the array, the block's own address for mc_free.
constexpr std::size_t mc_cache_line = 64;

inline void* mc_lines_alloc(std::size_t bytes) {
    const std::size_t lines = bytes / mc_cache_line + (bytes % mc_cache_line != 0) + 2;
    if (lines > SIZE_MAX / mc_cache_line) return nullptr;
    void* block = std::malloc(lines * mc_cache_line);
    if (!block) return nullptr;
    const std::uintptr_t after_address = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
    const std::uintptr_t start =
        (after_address + mc_cache_line - 1) / mc_cache_line * mc_cache_line;
    void** array = reinterpret_cast<void**>(start);
    array[-1] = block;
    return array;
}

// Frees an array from mc_alloc or mc_alloc_zeroed (NULL is ignored).
inline void mc_free(void* array) {
    if (array) std::free(static_cast<void**>(array)[-1]);
}

template <class T>
T* mc_alloc(std::int64_t count) {
    if (count < 0 || static_cast<std::uint64_t>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    if (!mc_alloc_permitted()) return nullptr;
    return static_cast<T*>(mc_lines_alloc(static_cast<std::size_t>(count) * sizeof(T)));
}

template <class T>
T* mc_alloc_zeroed(std::int64_t count) {
    if (count < 0 || static_cast<std::uint64_t>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    if (!mc_alloc_permitted()) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
    void* array = mc_lines_alloc(bytes);
    if (array) std::memset(array, 0, bytes);
    return static_cast<T*>(array);
}

// Owns one array from mc_alloc / mc_alloc_zeroed and frees it on scope exit.
template <class T>
struct mc_owned {
    T* ptr;
    explicit mc_owned(T* p = nullptr) : ptr(p) {}
    ~mc_owned() { mc_free(ptr); }
    mc_owned(const mc_owned&) = delete;
    mc_owned& operator=(const mc_owned&) = delete;
    explicit operator bool() const { return ptr != nullptr; }
    T& operator[](std::int64_t i) const { return ptr[i]; }
    // Takes a new array, freeing the one held; true when p is not NULL.
    bool reset(T* p) {
        mc_free(ptr);
        ptr = p;
        return ptr != nullptr;
    }
};

#endif
