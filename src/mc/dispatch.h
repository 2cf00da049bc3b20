// Kernels compiled twice, for the baseline instruction set and for AVX2, and
// chosen at run time by the processor's features. Both versions run the same
// operations in the same order: AVX2 only widens the lanes of loops whose
// lanes are independent sums, nothing is fused (-ffp-contract=off; the AVX2
// target does not include FMA anyway) or reordered, so both give the same
// bits. A kernel is written once as an always-inline body and instantiated by
// VANTREL_DISPATCHED; the unit tests call both versions to compare them.
#ifndef VANTREL_MC_DISPATCH_H
#define VANTREL_MC_DISPATCH_H

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(VANTREL_BASELINE_ONLY)
#define VANTREL_HAVE_AVX2_VERSION 1
#define VANTREL_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define VANTREL_HAVE_AVX2_VERSION 0
#define VANTREL_TARGET_AVX2
#endif

#if defined(__GNUC__)
#define VANTREL_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VANTREL_ALWAYS_INLINE inline
#endif

// True when the AVX2 version of the kernels is built and the processor runs it.
inline bool mc_use_avx2() {
#if VANTREL_HAVE_AVX2_VERSION
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

#endif
