// The exact engine's networks: tables by columns, multinomials by
// categories, strata by strata (see network.h).
#include "../mc/contract.h"

#include "network.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>

namespace vx {

namespace {

// Columns summed into each node's future by a tail computation (the rest
// carry partial values forward).
constexpr int future_columns = 2;

constexpr double neg_inf = -std::numeric_limits<double>::infinity();

// A partial value of the statistic and the log of its mass.
struct entry {
    double v;
    double m;
};

// log of a sum of exponentials, kept as a running maximum and a scaled sum.
struct log_sum {
    double top = neg_inf;
    double sum = 0;
    void add(double x) {
        if (x == neg_inf) return;
        if (x <= top) {
            sum += std::exp(x - top);
        } else {
            sum = sum * std::exp(top - x) + 1;
            top = x;
        }
    }
    double value() const { return top == neg_inf ? neg_inf : top + std::log(sum); }
};

// Sorts entries by value and joins the values that follow the first of a
// group within `tol`; the group keeps its first value and the sum of masses.
void merge_entries(std::vector<entry>& e, double tol) {
    if (e.size() < 2) return;
    std::sort(e.begin(), e.end(), [](const entry& a, const entry& b) { return a.v < b.v; });
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < e.size()) {
        const double first = e[i].v;
        log_sum mass;
        std::size_t k = i;
        while (k < e.size() && e[k].v - first <= tol) mass.add(e[k++].m);
        e[out++] = entry{first, mass.value()};
        i = k;
    }
    e.resize(out);
}

// Where a value lands: above hi, within [lo, hi], or below lo, for every
// completion of a node whose remaining columns add between low and high.
enum class verdict { greater, ties, none, open };

verdict classify(double v, double low, double high, double lo, double hi, double slack) {
    if (v + low - slack > hi) return verdict::greater;
    if (v + high + slack < lo) return verdict::none;
    if (v + low - slack >= lo && v + high + slack <= hi) return verdict::ties;
    return verdict::open;
}

// Settles the values of a node whose completions add between low and high
// and weigh `all` together: the mass of those landing wholly at or above lo
// (and above hi) is added at once, those that cannot reach lo are dropped,
// and the rest go to `open`.
void settle_values(const std::vector<entry>& vals, double low, double high, double lo, double hi,
                   double all, log_sum* at_least, log_sum* greater, std::vector<entry>* open) {
    const double slack =
        1e-10 * (1.0 + std::fabs(lo) + std::fabs(hi) + std::fabs(low) + std::fabs(high));
    for (const entry& e : vals) {
        switch (classify(e.v, low, high, lo, hi, slack)) {
            case verdict::greater:
                greater->add(e.m + all);
                at_least->add(e.m + all);
                break;
            case verdict::ties: at_least->add(e.m + all); break;
            case verdict::none: break;
            case verdict::open: open->push_back(e); break;
        }
    }
}

// Counts work, watches the memory of the values held and asks for
// interrupts now and then.
struct budget {
    const run_limits& limits;
    run_report& report;
    double next_check = 1 << 20;
    double bytes = 0;
    budget(const run_limits& l, run_report& r) : limits(l), report(r) {}
    // false when the run must stop (report.status says why)
    bool spend(double work, double entries_held) {
        report.work += work;
        bytes = entries_held * sizeof(entry);
        if (bytes > report.peak_bytes) report.peak_bytes = bytes;
        if (bytes > limits.bytes) {
            report.status = run_status::memory;
            return false;
        }
        if (report.work > limits.work) {
            report.status = run_status::work;
            return false;
        }
        if (report.work >= next_check) {
            next_check = report.work + (1 << 20);
            if (limits.interrupted && limits.interrupted()) {
                report.status = run_status::interrupted;
                return false;
            }
        }
        return true;
    }
};

double lfact(int x) { return std::lgamma(static_cast<double>(x) + 1.0); }

// ---------------------------------------------------------------------------
// Bounds of what a set of cells can add when they take c units together, each
// cell x units with 0 <= x <= cap (the coupling with other columns is left
// out, which can only widen the bounds). Cell i's values are g_i[0..cap_i],
// convex in x (every statistic here is).

struct cell_run {
    const double* g;  // values at 0..cap
    int cap;
    double lambda;    // subtracted per unit (a Lagrange multiplier of the row)
};

// A lower bound of min sum_i (g_i(x_i) - lambda_i x_i) over sum x = c: the
// sum of the least c increments (convexity makes the greedy choice optimal),
// found by bisection on the increment below which units are taken; units
// above the last bisection point are counted at that point, which keeps the
// result a lower bound however few the steps.
double least_sum(const std::vector<cell_run>& cells, int c) {
    double base = 0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const cell_run& r : cells) {
        base += r.g[0];
        if (r.cap > 0) {
            lo = std::min(lo, r.g[1] - r.g[0] - r.lambda);
            hi = std::max(hi, r.g[r.cap] - r.g[r.cap - 1] - r.lambda);
        }
    }
    if (c <= 0 || !(lo <= hi)) return base;
    lo -= 1;
    // units taken below t in cell r: increments are non-decreasing up to
    // rounding, so a bisection over x finds the count
    auto taken = [](const cell_run& r, double t) {
        int a = 0, b = r.cap;
        while (a < b) {
            const int mid = a + (b - a) / 2;
            if (r.g[mid + 1] - r.g[mid] - r.lambda <= t) a = mid + 1; else b = mid;
        }
        return a;
    };
    for (int step = 0; step < 20; ++step) {
        const double t = 0.5 * (lo + hi);
        long long count = 0;
        for (const cell_run& r : cells) count += taken(r, t);
        if (count < c) lo = t; else hi = t;
    }
    double sum = 0;
    long long count = 0;
    for (const cell_run& r : cells) {
        const int n = taken(r, lo);
        count += n;
        sum += r.g[n] - r.g[0] - r.lambda * n;
    }
    return base + sum + static_cast<double>(c - count) * lo;
}

