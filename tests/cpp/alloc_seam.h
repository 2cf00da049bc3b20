// Test seam: refuses chosen allocations of the compiled core.
#ifndef VANTREL_TEST_ALLOC_SEAM_H
#define VANTREL_TEST_ALLOC_SEAM_H

// While alive, counts the core's allocation requests from 1 and refuses
// requests first .. first + count - 1 (first = 0 refuses nothing).
class AllocFailure {
public:
    explicit AllocFailure(long first, long count = 1);
    ~AllocFailure();
    AllocFailure(const AllocFailure&) = delete;
    AllocFailure& operator=(const AllocFailure&) = delete;
    // Requests seen so far, refused ones included.
    long requests() const;
    // Requests refused so far.
    long refused() const;
};

#endif
