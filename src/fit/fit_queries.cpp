// The pieces of an interpolation query on a fit set: quantity resolution, axis checks,
// extrapolation records and the messages and repr built from them.
#include "fit/fit.hpp"

#include <algorithm>

#include "support/number_format.hpp"

namespace corvane {

// With no requested name, a choice is made only when exactly one quantity exists; an empty list
// also fails with the disambiguation message. A requested name must match an entry exactly.
FitResult<std::string> resolve_quantity(const std::vector<std::string>& quantities,
                                        const std::optional<std::string>& requested) {
    if (!requested) {
        if (quantities.size() == 1) return quantities[0];
        return FitResult<std::string>::failure("Fit has multiple quantities " + format_string_list(quantities) +
                                               "; pass quantity= to disambiguate.");
    }
    if (std::find(quantities.begin(), quantities.end(), *requested) == quantities.end())
        return FitResult<std::string>::failure("Quantity '" + *requested +
                                               "' not available. Available: " + format_string_list(quantities));
    return *requested;
}

// names is taken by value and sorted in byte order, then compared element by element with axes. A
// match therefore needs axes to be already in that same order and of the same length, so a
// repeated or missing name makes the comparison fail.
std::optional<std::string> check_query_axes(const std::vector<std::string>& axes, std::vector<std::string> names) {
    if (names.empty()) return "Expected axes " + format_string_list(axes) + ", got none";
    sort_names(names);
    if (names != axes) return "Expected axes " + format_string_list(axes) + ", got " + format_string_list(names);
    return std::nullopt;
}

std::vector<ExtrapolationRecord> extrapolation_records(const FitSet& set, std::span<const double> query) {
    std::vector<ExtrapolationRecord> records;
    // Axes, ranges and query values are paired by position; entries beyond the shortest of the
    // three are ignored.
    const std::size_t d = std::min({set.axes.size(), set.ranges.size(), query.size()});
    for (std::size_t j = 0; j < d; ++j) {
        const AxisRange& range = set.ranges[j];
        // Both bounds are inclusive: a value equal to lo or hi is not recorded.
        if (query[j] < range.lo || query[j] > range.hi)  // NaN compares false both ways: inside
            records.push_back({set.axes[j], query[j], range.lo, range.hi});
    }
    return records;
}

std::string extrapolation_message(const std::vector<ExtrapolationRecord>& records) {
    std::string message = "Extrapolating: ";
    // Records are joined with "; " in the order given, which extrapolation_records makes the axis
    // order.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ExtrapolationRecord& r = records[i];
        if (i > 0) message += "; ";
        message += r.axis + "=" + format_plain(r.value) + " is outside simulated range [" + format_plain(r.lo) + ", " +
                   format_plain(r.hi) + "]";
    }
    message += ". Build-up factor may be inaccurate.";
    return message;
}

std::string buildup_fit_repr(const std::vector<std::string>& axes, std::size_t n_points,
                             const std::vector<std::string>& quantities,
                             const std::vector<std::string>& constant_axes) {
    std::string text = "BuildupFit(axes=" + format_string_list(axes) + ", n_points=" + std::to_string(n_points) +
                       ", quantities=" + format_string_list(quantities);
    // The constant_axes field is left out of the text entirely when there are none.
    if (!constant_axes.empty()) text += ", constant_axes=" + format_string_list(constant_axes);
    return text + ")";
}

}  // namespace corvane