// An upper bound of max sum_i g_i(x_i) over sum x = c: each g_i lies under
// its chord from 0 to cap_i, and the chords' sum is largest when the units
// go to the steepest chords first.
double most_sum(std::vector<std::pair<double, int>>& slopes, const std::vector<cell_run>& cells,
                int c) {
    double base = 0;
    slopes.clear();
    for (const cell_run& r : cells) {
        base += r.g[0];
        if (r.cap > 0) slopes.emplace_back((r.g[r.cap] - r.g[0]) / r.cap, r.cap);
    }
    std::sort(slopes.begin(), slopes.end(),
              [](const std::pair<double, int>& a, const std::pair<double, int>& b) {
                  return a.first > b.first;
              });
    double sum = base;
    int left = c;
    for (const auto& s : slopes) {
        if (left <= 0) break;
        const int x = std::min(left, s.second);
        sum += s.first * x;
        left -= x;
    }
    return sum;
}

// ---------------------------------------------------------------------------
// The table network.

// The problem turned and ordered for the network: rows sorted by class, then
// by total; per (class, column) the statistic's cell values.
struct network {
    statistic_kind kind;
    int rows = 0, cols = 0;
    double n = 0;
    std::vector<int> row_total;       // in network order
    std::vector<int> row_class;       // class of each row, non-decreasing
    std::vector<int> col_total;       // in network order
    int classes = 0;
    std::vector<double> class_value;  // the class's parameter (a score for mean_score)
    std::vector<int> class_total;     // pearson, lr: the class's row total
    // cell values: g(k, j, x) = cell[offset[k * cols + j] + x], x = 0..cap
    std::vector<double> cell;
    std::vector<std::size_t> offset;
    std::vector<int> cap;
    double centre = 0;
    // log of (prod over rows of total!) / N!, the constant of every table's
    // probability
    double log_constant = 0;
    std::vector<double> log_factorial;  // log(x!) for x = 0..N

    const double* g(int k, int j) const { return &cell[offset[k * cols + j]]; }
};

bool cell_kind(statistic_kind k) { return k != statistic_kind::mean_score; }

double cell_value(statistic_kind kind, int x, double e, double w) {
    switch (kind) {
        case statistic_kind::pearson: {
            if (!(e > 0)) return 0;  // a cell of an empty row or column holds nothing
            const double d = x - e;
            return d * d / e;
        }
        case statistic_kind::lr:
            return x == 0 ? 0.0 : (2.0 * x) * std::log(x / e);
        case statistic_kind::probability:
            return lfact(x);
        case statistic_kind::linear:
            return x * w;
        default:
            return 0;
    }
}

bool prepare(const table_problem& p, network& net) {
    std::vector<int> r = p.row_total, c = p.col_total;
    std::vector<double> rp = p.row_param, cp = p.col_param;
    const bool scored = p.kind == statistic_kind::linear || p.kind == statistic_kind::mean_score;
    if (r.empty() || c.empty()) return false;
    if (scored && (rp.size() != r.size())) return false;
    if (p.kind == statistic_kind::linear && cp.size() != c.size()) return false;
    long long sr = 0, sc = 0;
    for (int x : r) { if (x < 0) return false; sr += x; }
    for (int x : c) { if (x < 0) return false; sc += x; }
    if (sr != sc || sr > 2147483647LL) return false;
    // The network's rows are the shorter side: nodes are vectors of row
    // totals, and their number grows with the vectors' length.
    if (cell_kind(p.kind) && r.size() > c.size()) {
        std::swap(r, c);
        std::swap(rp, cp);
    }
    net.kind = p.kind;
    net.rows = static_cast<int>(r.size());
    net.cols = static_cast<int>(c.size());
    net.n = static_cast<double>(sr);
    net.centre = p.centre;
    // classes: rows the statistic cannot tell apart
    std::vector<double> key(net.rows);
    for (int i = 0; i < net.rows; ++i) {
        switch (p.kind) {
            case statistic_kind::pearson:
            case statistic_kind::lr: key[i] = r[i]; break;
            case statistic_kind::probability: key[i] = 0; break;
            default: key[i] = rp[i];
        }
    }
    std::vector<int> order(net.rows);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        if (key[a] != key[b]) return key[a] < key[b];
        return r[a] < r[b];
    });
    net.row_total.resize(net.rows);
    net.row_class.resize(net.rows);
    std::vector<double> row_weight(net.rows);
    for (int i = 0; i < net.rows; ++i) {
        const int o = order[i];
        net.row_total[i] = r[o];
        if (i == 0 || key[o] != key[order[i - 1]]) {
            net.class_value.push_back(key[o]);
            net.class_total.push_back(r[o]);
            ++net.classes;
        }
        net.row_class[i] = net.classes - 1;
        row_weight[i] = scored ? rp[o] : 0;
    }
    // columns: the largest first
    std::vector<int> corder(net.cols);
    std::iota(corder.begin(), corder.end(), 0);
    std::stable_sort(corder.begin(), corder.end(), [&](int a, int b) { return c[a] > c[b]; });
    net.col_total.resize(net.cols);
    std::vector<double> col_weight(net.cols, 0);
    for (int j = 0; j < net.cols; ++j) {
        net.col_total[j] = c[corder[j]];
        if (p.kind == statistic_kind::linear) col_weight[j] = cp[corder[j]];
    }
    // up to N units, and up to as many rows as there are (a run's length)
    const long long longest = std::max<long long>(sr, net.rows);
    net.log_factorial.resize(static_cast<std::size_t>(longest) + 1);
    for (long long x = 0; x <= longest; ++x) net.log_factorial[x] = lfact(static_cast<int>(x));
    net.log_constant = -lfact(static_cast<int>(sr));
    for (int x : net.row_total) net.log_constant += lfact(x);
    if (!cell_kind(p.kind)) return true;
    // the largest total of each class
    std::vector<int> most(net.classes, 0);
    for (int i = 0; i < net.rows; ++i) {
        most[net.row_class[i]] = std::max(most[net.row_class[i]], net.row_total[i]);
    }
    net.offset.resize(static_cast<std::size_t>(net.classes) * net.cols);
    net.cap.resize(net.offset.size());
    std::size_t size = 0;
    for (int k = 0; k < net.classes; ++k) {
        for (int j = 0; j < net.cols; ++j) {
            const int cap = std::min(most[k], net.col_total[j]);
            net.offset[k * net.cols + j] = size;
            net.cap[k * net.cols + j] = cap;
            size += static_cast<std::size_t>(cap) + 2;  // one spare for the increments
        }
    }
    net.cell.assign(size, 0);
    for (int k = 0; k < net.classes; ++k) {
        // the class's row score (linear) is the same for all its rows
        const double u = p.kind == statistic_kind::linear ? net.class_value[k] : 0;
        for (int j = 0; j < net.cols; ++j) {
            const double e = (static_cast<double>(net.col_total[j]) * net.class_total[k]) / net.n;
            double* g = &net.cell[net.offset[k * net.cols + j]];
            const int cap = net.cap[k * net.cols + j];
            for (int x = 0; x <= cap + 1; ++x) {
                g[x] = cell_value(p.kind, x, e, u * col_weight[j]);
            }
        }
    }
    return true;
}

