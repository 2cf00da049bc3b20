// The exact engine's library, vantrelexact: its .Call entry points and their
// registration with R. Each entry point checks its arguments' types, runs the
// engine (which throws nothing) and returns a list; the R code turns a
// status other than 0 into its own message or its fallback.
#include "../mc/contract.h"

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include <string>
#include <vector>

#include "network.h"

namespace {

// Runs inside R_ToplevelExec, so the jump that R_CheckUserInterrupt makes when an interrupt is
// pending ends only this call. The caller sees FALSE and no engine frame is skipped.
void check_interrupt(void*) { R_CheckUserInterrupt(); }

// true when the user asked to interrupt; the request is taken here, without
// a jump out of the engine's frames, and the run stops with its status.
bool interrupted() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

// The arguments' checks run before any C++ object that owns memory exists,
// so that an R error (a jump) leaves nothing behind.
int int_arg(SEXP x, const char* what) {
    // A plain R double such as 5 is refused here, because Rf_isInteger needs an integer vector;
    // the R side must pass 5L. A length other than one, or NA, is refused too.
    if (!Rf_isInteger(x) || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER) {
        Rf_error("'%s' must be one integer", what);
    }
    return INTEGER(x)[0];
}

double real_arg(SEXP x, const char* what) {
    // ISNAN covers both NA_real_ and NaN. Infinite values pass this check, so for example hi = Inf
    // reaches the engine.
    if (!Rf_isReal(x) || XLENGTH(x) != 1 || ISNAN(REAL(x)[0])) {
        Rf_error("'%s' must be one number", what);
    }
    return REAL(x)[0];
}

// An empty vector passes. The engine's own preparation refuses empty row or column totals with an
// invalid status rather than an R error.
void check_ints(SEXP x, const char* what) {
    if (!Rf_isInteger(x)) Rf_error("'%s' must be an integer vector", what);
    for (R_xlen_t i = 0; i < XLENGTH(x); ++i) {
        if (INTEGER(x)[i] == NA_INTEGER || INTEGER(x)[i] < 0) {
            Rf_error("'%s' must hold counts", what);
        }
    }
}

// R_FINITE refuses NA, NaN and both infinities alike. As with check_ints, a zero-length vector
// passes.
void check_reals(SEXP x, const char* what) {
    if (!Rf_isReal(x)) Rf_error("'%s' must be a double vector", what);
    for (R_xlen_t i = 0; i < XLENGTH(x); ++i) {
        if (!R_FINITE(REAL(x)[i])) Rf_error("'%s' must be finite", what);
    }
}

// Copies the R vector into C++ memory. It is called only after the matching check, so the element
// type is known to be integer.
std::vector<int> ints(SEXP x) { return std::vector<int>(INTEGER(x), INTEGER(x) + XLENGTH(x)); }

std::vector<double> reals(SEXP x) { return std::vector<double>(REAL(x), REAL(x) + XLENGTH(x)); }

// Only codes 0 to 4 arrive here, since check_kind runs first on every path. The default branch is
// therefore reached only by 4.
vx::statistic_kind kind_of(int code) {
    switch (code) {
        case 0: return vx::statistic_kind::pearson;
        case 1: return vx::statistic_kind::lr;
        case 2: return vx::statistic_kind::probability;
        case 3: return vx::statistic_kind::linear;
        default: return vx::statistic_kind::mean_score;
    }
}

void check_kind(SEXP kind) {
    const int k = int_arg(kind, "kind");
    if (k < 0 || k > 4) Rf_error("'kind' must be 0 to 4");
}

// The engine's budget calls the interrupted pointer each time its work count passes another 2^20
// units, and stops with status interrupted when it returns true.
vx::run_limits limits_of(SEXP work, SEXP bytes) {
    vx::run_limits l;
    l.work = real_arg(work, "work");
    l.bytes = real_arg(bytes, "bytes");
    l.interrupted = &interrupted;
    return l;
}

// The list always starts with status, work, nodes and peak_bytes, followed by the extra pairs in
// order; tail_list's two extras give a list of 6. Each extra SEXP must already be protected by the
// caller, because the allocations here can trigger garbage collection.
SEXP report_list(const vx::run_report& r, const std::vector<std::pair<std::string, SEXP>>& more) {
    const int n = 4 + static_cast<int>(more.size());
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(static_cast<int>(r.status)));
    SET_STRING_ELT(names, 0, Rf_mkChar("status"));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(r.work));
    SET_STRING_ELT(names, 1, Rf_mkChar("work"));
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(r.nodes));
    SET_STRING_ELT(names, 2, Rf_mkChar("nodes"));
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal(r.peak_bytes));
    SET_STRING_ELT(names, 3, Rf_mkChar("peak_bytes"));
    for (int i = 0; i < static_cast<int>(more.size()); ++i) {
        SET_VECTOR_ELT(out, 4 + i, more[i].second);
        SET_STRING_ELT(names, 4 + i, Rf_mkChar(more[i].first.c_str()));
    }
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

