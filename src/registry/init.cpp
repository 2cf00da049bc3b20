// Registration of the package's .C routines with R.
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "../diffnet/diffnet.h"
#include "../mc/mc.h"
#include "../multi/multi.h"
#include "../rc/rc.h"
#include "../sphere/sphere.h"

namespace {

const R_CMethodDef vantrel_routines[] = {
    {"C_vn_rc_null", reinterpret_cast<DL_FUNC>(&C_vn_rc_null), 10, nullptr},
    {"C_vn_rc_test", reinterpret_cast<DL_FUNC>(&C_vn_rc_test), 9, nullptr},
    {"C_vn_rc_two", reinterpret_cast<DL_FUNC>(&C_vn_rc_two), 12, nullptr},
    {"C_vn_sphere_maxquad", reinterpret_cast<DL_FUNC>(&C_vn_sphere_maxquad), 7, nullptr},
    {"C_vn_pvalue", reinterpret_cast<DL_FUNC>(&C_vn_pvalue), 4, nullptr},
    {"C_vn_multi", reinterpret_cast<DL_FUNC>(&C_vn_multi), 14, nullptr},
    {"C_vn_diffnet", reinterpret_cast<DL_FUNC>(&C_vn_diffnet), 12, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" attribute_visible void R_init_vantrel(DllInfo* dll) {
    R_registerRoutines(dll, vantrel_routines, nullptr, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
