// No contraction of floating-point expressions into fused multiply-adds, for
// everything that follows, whatever flags a user adds: R puts a user's
// CXX17FLAGS after the package's -ffp-contract=off, so a user's
// -ffp-contract=fast would otherwise win. Every source file includes this
// header before anything else, so that the pragma covers every function of
// the file, those of the headers included after it too.
//
// GCC: the optimize pragma gives the same code as -ffp-contract=off on the
// command line, and leaves no fused multiply-add under -mfma
// -ffp-contract=fast or -march=native. Clang: the standard pragma, which
// Clang honours unless -ffp-contract=fast is given: that flag disregards
// every pragma, and nothing in a source file overrides it (configure warns).
#ifndef VANTREL_MC_CONTRACT_H
#define VANTREL_MC_CONTRACT_H

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

// Nor may fast-math reorder or reassociate anything.
#if defined(__FAST_MATH__)
#error "vantrel must not be compiled with -ffast-math: its results are defined bit for bit"
#endif

#endif
