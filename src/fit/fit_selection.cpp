// Selection of the quantities a build-up fit is made of, over Monte Carlo results: the candidate
// keys, the per-point uncertainties, the quantities non-zero at every point.
#include "fit/fit_selection.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane {

namespace {

// Compares raw bytes with memcmp, so characters sort by unsigned byte value regardless of locale,
// and a string that is a prefix of another sorts first; the n == 0 guard skips memcmp when either
// string is empty.
bool byte_less(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c < 0 || (c == 0 && a.size() < b.size());
}

}  // namespace

// Stable, so names that compare equal keep their input order.
void sort_names(std::vector<std::string>& names) { std::stable_sort(names.begin(), names.end(), byte_less); }

// Keeps those keys of the first result, in byte order, that occur in every later result. Each
// later list is sorted with the same comparator because binary_search requires it. Duplicates in
// the first list survive.
std::vector<std::string> candidate_quantities(const std::vector<std::vector<std::string>>& keys_per_result) {
    if (keys_per_result.empty()) return {};
    std::vector<std::string> candidates = keys_per_result[0];
    sort_names(candidates);
    for (std::size_t r = 1; r < keys_per_result.size(); ++r) {
        std::vector<std::string> present = keys_per_result[r];
        sort_names(present);
        std::erase_if(candidates, [&](const std::string& key) {
            return !std::binary_search(present.begin(), present.end(), key, byte_less);
        });
    }
    return candidates;
}

double relative_uncertainty(std::optional<double> pk, std::optional<double> sd) {
    const double point_kernel = pk.value_or(0.0);
    const double std_dev = sd.value_or(0.01);
    // A missing, non-positive or NaN point-kernel value yields the 0.01 default, while a missing
    // sd only replaces the numerator. Example: pk = 2 and sd = 0.1 give 0.05, and sd = 0 is raised
    // to the 1e-10 floor.
    if (!(point_kernel > 0.0)) return 0.01;
    const double ratio = std_dev / point_kernel;
    return std::isnan(ratio) ? 1e-10 : std::max(ratio, 1e-10);
}

std::optional<KeptQuantities> select_quantities(const std::vector<std::string>& candidates, std::size_t n_points,
                                                const SampleLookup& lookup) {
    KeptQuantities kept;
    for (const std::string& key : candidates) {
        QuantitySamples samples;
        samples.y.reserve(n_points);
        samples.s.reserve(n_points);
        bool keep = true;
        for (std::size_t k = 0; k < n_points && keep; ++k) {
            double buildup = 0.0;
            const LookupStatus status = lookup(k, key, SampleField::Buildup, buildup);
            // A failed lookup abandons the whole selection, discarding quantities already kept.
            if (status == LookupStatus::Failed) return std::nullopt;
            // A quantity that is absent or exactly zero at any point is dropped whole; with
            // n_points = 0, every candidate is kept with empty samples.
            if (status == LookupStatus::Absent || buildup == 0.0) {
                keep = false;
                break;
            }
            std::optional<double> fields[2];
            const SampleField which[2] = {SampleField::PointKernel, SampleField::StdDev};
            for (int f = 0; f < 2; ++f) {
                double value = 0.0;
                const LookupStatus field_status = lookup(k, key, which[f], value);
                if (field_status == LookupStatus::Failed) return std::nullopt;
                // An absent field leaves its optional empty, so relative_uncertainty applies its
                // defaults.
                if (field_status == LookupStatus::Found) fields[f] = value;
            }
            samples.y.push_back(buildup);
            samples.s.push_back(relative_uncertainty(fields[0], fields[1]));
        }
        if (keep) kept.emplace(key, std::move(samples));
    }
    return kept;
}

}  // namespace corvane