// The nodes of one stage: keys (the sorted remaining row totals) in an
// open-addressing hash table, with the values that reach each node.
struct stage {
    int width = 0;
    std::vector<int> keys;
    std::vector<std::vector<entry>> values;
    std::vector<std::size_t> merged_at;  // size of each node's list at its last merge
    std::vector<std::int64_t> slots;     // node index + 1, 0 for an empty slot
    std::size_t held = 0;                // entries held in all lists

    void reset(int w) {
        width = w;
        keys.clear();
        values.clear();
        merged_at.clear();
        slots.assign(1024, 0);
        held = 0;
    }
    static std::uint64_t hash(const int* k, int w) {
        std::uint64_t h = 1469598103934665603ULL;
        for (int i = 0; i < w; ++i) {
            h ^= static_cast<std::uint32_t>(k[i]);
            h *= 1099511628211ULL;
            h ^= h >> 29;
        }
        return h;
    }
    std::size_t find_or_add(const int* k) {
        if ((values.size() + 1) * 2 > slots.size()) grow();
        const std::size_t mask = slots.size() - 1;
        std::size_t s = hash(k, width) & mask;
        while (slots[s] != 0) {
            const std::size_t node = static_cast<std::size_t>(slots[s] - 1);
            if (std::memcmp(&keys[node * width], k, sizeof(int) * width) == 0) return node;
            s = (s + 1) & mask;
        }
        const std::size_t node = values.size();
        keys.insert(keys.end(), k, k + width);
        values.emplace_back();
        merged_at.push_back(0);
        slots[s] = static_cast<std::int64_t>(node + 1);
        return node;
    }
    void grow() {
        std::vector<std::int64_t> bigger(slots.size() * 2, 0);
        const std::size_t mask = bigger.size() - 1;
        for (std::size_t node = 0; node < values.size(); ++node) {
            std::size_t s = hash(&keys[node * width], width) & mask;
            while (bigger[s] != 0) s = (s + 1) & mask;
            bigger[s] = static_cast<std::int64_t>(node + 1);
        }
        slots.swap(bigger);
    }
};

// The network's walk over the columns, for both the tail and the law.
class table_walk {
public:
    table_walk(const network& net, const run_limits& limits, run_report& report, double merge_tol)
        : net_(net), budget_(limits, report), merge_tol_(merge_tol) {}

    // Sorts and joins a node's values, its cost counted (sorting costs about
    // log2(size) / 4 formed values a value); false when the run must stop.
    bool merge_counted(std::vector<entry>& vals, double held) {
        const double before = static_cast<double>(vals.size());
        merge_entries(vals, merge_tol_);
        return before < 2 || budget_.spend(before * std::log2(before) / 4, held);
    }
    bool forward(bool tail, int until, double lo, double hi, stage& now, log_sum* at_least,
                 log_sum* greater, std::vector<entry>* finals);
    bool meet(stage& mid, int m, double lo, double hi, log_sum* at_least, log_sum* greater);
    void settle(const int* rho, int j, const std::vector<entry>& vals, double lo, double hi,
                log_sum* at_least, log_sum* greater, std::vector<entry>* open);

private:
    const network& net_;
    budget budget_;
    double merge_tol_;
    std::vector<int> x_, child_, after_, run_start_;
    std::vector<cell_run> cells_;
    std::vector<double> two_row_;
    std::vector<std::pair<double, int>> slopes_;

    double column_value(const int* x, int j) const;
    double column_weight(const int* x, int c) const;
    void step(const int* rho, const int* x, int j, double* f, double* w);
    void last_column(const int* rho, double* f, double* w);
    void bounds(const int* rho, int j, double* low, double* high);
    template <class Leaf>
    bool columns_of(const int* rho, int c, double held, Leaf&& leaf);
};

double table_walk::column_value(const int* x, int j) const {
    if (cell_kind(net_.kind)) {
        double s = 0;
        for (int i = 0; i < net_.rows; ++i) s += net_.g(net_.row_class[i], j)[x[i]];
        return s;
    }
    double s = 0;
    for (int i = 0; i < net_.rows; ++i) s += x[i] * net_.class_value[net_.row_class[i]];
    const double c = net_.col_total[j];
    if (c == 0) return 0;  // an empty column adds nothing
    const double d = s / c - net_.centre;
    return c * d * d;
}

// log(c! / prod x_i!) times the number of distinct columns that permute x
// within runs of interchangeable rows (rows of one class with equal
// remaining totals), which all lead to the same node with the same value.
double table_walk::column_weight(const int* x, int c) const {
    const double* lf = net_.log_factorial.data();
    double w = lf[c];
    for (int i = 0; i < net_.rows; ++i) w -= lf[x[i]];
    const int* rs = run_start_.data();
    int i = 0;
    while (i < net_.rows) {
        int end = i + 1;
        while (end < net_.rows && rs[end] == rs[i]) ++end;
        if (end - i > 1) {
            w += lf[end - i];
            int k = i;
            while (k < end) {
                int m = k + 1;
                while (m < end && x[m] == x[k]) ++m;
                w -= lf[m - k];
                k = m;
            }
        }
        i = end;
    }
    return w;
}