// The list of a tail; its numbers are copied into R objects after the
// engine's memory is gone.
SEXP tail_list(const vx::run_report& r, const vx::tail_mass& t) {
    // Both scalars stay protected while report_list allocates, and are unprotected only once they
    // sit in the protected output list.
    SEXP a = PROTECT(Rf_ScalarReal(t.log_at_least));
    SEXP g = PROTECT(Rf_ScalarReal(t.log_greater));
    SEXP out = report_list(r, {{"log_at_least", a}, {"log_greater", g}});
    UNPROTECT(2);
    return out;
}

// (Should R fail to allocate the copies, its error leaves the law's
// vectors to the process: the one case where memory outlives a call.)
SEXP law_list(const vx::run_report& r, const vx::law& l) {
    // value and log_p have equal lengths, since the engine resizes both together, so one index
    // serves both. A failed run leaves the law empty and yields zero-length vectors.
    SEXP v = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(l.value.size())));
    SEXP p = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(l.log_p.size())));
    for (std::size_t i = 0; i < l.value.size(); ++i) {
        REAL(v)[i] = l.value[i];
        REAL(p)[i] = l.log_p[i];
    }
    SEXP out = report_list(r, {{"value", v}, {"log_p", p}});
    UNPROTECT(2);
    return out;
}

// Every check runs before table_of, which reads INTEGER(kind)[0] and REAL(centre)[0] without
// looking again. Length agreement between totals and parameters is left to the engine, which
// reports it as status invalid.
void check_table(SEXP kind, SEXP rows, SEXP cols, SEXP row_param, SEXP col_param, SEXP centre) {
    check_kind(kind);
    check_ints(rows, "rows");
    check_ints(cols, "cols");
    check_reals(row_param, "row_param");
    check_reals(col_param, "col_param");
    real_arg(centre, "centre");
}

vx::table_problem table_of(SEXP kind, SEXP rows, SEXP cols, SEXP row_param, SEXP col_param,
                           SEXP centre) {
    vx::table_problem p;
    p.kind = kind_of(INTEGER(kind)[0]);
    p.row_total = ints(rows);
    p.col_total = ints(cols);
    p.row_param = reals(row_param);
    p.col_param = reals(col_param);
    p.centre = REAL(centre)[0];
    return p;
}

// Only the values are checked for finiteness. log_p needs just the double type and a matching,
// non-zero length, so an entry of -Inf (zero mass) is accepted.
void check_laws(SEXP values, SEXP log_p) {
    if (!Rf_isNewList(values) || !Rf_isNewList(log_p) || XLENGTH(values) != XLENGTH(log_p)) {
        Rf_error("'values' and 'log_p' must be lists of the same length");
    }
    for (R_xlen_t s = 0; s < XLENGTH(values); ++s) {
        SEXP v = VECTOR_ELT(values, s);
        SEXP p = VECTOR_ELT(log_p, s);
        check_reals(v, "values");
        if (!Rf_isReal(p) || XLENGTH(p) != XLENGTH(v) || XLENGTH(v) == 0) {
            Rf_error("each law must have as many log-probabilities as values, at least one");
        }
    }
}

// One law per stratum, in list order, each holding copies of its two vectors.
std::vector<vx::law> laws_of(SEXP values, SEXP log_p) {
    std::vector<vx::law> laws(static_cast<std::size_t>(XLENGTH(values)));
    for (R_xlen_t s = 0; s < XLENGTH(values); ++s) {
        laws[s].value = reals(VECTOR_ELT(values, s));
        laws[s].log_p = reals(VECTOR_ELT(log_p, s));
    }
    return laws;
}

}  // namespace

