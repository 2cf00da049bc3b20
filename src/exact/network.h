// The exact engine: the law of a statistic that adds up over the columns of a
// table with fixed margins (multiple hypergeometric), over the categories of
// a multinomial, or over independent strata, computed by a dynamic programme
// over the columns (a network) instead of table by table.
//
// A node of the network is the vector of the row totals that the columns not
// yet placed must take. Rows that the statistic cannot tell apart (a class)
// are interchangeable, so their remaining totals are kept sorted and the
// permutations of a column among them are counted once, with their number.
// Each node carries the distinct partial values of the statistic that reach
// it, with the logarithm of their mass; values closer than the merge
// tolerance are joined. A tail computation bounds what the remaining columns
// can add to a node: where every completion lands in the tail the node's whole
// mass counts at once (the mass of a node's completions has a closed form),
// where none can, the value is dropped.
//
// Plain C++ without R: the R entry points are in entry.cpp. No routine throws
// across its interface; a run ends with a status.
#ifndef VANTREL_EXACT_NETWORK_H
#define VANTREL_EXACT_NETWORK_H

#include <cstdint>
#include <vector>

namespace vx {

// The statistic of a table, as a sum over its columns.
//   cells:      sum over cells of g(cell class, column, count), where g is
//               Pearson's (x - E)^2 / E, the likelihood ratio's 2 x log(x / E)
//               (E = column total x row total / N), log(x!) (the probability
//               statistic without its constant) or x u_i v_j (linear-by-linear);
//   row_scores: the mean-score statistic, sum over columns j of
//               c_j (S_j / c_j - centre)^2, S_j = sum_i a_i x_ij, with the
//               scores a_i of the rows (the table is given turned, so that its
//               columns are the rows of the mean-score statistic).
enum class statistic_kind { pearson, lr, probability, linear, mean_score };

struct table_problem {
    statistic_kind kind = statistic_kind::pearson;
    std::vector<int> row_total;      // rows with counts
    std::vector<int> col_total;      // columns with counts
    std::vector<double> row_param;   // linear: row scores u; mean_score: scores a
    std::vector<double> col_param;   // linear: column scores v
    double centre = 0;               // mean_score: the scores' mean
};

enum class run_status { ok = 0, work = 1, memory = 2, interrupted = 3, invalid = 4 };

// What a run may spend: `work` counts the (value, column) pairs formed,
// `bytes` the memory of the values held at once; `interrupted` (may be null)
// is asked now and then and stops the run when it returns true.
struct run_limits {
    double work = 1e300;
    double bytes = 1e300;
    bool (*interrupted)() = nullptr;
};

struct run_report {
    run_status status = run_status::ok;
    double work = 0;        // value-column pairs formed
    double nodes = 0;       // nodes visited
    double peak_bytes = 0;  // the most memory the values took at once
};

// The tail of a statistic: the logarithms of the probabilities of the
// values at least `lo` and of those above `hi` (the ties are the difference).
struct tail_mass {
    double log_at_least = 0;
    double log_greater = 0;
};

// A law: distinct values (ascending) and their log-probabilities.
struct law {
    std::vector<double> value;
    std::vector<double> log_p;
};

// The tail of the table's statistic above the thresholds lo <= hi.
// Values within merge_tol of each other at a node are joined.
run_report table_tail(const table_problem& p, double lo, double hi, double merge_tol,
                      const run_limits& limits, tail_mass* out);

// The whole law of the table's statistic; values within merge_tol are joined.
run_report table_law(const table_problem& p, double merge_tol, const run_limits& limits,
                     law* out);

// The tail of a sum of independent statistics with the given laws.
run_report strata_tail(const std::vector<law>& laws, double lo, double hi, double merge_tol,
                       const run_limits& limits, tail_mass* out);

// The law of the sum of independent statistics with the given laws.
run_report strata_law(const std::vector<law>& laws, double merge_tol, const run_limits& limits,
                      law* out);

// Goodness of fit: n units over categories with probabilities p (all > 0),
// statistic Pearson's or the likelihood ratio's sum over categories of the
// counts against the expected counts n p.
run_report multinomial_tail(int n, const std::vector<double>& p, statistic_kind kind, double lo,
                            double hi, const run_limits& limits, tail_mass* out);

// The law of the goodness-of-fit statistic; values within merge_tol joined.
run_report multinomial_law(int n, const std::vector<double>& p, statistic_kind kind,
                           double merge_tol, const run_limits& limits, law* out);

// log(exp(a) + exp(b)), with -inf for an empty mass.
double log_add(double a, double b);

}  // namespace vx

#endif