// Bounds of what the columns j.. add from node rho: low is at most and high
// at least the statistic's sum over those columns for every completion.
void table_walk::bounds(const int* rho, int j, double* low, double* high) {
    double lo_sum = 0, hi_sum = 0;
    const int rows = net_.rows;
    long long left = 0;
    for (int i = 0; i < rows; ++i) left += rho[i];
    if (cell_kind(net_.kind) && rows == 2) {
        // Two rows: a column is its first row's count x, and its value
        // h_j(x) = g(first row, x) + g(second row, c_j - x) is convex in x;
        // the columns share the one constraint sum x = rho_1, so the least
        // sum is the greedy one and the largest lies under the chords.
        two_row_.clear();
        cells_.clear();
        long long base = 0;
        for (int jj = j; jj < net_.cols; ++jj) {
            const int c = net_.col_total[jj];
            const int from = std::max(0, c - rho[1]);
            const int to = std::min(c, rho[0]);
            base += from;
            const double* g0 = net_.g(net_.row_class[0], jj);
            const double* g1 = net_.g(net_.row_class[1], jj);
            for (int x = from; x <= to; ++x) two_row_.push_back(g0[x] + g1[c - x]);
            two_row_.push_back(two_row_.back());  // the spare past the cap
            cells_.push_back(cell_run{nullptr, to - from, 0.0});
        }
        std::size_t at = 0;
        for (cell_run& cr : cells_) {
            cr.g = &two_row_[at];
            at += static_cast<std::size_t>(cr.cap) + 2;
        }
        const int units = rho[0] - static_cast<int>(base);
        *low = least_sum(cells_, units);
        *high = most_sum(slopes_, cells_, units);
        return;
    }
    if (cell_kind(net_.kind)) {
        // multipliers that make the columns' separate minima nearly meet the
        // row totals: the increment of each row's cells at its expected count
        std::vector<double> lambda(rows, 0.0);
        for (int i = 0; i < rows; ++i) {
            if (rho[i] == 0 || left == 0) continue;
            const double share = static_cast<double>(rho[i]) / static_cast<double>(left);
            switch (net_.kind) {
                case statistic_kind::pearson:
                    lambda[i] = 2.0 * net_.n * share / net_.class_total[net_.row_class[i]];
                    break;
                case statistic_kind::lr:
                    lambda[i] = 2.0 * std::log(net_.n * share / net_.class_total[net_.row_class[i]]);
                    break;
                case statistic_kind::probability:
                    lambda[i] = std::log(static_cast<double>(rho[i]));
                    break;
                default:
                    break;
            }
        }
        double fixed = 0;
        for (int i = 0; i < rows; ++i) fixed += lambda[i] * rho[i];
        lo_sum = fixed;
        for (int jj = j; jj < net_.cols; ++jj) {
            const int c = net_.col_total[jj];
            cells_.clear();
            for (int i = 0; i < rows; ++i) {
                const int k = net_.row_class[i];
                cells_.push_back(cell_run{net_.g(k, jj), std::min(rho[i], c), lambda[i]});
            }
            lo_sum += least_sum(cells_, c);
            for (cell_run& cr : cells_) cr.lambda = 0;
            hi_sum += most_sum(slopes_, cells_, c);
        }
        // the same bounds row by row (each row's cells share its total, the
        // columns' totals are left out): the smaller upper bound and the
        // larger lower bound hold
        double lo_rows = 0, hi_rows = 0;
        for (int i = 0; i < rows; ++i) {
            const int k = net_.row_class[i];
            cells_.clear();
            for (int jj = j; jj < net_.cols; ++jj) {
                cells_.push_back(cell_run{net_.g(k, jj), std::min(rho[i], net_.col_total[jj]), 0.0});
            }
            lo_rows += least_sum(cells_, rho[i]);
            hi_rows += most_sum(slopes_, cells_, rho[i]);
        }
        lo_sum = std::max(lo_sum, lo_rows);
        hi_sum = std::min(hi_sum, hi_rows);
    } else {
        // the scored sum of a column lies between its lowest and highest
        // fill (rows are in ascending order of score), and the column's
        // value is convex in it
        for (int jj = j; jj < net_.cols; ++jj) {
            const int c = net_.col_total[jj];
            double s_min = 0, s_max = 0;
            int need = c;
            for (int i = 0; i < rows && need > 0; ++i) {
                const int x = std::min(need, rho[i]);
                s_min += x * net_.class_value[net_.row_class[i]];
                need -= x;
            }
            need = c;
            for (int i = rows - 1; i >= 0 && need > 0; --i) {
                const int x = std::min(need, rho[i]);
                s_max += x * net_.class_value[net_.row_class[i]];
                need -= x;
            }
            const double cd = c;
            if (c == 0) continue;
            auto value = [&](double s) {
                const double d = s / cd - net_.centre;
                return cd * d * d;
            };
            const double centre_sum = std::min(std::max(cd * net_.centre, s_min), s_max);
            lo_sum += value(centre_sum);
            hi_sum += std::max(value(s_min), value(s_max));
        }
    }
    *low = lo_sum;
    *high = hi_sum;
}

