/*
 * Counts every allocation request in shared atomic counters and refuses those whose count falls in
 * the window the AllocFailure constructor sets; the destructor closes the window, and requests()
 * and refused() read the counters.
 */
#include "alloc_seam.h"

#include <atomic>

namespace {
std::atomic<long> seen{0};
std::atomic<long> refused_count{0};
std::atomic<long> fail_first{0};
std::atomic<long> fail_last{-1};
}  // namespace

bool mc_alloc_permitted() {
    const long n = ++seen;
    if (n >= fail_first.load() && n <= fail_last.load()) {
        ++refused_count;
        return false;
    }
    return true;
}

AllocFailure::AllocFailure(long first, long count) {
    seen = 0;
    refused_count = 0;
    fail_first = first;
    // first = 0 leaves fail_last at -1, so no count falls in the window; first 3 with count 2
    // refuses requests 3 and 4.
    fail_last = first > 0 ? first + count - 1 : -1;
}

AllocFailure::~AllocFailure() {
    fail_first = 0;
    fail_last = -1;
}

long AllocFailure::requests() const { return seen.load(); }
long AllocFailure::refused() const { return refused_count.load(); }