extern "C" {

// The problem lives in an inner block, so its vectors are freed before tail_list allocates R
// objects. If R's allocation then fails, no engine memory is left behind.
SEXP C_vx_table_tail(SEXP kind, SEXP rows, SEXP cols, SEXP row_param, SEXP col_param,
                     SEXP centre, SEXP lo, SEXP hi, SEXP merge_tol, SEXP work, SEXP bytes) {
    check_table(kind, rows, cols, row_param, col_param, centre);
    // lo <= hi is not checked here. The engine returns status invalid when it fails, and the R
    // code handles that status.
    const double l = real_arg(lo, "lo"), h = real_arg(hi, "hi"), m = real_arg(merge_tol, "merge_tol");
    const vx::run_limits limits = limits_of(work, bytes);
    vx::tail_mass t;
    vx::run_report r;
    {
        const vx::table_problem p = table_of(kind, rows, cols, row_param, col_param, centre);
        // table_tail catches std::bad_alloc itself and turns it into status memory, so no C++
        // exception crosses into R.
        r = vx::table_tail(p, l, h, m, limits, &t);
    }
    return tail_list(r, t);
}

SEXP C_vx_table_law(SEXP kind, SEXP rows, SEXP cols, SEXP row_param, SEXP col_param, SEXP centre,
                    SEXP merge_tol, SEXP work, SEXP bytes) {
    check_table(kind, rows, cols, row_param, col_param, centre);
    const double m = real_arg(merge_tol, "merge_tol");
    const vx::run_limits limits = limits_of(work, bytes);
    vx::law out;
    vx::run_report r;
    {
        const vx::table_problem p = table_of(kind, rows, cols, row_param, col_param, centre);
        r = vx::table_law(p, m, limits, &out);
    }
    return law_list(r, out);
}

// values and log_p are checked together as parallel lists before any vector is copied.
SEXP C_vx_strata_tail(SEXP values, SEXP log_p, SEXP lo, SEXP hi, SEXP merge_tol, SEXP work,
                      SEXP bytes) {
    check_laws(values, log_p);
    const double l = real_arg(lo, "lo"), h = real_arg(hi, "hi"), m = real_arg(merge_tol, "merge_tol");
    const vx::run_limits limits = limits_of(work, bytes);
    vx::tail_mass t;
    vx::run_report r;
    {
        const std::vector<vx::law> laws = laws_of(values, log_p);
        r = vx::strata_tail(laws, l, h, m, limits, &t);
    }
    return tail_list(r, t);
}

SEXP C_vx_strata_law(SEXP values, SEXP log_p, SEXP merge_tol, SEXP work, SEXP bytes) {
    check_laws(values, log_p);
    const double m = real_arg(merge_tol, "merge_tol");
    const vx::run_limits limits = limits_of(work, bytes);
    vx::law out;
    vx::run_report r;
    {
        const std::vector<vx::law> laws = laws_of(values, log_p);
        r = vx::strata_law(laws, m, limits, &out);
    }
    return law_list(r, out);
}

// Only the integer form of n is checked. A negative n, a zero or non-finite probability, or a kind
// other than pearson or lr comes back from the engine as status invalid.
SEXP C_vx_multinomial_tail(SEXP n, SEXP prob, SEXP kind, SEXP lo, SEXP hi, SEXP work, SEXP bytes) {
    const int units = int_arg(n, "n");
    check_reals(prob, "prob");
    check_kind(kind);
    const double l = real_arg(lo, "lo"), h = real_arg(hi, "hi");
    const vx::run_limits limits = limits_of(work, bytes);
    vx::tail_mass t;
    vx::run_report r;
    {
        const std::vector<double> p = reals(prob);
        // INTEGER(kind)[0] is read only after check_kind has passed.
        r = vx::multinomial_tail(units, p, kind_of(INTEGER(kind)[0]), l, h, limits, &t);
    }
    return tail_list(r, t);
}

SEXP C_vx_multinomial_law(SEXP n, SEXP prob, SEXP kind, SEXP merge_tol, SEXP work, SEXP bytes) {
    const int units = int_arg(n, "n");
    check_reals(prob, "prob");
    check_kind(kind);
    const double m = real_arg(merge_tol, "merge_tol");
    const vx::run_limits limits = limits_of(work, bytes);
    vx::law out;
    vx::run_report r;
    {
        const std::vector<double> p = reals(prob);
        r = vx::multinomial_law(units, p, kind_of(INTEGER(kind)[0]), m, limits, &out);
    }
    return law_list(r, out);
}

}  // extern "C"

namespace {

// The third field is the number of arguments .Call must pass, and it must match each function's
// parameter count: for example 11 for C_vx_table_tail. The null row ends the table.
const R_CallMethodDef exact_routines[] = {
    {"C_vx_table_tail", reinterpret_cast<DL_FUNC>(&C_vx_table_tail), 11},
    {"C_vx_table_law", reinterpret_cast<DL_FUNC>(&C_vx_table_law), 9},
    {"C_vx_strata_tail", reinterpret_cast<DL_FUNC>(&C_vx_strata_tail), 7},
    {"C_vx_strata_law", reinterpret_cast<DL_FUNC>(&C_vx_strata_law), 5},
    {"C_vx_multinomial_tail", reinterpret_cast<DL_FUNC>(&C_vx_multinomial_tail), 7},
    {"C_vx_multinomial_law", reinterpret_cast<DL_FUNC>(&C_vx_multinomial_law), 6},
    {nullptr, nullptr, 0},
};

}  // namespace

// With dynamic symbols turned off, .Call can find only the routines registered in exact_routines.
extern "C" attribute_visible void R_init_vantrelexact(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, exact_routines, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