// Calls leaf(x) for every column x of total c within the remaining totals
// rho, once for each set of columns that permute each other within runs of
// interchangeable rows (x non-increasing within a run). Each column is a
// unit of work, so that a node with very many columns cannot outrun the
// budget (held: the values and nodes held meanwhile); false when the run
// must stop.
template <class Leaf>
bool table_walk::columns_of(const int* rho, int c, double held, Leaf&& leaf) {
    const int rows = net_.rows;
    x_.assign(rows, 0);
    after_.assign(rows + 1, 0);
    run_start_.assign(rows, 0);
    for (int i = rows - 1; i >= 0; --i) after_[i] = after_[i + 1] + rho[i];
    for (int i = 0; i < rows; ++i) {
        const bool same = i > 0 && net_.row_class[i] == net_.row_class[i - 1] && rho[i] == rho[i - 1];
        run_start_[i] = same ? run_start_[i - 1] : i;
    }
    // run_end[i]: one past the last row of i's run
    std::vector<int> run_end(rows);
    for (int i = rows - 1; i >= 0; --i) {
        run_end[i] = (i + 1 < rows && run_start_[i + 1] == run_start_[i]) ? run_end[i + 1] : i + 1;
    }
    constexpr std::size_t every = 4096;
    std::size_t count = 0;
    bool stop = false;
    auto place = [&](auto&& self, int i, int left) -> void {
        if (stop) return;
        if (i == rows - 1) {
            if (left > rho[i]) return;
            if (run_start_[i] != i && left > x_[i - 1]) return;
            x_[i] = left;
            leaf(x_.data());
            // a column costs about as much as a value formed for each row
            if (++count % every == 0 && !budget_.spend(double(rows) * every, held)) stop = true;
            return;
        }
        int top = std::min(rho[i], left);
        if (run_start_[i] != i) top = std::min(top, x_[i - 1]);
        // the rest of the run takes at most x_i each, the rows after it all
        // they have
        const int rest_in_run = run_end[i] - i - 1;
        const long long after_run = after_[run_end[i]];
        const long long need = static_cast<long long>(left) - after_run;
        long long bottom = 0;
        if (need > 0) bottom = (need + rest_in_run) / (rest_in_run + 1);
        bottom = std::max<long long>(bottom, static_cast<long long>(left) - after_[i + 1]);
        for (int v = top; v >= bottom; --v) {
            x_[i] = v;
            self(self, i + 1, left - v);
        }
    };
    place(place, 0, c);
    return !stop && budget_.spend(double(rows) * static_cast<double>(count % every), held);
}

// The column's value and weight, and the node it leads to (child_).
void table_walk::step(const int* rho, const int* x, int j, double* f, double* w) {
    const int rows = net_.rows;
    *f = column_value(x, j);
    *w = column_weight(x, net_.col_total[j]);
    child_.resize(rows);
    for (int i = 0; i < rows; ++i) child_[i] = rho[i] - x[i];
    // the remaining totals sorted within each class
    for (int i = 1; i < rows; ++i) {
        const int v = child_[i];
        int k = i;
        while (k > 0 && net_.row_class[k - 1] == net_.row_class[i] && child_[k - 1] > v) {
            child_[k] = child_[k - 1];
            --k;
        }
        child_[k] = v;
    }
}

// The value and weight of the last column, which takes what is left.
void table_walk::last_column(const int* rho, double* f, double* w) {
    const int rows = net_.rows;
    run_start_.assign(rows, 0);
    for (int i = 0; i < rows; ++i) run_start_[i] = i;
    *f = column_value(rho, net_.cols - 1);
    *w = column_weight(rho, net_.col_total[net_.cols - 1]);
}

// Classifies the values of node rho at stage j by the bounds of what the
// columns j.. add: the mass of every completion of those landing wholly in
// the tail is added at once, those that cannot reach it are dropped, and the
// rest are kept (open).
void table_walk::settle(const int* rho, int j, const std::vector<entry>& vals, double lo, double hi,
                        log_sum* at_least, log_sum* greater, std::vector<entry>* open) {
    const int rows = net_.rows;
    double low, high;
    bounds(rho, j, &low, &high);
    long long left = 0;
    for (int i = 0; i < rows; ++i) left += rho[i];
    double all = lfact(static_cast<int>(left));
    for (int i = 0; i < rows; ++i) all -= lfact(rho[i]);
    settle_values(vals, low, high, lo, hi, all, at_least, greater, open);
}

// The columns 0 .. until - 1, from the start node: each node's values are
// merged, then (tail) classified against [lo, hi] by the bounds of what the
// remaining columns add, and the open ones carried into the node's children.
// With until == cols the last column's values go to `finals` (law). At
// return `now` holds the nodes of stage `until` with their values.
bool table_walk::forward(bool tail, int until, double lo, double hi, stage& now,
                         log_sum* at_least, log_sum* greater, std::vector<entry>* finals) {
    const int rows = net_.rows;
    stage next;
    now.reset(rows);
    now.find_or_add(net_.row_total.data());
    now.values[0].push_back(entry{0.0, 0.0});
    now.held = 1;
    std::vector<entry> kept;
    std::vector<int> rho(rows);
    for (int j = 0; j < until; ++j) {
        const int c = net_.col_total[j];
        next.reset(rows);
        for (std::size_t node = 0; node < now.values.size(); ++node) {
            budget_.report.nodes += 1;
            std::vector<entry>& vals = now.values[node];
            std::copy(&now.keys[node * rows], &now.keys[node * rows] + rows, rho.begin());
            if (!merge_counted(vals, static_cast<double>(now.held + next.held))) return false;
            if (j == net_.cols - 1) {
                double f, w;
                last_column(rho.data(), &f, &w);
                for (const entry& e : vals) finals->push_back(entry{e.v + f, e.m + w});
                now.held -= vals.size();
                const double done = static_cast<double>(vals.size());
                std::vector<entry>().swap(vals);
                if (!budget_.spend(done, static_cast<double>(now.held + finals->size()))) {
                    return false;
                }
                continue;
            }
            kept.clear();
            if (tail) {
                settle(rho.data(), j, vals, lo, hi, at_least, greater, &kept);
            } else {
                kept.assign(vals.begin(), vals.end());
            }
            now.held -= vals.size();
            std::vector<entry>().swap(vals);
            if (kept.empty()) continue;
            double formed = 0;
            const double held = static_cast<double>(now.held + next.held + 4 * next.values.size());
            const bool done = columns_of(rho.data(), c, held, [&](const int* x) {
                double f, w;
                step(rho.data(), x, j, &f, &w);
                const std::size_t to = next.find_or_add(child_.data());
                // a new node costs about as much memory as 16 values
                if (to + 1 == next.values.size()) formed += 16;
                std::vector<entry>& out = next.values[to];
                for (const entry& e : kept) out.push_back(entry{e.v + f, e.m + w});
                next.held += kept.size();
                formed += static_cast<double>(kept.size());
                // long lists are merged as they grow
                if (out.size() >= 4096 && out.size() >= 2 * next.merged_at[to]) {
                    const std::size_t before = out.size();
                    merge_entries(out, merge_tol_);
                    next.held -= before - out.size();
                    next.merged_at[to] = out.size();
                    formed += static_cast<double>(before) * std::log2(static_cast<double>(before)) / 4;
                }
            });
            if (!done || !budget_.spend(formed, static_cast<double>(now.held + next.held))) {
                return false;
            }
        }
        std::swap(now, next);
    }
    return true;
}

