// The compiled-in radionuclide table, nuclide names as people write them, equilibrium progeny and
// decay with ingrowth along the chains.
#include "geometry/radionuclide.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "support/name_match.hpp"

namespace corvane {

namespace {

// A photon line stored decimal-exact: energy in units of 0.1 eV, yield = digits / 10^power per decay.
struct RadionuclideLine {
    std::uint32_t energy_dev;
    std::uint32_t digits : 24;
    std::uint32_t power : 8;
};
struct RadionuclideDaughter {
    std::size_t index;  // into kRadionuclides
    double branching;
};
struct RadionuclideRecord {
    std::string_view name;
    double half_life_s;
    std::size_t first_line, line_count, first_daughter, daughter_count;
};

// kRadionuclideLines, kRadionuclideDaughters, kRadionuclides.
#include "generated/radionuclides.inc"

static_assert(sizeof(RadionuclideLine) == 8);

// 10^0 to 10^22, every one exact in a double: digits / 10^power is then the double nearest to
// the decimal yield ICRP writes.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double line_energy_ev(const RadionuclideLine& l) { return static_cast<double>(l.energy_dev) / 10.0; }
double line_yield(const RadionuclideLine& l) { return static_cast<double>(l.digits) / kPowersOfTen[l.power]; }

const RadionuclideRecord* find_record(std::string_view name) {
    const auto* end = std::end(kRadionuclides);
    const auto* it = std::lower_bound(std::begin(kRadionuclides), end, name,
                                      [](const RadionuclideRecord& r, std::string_view key) { return r.name < key; });
    return (it != end && it->name == name) ? it : nullptr;
}

std::size_t index_of(const RadionuclideRecord& r) { return static_cast<std::size_t>(&r - std::begin(kRadionuclides)); }

double decay_constant(std::size_t i) { return std::log(2.0) / kRadionuclides[i].half_life_s; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "co" -> "Co".
std::string element_spelling(std::string_view letters) {
    std::string s(letters);
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// Adds `activity` of descendants in equilibrium with `parent` below `node`, `ratio` being the
// node's activity per unit activity of the parent.
void add_equilibrium_progeny(std::size_t parent, std::size_t node, double ratio, double activity,
                             std::vector<double>& activities) {
    const RadionuclideRecord& r = kRadionuclides[node];
    const double parent_half_life = kRadionuclides[parent].half_life_s;
    for (std::size_t k = r.first_daughter; k < r.first_daughter + r.daughter_count; ++k) {
        const RadionuclideDaughter& d = kRadionuclideDaughters[k];
        const double half_life = kRadionuclides[d.index].half_life_s;
        if (!(half_life < parent_half_life)) continue;  // outlives the parent: no equilibrium
        // b lambda_d / (lambda_d - lambda_P) with lambda = ln 2 / T.
        const double next = ratio * d.branching * parent_half_life / (parent_half_life - half_life);
        activities[d.index] += activity * next;
        add_equilibrium_progeny(parent, d.index, next, activity, activities);
    }
}

// Adds the activities at time t of `node` and every descendant that come from a nuclide of
// activity `activity` at t = 0, `path` holding lambda t of the members from that nuclide to
// `node`'s parent and `branching` the product of their branching fractions to `node`.
void add_decayed_chain(std::size_t node, double t, double activity, double branching, std::vector<double>& path,
                       std::vector<double>& activities) {
    path.push_back(decay_constant(node) * t);
    activities[node] += activity * branching * bateman_activity_ratio(path);
    const RadionuclideRecord& r = kRadionuclides[node];
    for (std::size_t k = r.first_daughter; k < r.first_daughter + r.daughter_count; ++k) {
        const RadionuclideDaughter& d = kRadionuclideDaughters[k];
        add_decayed_chain(d.index, t, activity, branching * d.branching, path, activities);
    }
    path.pop_back();
}

}  // namespace

std::size_t radionuclide_count() noexcept { return std::size(kRadionuclides); }

std::string_view radionuclide_name(std::size_t index) noexcept {
    return index < std::size(kRadionuclides) ? kRadionuclides[index].name : std::string_view{};
}

std::string_view radionuclide_table_name(std::string_view name) {
    if (const RadionuclideRecord* r = find_record(name)) return r->name;
    const std::string folded = fold_name(name);
    // Runs of letters and digits: element-mass[-state] or mass[state]-element[state].
    std::vector<std::string_view> runs;
    std::string_view rest = folded;
    while (!rest.empty()) {
        const bool digits = is_digit(rest[0]);
        std::size_t n = 0;
        while (n < rest.size() && is_digit(rest[n]) == digits) ++n;
        runs.push_back(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    std::vector<std::string> candidates;
    auto is_state = [](std::string_view s) { return s.empty() || s == "m" || s == "n"; };
    if ((runs.size() == 2 || runs.size() == 3) && is_letter(runs[0][0]) && runs[0].size() <= 2) {
        const std::string_view state = runs.size() == 3 ? runs[2] : std::string_view{};
        if (is_state(state))
            candidates.push_back(element_spelling(runs[0]) + std::string(runs[1]) + std::string(state));
    } else if (runs.size() == 2 && is_digit(runs[0][0])) {
        const std::string_view letters = runs[1];
        if (letters.size() <= 2) candidates.push_back(element_spelling(letters) + std::string(runs[0]));
        if (letters.size() >= 2 && is_state(letters.substr(0, 1)))  // "99mtc"
            candidates.push_back(element_spelling(letters.substr(1)) + std::string(runs[0]) + letters[0]);
        if (letters.size() >= 2 && is_state(letters.substr(letters.size() - 1)))  // "99tcm"
            candidates.push_back(element_spelling(letters.substr(0, letters.size() - 1)) + std::string(runs[0]) +
                                 letters.back());
    }
    for (const std::string& c : candidates)
        if (const RadionuclideRecord* r = find_record(c)) return r->name;
    return {};
}

std::vector<std::string_view> closest_radionuclide_names(std::string_view name, std::size_t count) {
    std::vector<std::string_view> names;
    names.reserve(std::size(kRadionuclides));
    for (const RadionuclideRecord& r : kRadionuclides) names.push_back(r.name);
    return closest_names(name, names, count);
}

Result<double> radionuclide_half_life(std::string_view name) {
    const RadionuclideRecord* r = find_record(radionuclide_table_name(name));
    if (r == nullptr) return CalcError::unknown_nuclide(std::string(name));
    return r->half_life_s;
}

double bateman_activity_ratio(const std::vector<double>& mu) {
    using real = long double;  // products of mu_i and divided differences span far more than 1e308
    const std::size_t n = mu.size();
    if (n == 0) return 0.0;
    std::vector<real> x(mu.begin(), mu.end());
    std::sort(x.begin(), x.end());
    const real shift = x[0];
    for (real& v : x) v -= shift;
    // dd[i][j]: the divided difference of exp(-x) over x_i .. x_j (sorted), signed so that it is
    // positive: the integral of exp(-sum s_k x_k) over the simplex (Hermite-Genocchi). Over a
    // spread of at most 1 it is summed as a Taylor series about x_i (terms at most 1/(k! r!), no
    // cancellation beyond e^2); over a wider spread by the recurrence
    // (dd[i][j-1] - dd[i+1][j]) / (x_j - x_i), whose difference loses little since x_j - x_i > 1.
    constexpr int kMaxTerms = 32;
    std::vector<real> dd(n * n, 0.0L);  // dd[i * n + j]
    for (std::size_t len = 1; len <= n; ++len) {
        for (std::size_t i = 0; i + len <= n; ++i) {
            const std::size_t j = i + len - 1;
            const real spread = x[j] - x[i];
            real& out = dd[i * n + j];
            if (len == 1) {
                out = std::exp(-x[i]);
            } else if (spread > 1.0L) {
                out = (dd[i * n + j - 1] - dd[(i + 1) * n + j]) / spread;
            } else {
                // Term k is at most spread^k / k! of the first: stop where that is below 1e-21.
                int terms = 1;
                for (real bound = spread; terms < kMaxTerms && bound >= 1e-21L; ++terms)
                    bound *= spread / static_cast<real>(terms + 1);
                // h_k: complete homogeneous symmetric polynomials of the points less x_i.
                real h[kMaxTerms + 1] = {1.0L};
                for (std::size_t m = i + 1; m <= j; ++m) {
                    const real y = x[m] - x[i];
                    for (int k = 1; k <= terms; ++k) h[k] += y * h[k - 1];
                }
                const std::size_t r = len - 1;
                real factorial = 1.0L;  // (k + r)!
                for (std::size_t f = 2; f <= r; ++f) factorial *= static_cast<real>(f);
                real sum = 0.0L;
                for (int k = 0; k <= terms; ++k) {
                    if (k > 0) factorial *= static_cast<real>(static_cast<std::size_t>(k) + r);
                    sum += ((k % 2) ? -h[k] : h[k]) / factorial;
                }
                out = std::exp(-x[i]) * sum;
            }
        }
    }
    real ratio = std::exp(-shift) * dd[n - 1];
    for (std::size_t k = 1; k < n; ++k) ratio *= static_cast<real>(mu[k]);
    return ratio > 0.0L ? static_cast<double>(ratio) : 0.0;
}

Result<std::vector<PhotonLine>> decay_photon_lines(const std::vector<std::pair<std::string, double>>& activities_bq,
                                                   bool progeny, std::optional<double> decay_time_s) {
    if (decay_time_s && !(std::isfinite(*decay_time_s) && *decay_time_s >= 0.0))
        return CalcError::internal("decay time must be finite and >= 0");
    std::vector<double> at_start(std::size(kRadionuclides), 0.0);
    for (const auto& [name, activity] : activities_bq) {
        const RadionuclideRecord* r = find_record(radionuclide_table_name(name));
        if (r == nullptr) return CalcError::unknown_nuclide(name);
        if (!(std::isfinite(activity) && activity > 0.0)) return CalcError::invalid_source_strength(activity);
        const std::size_t i = index_of(*r);
        at_start[i] += activity;
        if (progeny) add_equilibrium_progeny(i, i, 1.0, activity, at_start);
    }
    std::vector<double> activities = at_start;
    if (decay_time_s && *decay_time_s > 0.0) {
        std::fill(activities.begin(), activities.end(), 0.0);
        std::vector<double> path;
        for (std::size_t i = 0; i < at_start.size(); ++i)
            if (at_start[i] > 0.0) add_decayed_chain(i, *decay_time_s, at_start[i], 1.0, path, activities);
    }
    std::vector<PhotonLine> emitted;
    for (std::size_t i = 0; i < activities.size(); ++i) {
        if (!(activities[i] > 0.0)) continue;
        const RadionuclideRecord& r = kRadionuclides[i];
        for (std::size_t k = r.first_line; k < r.first_line + r.line_count; ++k) {
            const RadionuclideLine& l = kRadionuclideLines[k];
            emitted.push_back({line_energy_ev(l), activities[i] * line_yield(l)});
        }
    }
    // Lines of one energy summed in the order they were listed (nuclides in table order).
    std::stable_sort(emitted.begin(), emitted.end(),
                     [](const PhotonLine& a, const PhotonLine& b) { return a.energy_ev < b.energy_ev; });
    std::vector<PhotonLine> out;
    for (const PhotonLine& l : emitted) {
        if (!out.empty() && out.back().energy_ev == l.energy_ev)
            out.back().intensity += l.intensity;
        else
            out.push_back(l);
    }
    std::erase_if(out, [](const PhotonLine& l) { return !(l.intensity > 0.0); });
    return out;
}

}  // namespace corvane
