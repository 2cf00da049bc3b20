// Parallel replicate driver: B replicates over the threads of one OpenMP
// parallel region, in static contiguous blocks, with each thread's scratch
// taken once for its block, one failure flag for the whole call, and the
// per-unit exceedance counts.
#ifndef VANTREL_MC_DRIVER_H
#define VANTREL_MC_DRIVER_H

#include <cstdint>

#include "alloc.h"
#include "summary.h"

// The replicates [start, end) that thread `thread` of `n_threads` runs: the
// static schedule, blocks differing in length by at most one, the longer
// ones to the lowest-numbered threads.
struct mc_block {
    std::int32_t start;
    std::int32_t end;
};
mc_block mc_static_block(std::int32_t n_rep, std::int32_t n_threads, std::int32_t thread);

// Number of threads of the enclosing parallel region and this thread's number
// in it (1 and 0 outside a region, or without OpenMP).
std::int32_t mc_region_threads();
std::int32_t mc_region_thread();

// The units (variables, edges) whose exceedances a routine counts: each
// replicate's unit statistics against the observed ones. exceed_count is
// zeroed by the caller and holds the final counts after the run.
struct mc_units {
    const double* observed;
    std::int32_t n_units;
    std::int32_t* exceed_count;
};

// Adds a thread's counts to the shared ones inside the one unnamed critical
// section of the library.
void mc_add_counts_locked(const std::int32_t* counts, std::int32_t n_units,
                          std::int32_t* exceed_count);

// Runs body.run(scratch, r) once for every r in [0, n_rep), each thread its
// static block in ascending order of r. A Body provides
//   struct scratch;                     // owns its arrays, default-constructed
//   bool allocate(scratch&) const;      // takes the arrays; false when refused
//   const double* run(scratch&, std::int32_t r) const;
// run writes replicate r's own output elements and returns its unit
// statistics (units->n_units of them; ignored without units). It must leave
// nothing in the scratch that changes a later replicate's result: it starts
// from the scratch exactly as a fresh allocation (zeroed where zeroed) would.
//
// Whatever else every replicate reads through the body and lives on the
// caller's stack must fill cache lines of its own (alignas(mc_cache_line)):
// the arrays from mc_alloc already do.
//
// Each thread with a non-empty block allocates its scratch once, before its
// first replicate (and, with units, its own zeroed counts). A thread whose
// memory is refused runs none of its replicates; the others finish theirs,
// and the call returns false: the routine then reports failure for the whole
// call. With units, each thread counts the exceedances of its block in its
// own counts and adds them to units->exceed_count once, inside the critical
// section; integer sums, so the final counts are those of counting replicate
// by replicate, whatever the number of threads.
template <class Body>
bool mc_run_replicates(std::int32_t n_rep, const Body& body, const mc_units* units = nullptr) {
    if (n_rep <= 0) return true;
    bool refused = false;
#pragma omp parallel reduction(|| : refused)
    {
        const mc_block block = mc_static_block(n_rep, mc_region_threads(), mc_region_thread());
        if (block.start < block.end) {
            // Every replicate reads the body and the units from a copy of
            // the thread's own: the originals lie on the calling thread's
            // stack, next to memory that thread writes while it runs its
            // block, and a cache line both use would move between the cores.
            const Body own = body;
            const double* const observed = units ? units->observed : nullptr;
            const std::int32_t n_units = units ? units->n_units : 0;
            typename Body::scratch scratch;
            mc_owned<std::int32_t> counts;
            bool ready = own.allocate(scratch);
            if (ready && units) ready = counts.reset(mc_alloc_zeroed<std::int32_t>(n_units));
            if (!ready) {
                refused = true;
            } else {
                for (std::int32_t r = block.start; r < block.end; ++r) {
                    const double* unit_null = own.run(scratch, r);
                    if (units) mc_count_exceedances(unit_null, observed, n_units, counts.ptr);
                }
                if (units) mc_add_counts_locked(counts.ptr, n_units, units->exceed_count);
            }
        }
    }
    return !refused;
}

// Writes quiet NaN into out[0 .. n): how a routine whose replicate scratch was
// refused reports failure in every double output that the caller reads.
void mc_fill_nan(double* out, std::int64_t n);

#endif