// The tail from the nodes of stage `mid` on: the law of what the columns
// mid.. add from each node (its future, built from the last column back,
// nodes shared), sorted with the masses of its upper parts summed, meets the
// node's partial values, each placed by a binary search.
bool table_walk::meet(stage& mid, int m, double lo, double hi, log_sum* at_least,
                      log_sum* greater) {
    const int rows = net_.rows;
    const int cols = net_.cols;
    std::vector<int> rho(rows);
    // only the nodes with open values need a future
    {
        stage open;
        open.reset(rows);
        std::vector<entry> kept;
        for (std::size_t node = 0; node < mid.values.size(); ++node) {
            std::vector<entry>& vals = mid.values[node];
            if (vals.empty()) continue;
            budget_.report.nodes += 1;
            std::copy(&mid.keys[node * rows], &mid.keys[node * rows] + rows, rho.begin());
            merge_entries(vals, merge_tol_);
            kept.clear();
            settle(rho.data(), m, vals, lo, hi, at_least, greater, &kept);
            std::vector<entry>().swap(vals);
            if (kept.empty()) continue;
            const std::size_t to = open.find_or_add(rho.data());
            open.values[to] = kept;
        }
        std::swap(mid, open);
    }
    std::vector<stage> levels(cols - m);
    double added = 0;
    // the nodes of the stages after mid
    for (int j = m; j + 1 < cols; ++j) {
        const stage& here = j == m ? mid : levels[j - m];
        stage& below = levels[j + 1 - m];
        below.reset(rows);
        const std::size_t count = here.keys.size() / rows;
        for (std::size_t node = 0; node < count; ++node) {
            std::copy(&here.keys[node * rows], &here.keys[node * rows] + rows, rho.begin());
            const bool done = columns_of(rho.data(), net_.col_total[j],
                                         4.0 * static_cast<double>(below.values.size()),
                                         [&](const int* x) {
                double f, w;
                step(rho.data(), x, j, &f, &w);
                if (below.find_or_add(child_.data()) + 1 == below.values.size()) added += 16;
            });
            if (done && !budget_.spend(added, 4.0 * static_cast<double>(below.values.size()))) {
                return false;
            }
            added = 0;
            if (!done) return false;
            budget_.report.nodes += 1;
        }
        for (auto& v : below.values) v.shrink_to_fit();
    }
    // the futures, from the last stage back
    std::vector<std::vector<entry>> future, above;
    {
        const stage& last = cols - 1 == m ? mid : levels[cols - 1 - m];
        const std::size_t count = last.keys.size() / rows;
        future.resize(count);
        for (std::size_t node = 0; node < count; ++node) {
            double f, w;
            last_column(&last.keys[node * rows], &f, &w);
            future[node].push_back(entry{f, w});
        }
    }
    double held = static_cast<double>(future.size());
    for (int j = cols - 2; j >= m; --j) {
        const stage& here = j == m ? mid : levels[j - m];
        stage& below = levels[j + 1 - m];
        const std::size_t count = here.keys.size() / rows;
        above.assign(count, std::vector<entry>());
        for (std::size_t node = 0; node < count; ++node) {
            std::copy(&here.keys[node * rows], &here.keys[node * rows] + rows, rho.begin());
            std::vector<entry>& out = above[node];
            double formed = 0;
            std::size_t merged_at = 0;
            const bool done = columns_of(rho.data(), net_.col_total[j], held, [&](const int* x) {
                double f, w;
                step(rho.data(), x, j, &f, &w);
                const std::size_t child = below.find_or_add(child_.data());
                for (const entry& e : future[child]) out.push_back(entry{e.v + f, e.m + w});
                formed += static_cast<double>(future[child].size());
                if (out.size() >= 4096 && out.size() >= 2 * merged_at) {
                    merge_entries(out, merge_tol_);
                    merged_at = out.size();
                }
            });
            if (!done) return false;
            merge_entries(out, merge_tol_);
            out.shrink_to_fit();
            held += static_cast<double>(out.size());
            if (!budget_.spend(formed, held)) return false;
        }
        held = 0;
        for (const auto& v : above) held += static_cast<double>(v.size());
        future.swap(above);
        std::vector<std::vector<entry>>().swap(above);
        below = stage();  // the nodes below are no longer needed
    }
    // the meeting: future[node] is sorted by value
    std::vector<double> suffix;
    for (std::size_t node = 0; node < future.size(); ++node) {
        std::vector<entry>& past = mid.values[node];
        if (past.empty()) continue;
        merge_entries(past, merge_tol_);
        const std::vector<entry>& fut = future[node];
        const std::size_t n = fut.size();
        suffix.assign(n + 1, neg_inf);
        for (std::size_t i = n; i-- > 0;) suffix[i] = log_add(fut[i].m, suffix[i + 1]);
        for (const entry& e : past) {
            const double need_lo = lo - e.v;
            const double need_hi = hi - e.v;
            const std::size_t a = static_cast<std::size_t>(
                std::lower_bound(fut.begin(), fut.end(), need_lo,
                                 [](const entry& x, double t) { return x.v < t; }) - fut.begin());
            const std::size_t b = static_cast<std::size_t>(
                std::upper_bound(fut.begin(), fut.end(), need_hi,
                                 [](double t, const entry& x) { return t < x.v; }) - fut.begin());
            if (a < n) at_least->add(e.m + suffix[a]);
            if (b < n) greater->add(e.m + suffix[b]);
        }
        if (!budget_.spend(static_cast<double>(past.size()), held)) return false;
    }
    return true;
}

