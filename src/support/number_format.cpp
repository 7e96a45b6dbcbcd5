/*
 * Formats numbers and strings as display text. The number forms are shortest fixed notation, fixed
 * decimals, four-significant-digit scientific, and list floats that always show a point or an
 * exponent. Strings are double-quoted and escaped, and there are bracketed lists of list floats
 * and quoted strings. Every number form writes non-finite values as NaN, inf or -inf, and the
 * scientific forms pass through plain_exponent.
 */
#include "support/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace corvane {
namespace {

const char* non_finite(double v) {
    // NaN is tested first because v > 0 is false for it and would otherwise give "-inf".
    if (std::isnan(v)) return "NaN";
    return v > 0 ? "inf" : "-inf";
}

// "1.5e+16" / "1e-05" -> "1.5e16" / "1e-5": a plain exponent without plus sign or leading zeros.
std::string plain_exponent(const char* begin, const char* end) {
    std::string out;
    const char* e = begin;
    while (e != end && *e != 'e') ++e;
    out.assign(begin, e);
    if (e == end) return out;
    ++e;
    out.push_back('e');
    if (e != end && (*e == '+' || *e == '-')) {
        if (*e == '-') out.push_back('-');
        ++e;
    }
    while (e + 1 < end && *e == '0') ++e;
    // The zero skip stops one short of end, so an all-zero exponent keeps one digit: "1e+00"
    // becomes "1e0".
    out.append(e, end);
    return out;
}

}  // namespace

std::string format_plain(double v) {
    if (!std::isfinite(v)) return non_finite(v);
    char buf[400];
    // Without a precision, to_chars gives the shortest text that reads back to v: 0.1 gives "0.1",
    // and 1e20 gives a 21-digit integer.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

std::string format_fixed(double v, int decimals) {
    if (!std::isfinite(v)) return non_finite(v);
    char buf[400];
    // decimals counts digits after the point, rounded: format_fixed(1.5, 2) gives "1.50".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

std::string format_sci3(double v) {
    if (!std::isfinite(v)) return non_finite(v);
    char buf[64];
    // Precision 3 means three digits after the point: 12340 gives "1.234e+04", which is returned
    // as "1.234e4".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 3);
    return plain_exponent(buf, res.ptr);
}

std::string format_list_float(double v) {
    if (!std::isfinite(v)) return non_finite(v);
    double mag = std::fabs(v);
    char buf[400];
    // Zero stays fixed. 0.0001 prints fixed as "0.0001", while 5e-05 becomes "5e-5" and 1e16
    // becomes "1e16".
    if (mag != 0.0 && (mag < 1e-4 || mag >= 1e16)) {
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        return plain_exponent(buf, res.ptr);
    }
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string out(buf, res.ptr);
    // An integral value still reads as a float: 3 gives "3.0".
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::string quote_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "\\u{%x}", c);
                    out += hex;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += '"';
    return out;
}

std::string format_float_list(const std::vector<double>& values) {
    // Elements are joined by ", ", and an empty vector gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += format_list_float(values[i]);
    }
    return out + "]";
}

std::string format_string_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += quote_string(items[i]);
    }
    return out + "]";
}

}  // namespace corvane
