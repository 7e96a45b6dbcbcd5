// Selection of the quantities a build-up fit is made of, over Monte Carlo results: the candidate
// keys present in every result, the per-point relative uncertainties, and the quantities whose
// build-up value is non-zero at every point. Nothing here throws, prints or logs.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Per-point build-up factors and relative uncertainties of one quantity, in point order.
struct QuantitySamples {
    std::vector<double> y, s;
};

using KeptQuantities = std::map<std::string, QuantitySamples>;

// Byte-wise stable sort of names.
void sort_names(std::vector<std::string>& names);

// The keys of the first result sorted byte-wise, keeping those present in every result.
std::vector<std::string> candidate_quantities(const std::vector<std::vector<std::string>>& keys_per_result);

// The per-point relative uncertainty: max(sd / pk, 1e-10) when pk > 0 (NaN ratio: 1e-10), else 0.01.
// An absent pk counts as 0, an absent sd as 0.01.
double relative_uncertainty(std::optional<double> pk, std::optional<double> sd);

enum class SampleField { Buildup, PointKernel, StdDev };
enum class LookupStatus { Found, Absent, Failed };
// lookup(point, key, field, out): writes the value to `out` when Found; Failed aborts the selection
// (the frame has an exception pending).
using SampleLookup = std::function<LookupStatus(std::size_t, const std::string&, SampleField, double&)>;

// Selection of the quantities with a non-zero build-up value at every point. Values are looked up in
// exactly the order they are examined: per candidate, per point, the build-up value, then (unless it is
// 0, which drops the candidate and ends its scan) the point-kernel value and the standard deviation.
// nullopt when a lookup failed; an empty map when nothing was kept (NO_NONZERO_QUANTITY_MESSAGE).
std::optional<KeptQuantities> select_quantities(const std::vector<std::string>& candidates, std::size_t n_points,
                                                const SampleLookup& lookup);

inline constexpr std::string_view NO_NONZERO_QUANTITY_MESSAGE =
    "BuildupFit has no quantity with all-points non-zero build-up values. Either MC tallies returned 0 "
    "(re-run with more particles or use variance reduction), or the points dropped per quantity differ "
    "(this implementation requires the same kept-set across quantities).";

}  // namespace corvane