// Interrupted or out of budget: the status is already in the report.
run_report failed(run_report r) { return r; }

}  // namespace

double log_add(double a, double b) {
    if (a == neg_inf) return b;
    if (b == neg_inf) return a;
    const double top = std::max(a, b);
    return top + std::log1p(std::exp(-std::fabs(a - b)));
}

run_report table_tail(const table_problem& p, double lo, double hi, double merge_tol,
                      const run_limits& limits, tail_mass* out) {
    run_report report;
    network net;
    try {
        if (!prepare(p, net) || !(lo <= hi) || !(merge_tol >= 0)) {
            report.status = run_status::invalid;
            return report;
        }
        log_sum at_least, greater;
        table_walk walk(net, limits, report, merge_tol);
        // the columns before `mid` carry partial values forward, the columns
        // from `mid` on are summed into each node's future
        const int mid = std::max(1, net.cols - future_columns);
        stage middle;
        if (net.cols == 1) {
            std::vector<entry> finals;
            if (!walk.forward(false, 1, lo, hi, middle, &at_least, &greater, &finals)) {
                return failed(report);
            }
            for (const entry& e : finals) {
                if (e.v >= lo) at_least.add(e.m);
                if (e.v > hi) greater.add(e.m);
            }
        } else if (!walk.forward(true, mid, lo, hi, middle, &at_least, &greater, nullptr) ||
                   !walk.meet(middle, mid, lo, hi, &at_least, &greater)) {
            return failed(report);
        }
        out->log_at_least = at_least.value() + net.log_constant;
        out->log_greater = greater.value() + net.log_constant;
    } catch (const std::bad_alloc&) {
        report.status = run_status::memory;
    }
    return report;
}

// Sorted, merged values with log-probabilities that sum to 1.
void finish_law(std::vector<entry>& values, double merge_tol, double log_constant, law* out) {
    merge_entries(values, merge_tol);
    log_sum total;
    for (const entry& e : values) total.add(e.m);
    const double t = total.value();
    out->value.resize(values.size());
    out->log_p.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        out->value[i] = values[i].v;
        // the constant makes the masses probabilities; the total corrects the
        // rounding of its sum
        out->log_p[i] = (values[i].m + log_constant) - (t + log_constant);
    }
}

run_report table_law(const table_problem& p, double merge_tol, const run_limits& limits, law* out) {
    run_report report;
    network net;
    try {
        if (!prepare(p, net) || !(merge_tol >= 0)) {
            report.status = run_status::invalid;
            return report;
        }
        std::vector<entry> finals;
        table_walk walk(net, limits, report, merge_tol);
        stage last;
        if (!walk.forward(false, net.cols, 0, 0, last, nullptr, nullptr, &finals)) {
            return failed(report);
        }
        finish_law(finals, merge_tol, net.log_constant, out);
    } catch (const std::bad_alloc&) {
        report.status = run_status::memory;
    }
    return report;
}

// ---------------------------------------------------------------------------
// Strata: a network whose stages are the strata and whose one node carries
// the partial sums.

namespace {

bool strata_walk(const std::vector<law>& laws, bool tail, double lo, double hi, double merge_tol,
                 const run_limits& limits, run_report& report, log_sum* at_least,
                 log_sum* greater, std::vector<entry>* finals) {
    budget spend(limits, report);
    const std::size_t k = laws.size();
    std::vector<double> low(k + 1, 0.0), high(k + 1, 0.0);
    for (std::size_t s = k; s-- > 0;) {
        if (laws[s].value.empty()) return false;
        low[s] = low[s + 1] + laws[s].value.front();
        high[s] = high[s + 1] + laws[s].value.back();
    }
    std::vector<entry> now{entry{0.0, 0.0}}, next, open;
    for (std::size_t s = 0; s < k; ++s) {
        report.nodes += 1;
        merge_entries(now, merge_tol);
        if (tail) {
            // the laws are normalised: a value's completions weigh 1 (log 0)
            open.clear();
            settle_values(now, low[s], high[s], lo, hi, 0.0, at_least, greater, &open);
            now.swap(open);
        }
        next.clear();
        const law& l = laws[s];
        std::size_t merged_at = 0;
        for (const entry& e : now) {
            for (std::size_t i = 0; i < l.value.size(); ++i) {
                next.push_back(entry{e.v + l.value[i], e.m + l.log_p[i]});
            }
            if (next.size() >= 4096 && next.size() >= 2 * merged_at) {
                // sorting costs about log2(size) / 4 formed values a value
                const double before = static_cast<double>(next.size());
                merge_entries(next, merge_tol);
                merged_at = next.size();
                if (!spend.spend(before * std::log2(before) / 4, before)) return false;
            }
            if (!spend.spend(static_cast<double>(l.value.size()),
                             static_cast<double>(now.size() + next.size()))) {
                return false;
            }
        }
        now.swap(next);
    }
    if (tail) {
        for (const entry& e : now) {
            if (e.v > hi) greater->add(e.m);
            if (e.v >= lo) at_least->add(e.m);
        }
    } else {
        finals->swap(now);
    }
    return true;
}

}  // namespace

