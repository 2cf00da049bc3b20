// Registration of the package's .C routines with R, and the fork guard.
#include "../mc/contract.h"

#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <pthread.h>
#endif
#ifdef _OPENMP
#include <omp.h>
#endif

#include "../diffnet/diffnet.h"
#include "../mc/mc.h"
#include "../multi/multi.h"
#include "../rc/rc.h"
#include "../sphere/sphere.h"

namespace {

// R keeps every routine as a DL_FUNC, a pointer to a function of no
// arguments. A conversion through void (*)(), the one function type that
// compilers accept as matching every other, keeps -Wcast-function-type quiet;
// R converts the pointer back to the routine's own type before calling it.
template <class Routine>
DL_FUNC as_dl_func(Routine* routine) {
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(routine));
}

const R_CMethodDef vantrel_routines[] = {
    {"C_vn_rc_null", as_dl_func(&C_vn_rc_null), 10, nullptr},
    {"C_vn_rc_test", as_dl_func(&C_vn_rc_test), 9, nullptr},
    {"C_vn_rc_two", as_dl_func(&C_vn_rc_two), 12, nullptr},
    {"C_vn_sphere_maxquad", as_dl_func(&C_vn_sphere_maxquad), 7, nullptr},
    {"C_vn_pvalue", as_dl_func(&C_vn_pvalue), 4, nullptr},
    {"C_vn_multi", as_dl_func(&C_vn_multi), 14, nullptr},
    {"C_vn_diffnet", as_dl_func(&C_vn_diffnet), 12, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The fork guard. The OpenMP runtime's pool of threads, started by the first
// parallel region, does not survive fork(): in the child only the forking
// thread exists, and the next parallel region with two or more threads waits
// forever for the pool (parallel::mclapply, future's multicore plan). So the
// child of every fork runs its parallel regions on one thread; a child's
// results are the same bits, as they do not depend on the number of threads.
#if !defined(_WIN32) && defined(_OPENMP)
void one_thread_after_fork() { omp_set_num_threads(1); }

// Set once the handler is registered: pthread_atfork cannot take a handler
// back, so it is registered once per process however often R loads the
// library. This flag is the library's only writable global state.
bool fork_guard_registered = false;

void register_fork_guard() {
    if (fork_guard_registered) return;
    // The handler must outlive an unloading of the library by R, so the
    // library is first marked never to be unmapped; where that fails, the
    // guard is not registered.
    Dl_info self_info;
    if (dladdr(&fork_guard_registered, &self_info) == 0 || self_info.dli_fname == nullptr) return;
    void* self = dlopen(self_info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (self == nullptr) return;
    dlclose(self);
    if (pthread_atfork(nullptr, nullptr, one_thread_after_fork) == 0) {
        fork_guard_registered = true;
    }
}
#else
void register_fork_guard() {}
#endif

}  // namespace

// Besides registering the routines, loading registers the fork guard above
// (a pthread_atfork child handler) once per process.
extern "C" attribute_visible void R_init_vantrel(DllInfo* dll) {
    R_registerRoutines(dll, vantrel_routines, nullptr, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    register_fork_guard();
}
