// The number styles of messages and reprs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Shortest decimal that reads back to the same double, positional, no exponent,
// no fractional part for integral values: 10, 2.5, 0.0000001, NaN, inf, -inf.
std::string format_plain(double v);

// Positional with exactly n digits after the point, ties to even; no point when n == 0.
std::string format_fixed(double v, int decimals);

// One digit, a point, three digits, "e" and a plain exponent: 1.234e-5, 2.500e0, 0.000e0.
std::string format_sci3(double v);

// A float as an item of a list: shortest round-trip with ".0" kept on integral values,
// exponent form when |v| >= 1e16 or 0 < |v| < 1e-4 (1e-5, 1.5e16).
std::string format_list_float(double v);

// A string as a double-quoted literal with backslash escapes for quotes, backslashes
// and control characters.
std::string quote_string(std::string_view s);

// "[1.0, 0.5]" and "[\"a\", \"b\"]".
std::string format_float_list(const std::vector<double>& values);
std::string format_string_list(const std::vector<std::string>& items);

}  // namespace corvane