run_report strata_tail(const std::vector<law>& laws, double lo, double hi, double merge_tol,
                       const run_limits& limits, tail_mass* out) {
    run_report report;
    try {
        log_sum at_least, greater;
        if (!(lo <= hi)) {
            report.status = run_status::invalid;
            return report;
        }
        if (!strata_walk(laws, true, lo, hi, merge_tol, limits, report, &at_least, &greater,
                         nullptr)) {
            if (report.status == run_status::ok) report.status = run_status::invalid;
            return report;
        }
        out->log_at_least = at_least.value();
        out->log_greater = greater.value();
    } catch (const std::bad_alloc&) {
        report.status = run_status::memory;
    }
    return report;
}

run_report strata_law(const std::vector<law>& laws, double merge_tol, const run_limits& limits,
                      law* out) {
    run_report report;
    try {
        std::vector<entry> finals;
        if (!strata_walk(laws, false, 0, 0, merge_tol, limits, report, nullptr, nullptr, &finals)) {
            if (report.status == run_status::ok) report.status = run_status::invalid;
            return report;
        }
        finish_law(finals, merge_tol, 0.0, out);
    } catch (const std::bad_alloc&) {
        report.status = run_status::memory;
    }
    return report;
}

// ---------------------------------------------------------------------------
// Goodness of fit: a network over the categories whose node is the number of
// units left. A category's column of x units has weight x log p - log x!,
// and the completions of a node of s units over the categories j.. weigh
// s log(p_j + ...) - log s! together.

namespace {

// The multinomial network, for a tail (classify against [lo, hi]) or a law
// (every outcome's value to `finals`).
run_report multinomial_walk(int n, const std::vector<double>& p, statistic_kind kind, bool tail,
                            double lo, double hi, const run_limits& limits, log_sum* at_least,
                            log_sum* greater, std::vector<entry>* finals) {
    run_report report;
    const int k = static_cast<int>(p.size());
    if (k < 1 || n < 0 || !(lo <= hi) ||
        (kind != statistic_kind::pearson && kind != statistic_kind::lr)) {
        report.status = run_status::invalid;
        return report;
    }
    for (double q : p) {
        if (!(q > 0) || !std::isfinite(q)) {
            report.status = run_status::invalid;
            return report;
        }
    }
    budget spend(limits, report);
    // cell values of each category for 0..n units
    std::vector<double> g(static_cast<std::size_t>(k) * (n + 2));
    for (int j = 0; j < k; ++j) {
        const double e = n * p[j];
        for (int x = 0; x <= n + 1; ++x) g[j * (n + 2) + x] = cell_value(kind, x, e, 0);
    }
    std::vector<double> rest(k + 1, 0.0);  // p_j + ... + p_k
    for (int j = k - 1; j >= 0; --j) rest[j] = rest[j + 1] + p[j];
    std::vector<std::vector<entry>> now(n + 1), next(n + 1);
    now[n].push_back(entry{0.0, 0.0});
    std::vector<cell_run> cells;
    std::vector<std::pair<double, int>> slopes;
    std::vector<entry> kept;
    double held = 1;
    const double merge_tol = tail ? 0.0 : 1e-12 * (1.0 + n);
    for (int j = 0; j < k; ++j) {
        const double lp = std::log(p[j]);
        const double* gj = &g[static_cast<std::size_t>(j) * (n + 2)];
        for (auto& v : next) v.clear();
        for (int s = 0; s <= n; ++s) {
            std::vector<entry>& vals = now[s];
            if (vals.empty()) continue;
            report.nodes += 1;
            merge_entries(vals, merge_tol);
            if (j == k - 1) {
                // the last category takes what is left
                const double w = s * lp - lfact(s);
                for (const entry& e : vals) {
                    const double v = e.v + gj[s];
                    if (!tail) {
                        finals->push_back(entry{v, e.m + w});
                        continue;
                    }
                    if (v > hi) greater->add(e.m + w);
                    if (v >= lo) at_least->add(e.m + w);
                }
                continue;
            }
            kept.clear();
            if (tail) {
                cells.clear();
                for (int jj = j; jj < k; ++jj) {
                    cells.push_back(cell_run{&g[static_cast<std::size_t>(jj) * (n + 2)], s, 0.0});
                }
                const double low = least_sum(cells, s);
                const double high = most_sum(slopes, cells, s);
                const double all = s * std::log(rest[j]) - lfact(s);
                settle_values(vals, low, high, lo, hi, all, at_least, greater, &kept);
            } else {
                kept.assign(vals.begin(), vals.end());
            }
            held -= static_cast<double>(vals.size());
            std::vector<entry>().swap(vals);
            for (int x = 0; x <= s; ++x) {
                const double w = x * lp - lfact(x);
                std::vector<entry>& to = next[s - x];
                for (const entry& e : kept) to.push_back(entry{e.v + gj[x], e.m + w});
            }
            held += static_cast<double>(kept.size()) * (s + 1);
            if (!spend.spend(static_cast<double>(kept.size()) * (s + 1), held)) return report;
        }
        now.swap(next);
    }
    return report;
}

}  // namespace

run_report multinomial_tail(int n, const std::vector<double>& p, statistic_kind kind, double lo,
                            double hi, const run_limits& limits, tail_mass* out) {
    run_report report;
    try {
        log_sum at_least, greater;
        report = multinomial_walk(n, p, kind, true, lo, hi, limits, &at_least, &greater, nullptr);
        if (report.status != run_status::ok) return report;
        const double constant = lfact(n);
        out->log_at_least = at_least.value() + constant;
        out->log_greater = greater.value() + constant;
    } catch (const std::bad_alloc&) {
        report.status = run_status::memory;
    }
    return report;
}

run_report multinomial_law(int n, const std::vector<double>& p, statistic_kind kind,
                           double merge_tol, const run_limits& limits, law* out) {
    run_report report;
    try {
        std::vector<entry> finals;
        report = multinomial_walk(n, p, kind, false, 0, 0, limits, nullptr, nullptr, &finals);
        if (report.status != run_status::ok) return report;
        finish_law(finals, merge_tol, lfact(n), out);
    } catch (const std::bad_alloc&) {
        report.status = run_status::memory;
    }
    return report;
}

}  // namespace vx
