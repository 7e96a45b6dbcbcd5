// Number styles of messages and reprs, and the display texts of the core errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/calc_error.hpp"
#include "support/number_format.hpp"

using namespace corvane;

namespace {

struct StyleCase {
    double value;
    const char* plain;
    const char* fixed0;
    const char* sci3;
    const char* list;
};

const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

const StyleCase STYLE_CASES[] = {
    {0.0, "0", "0", "0.000e0", "0.0"},
    {-0.0, "-0", "-0", "-0.000e0", "-0.0"},
    {1.0, "1", "1", "1.000e0", "1.0"},
    {1e-7, "0.0000001", "0", "1.000e-7", "1e-7"},
    {2e7, "20000000", "20000000", "2.000e7", "20000000.0"},
    {1e16, "10000000000000000", "10000000000000000", "1.000e16", "1e16"},
    {1.5e16, "15000000000000000", "15000000000000000", "1.500e16", "1.5e16"},
    {1e-5, "0.00001", "0", "1.000e-5", "1e-5"},
    {5e-324, nullptr, "0", "4.941e-324", "5e-324"},
    {0.1 + 0.2, "0.30000000000000004", "0", "3.000e-1", "0.30000000000000004"},
    {nan_, "NaN", "NaN", "NaN", "NaN"},
    {inf, "inf", "inf", "inf", "inf"},
    {-inf, "-inf", "-inf", "-inf", "-inf"},
    {2.5, "2.5", "2", "2.500e0", "2.5"},  // fixed rounds ties to even
    {1.4e7, "14000000", "14000000", "1.400e7", "14000000.0"},
    {0.0253, "0.0253", "0", "2.530e-2", "0.0253"},
    {123456.0, "123456", "123456", "1.235e5", "123456.0"},
    {-2.5e-12, "-0.0000000000025", "-0", "-2.500e-12", "-2.5e-12"},
    {1e-4, "0.0001", "0", "1.000e-4", "0.0001"},
};

}  // namespace

TEST(NumberFormat, StylesTable) {
    for (const StyleCase& c : STYLE_CASES) {
        SCOPED_TRACE(c.sci3);
        if (c.plain) EXPECT_EQ(format_plain(c.value), c.plain);
        EXPECT_EQ(format_fixed(c.value, 0), c.fixed0);
        EXPECT_EQ(format_sci3(c.value), c.sci3);
        EXPECT_EQ(format_list_float(c.value), c.list);
    }
}

TEST(NumberFormat, SmallestSubnormalIsPositionalAndRoundTrips) {
    const std::string s = format_plain(5e-324);
    EXPECT_EQ(s.rfind("0.000", 0), 0u);
    EXPECT_EQ(s.find('e'), std::string::npos);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), 5e-324);  // stod throws on subnormals
}

TEST(NumberFormat, FixedDecimals) {
    EXPECT_EQ(format_fixed(7.4154, 3), "7.415");
    EXPECT_EQ(format_fixed(1500000.4, 0), "1500000");
    EXPECT_EQ(format_fixed(0.125, 2), "0.12");  // exact tie, to even
}

TEST(NumberFormat, ListsAndQuoting) {
    EXPECT_EQ(format_float_list({1.0, 0.5}), "[1.0, 0.5]");
    EXPECT_EQ(format_float_list({}), "[]");
    EXPECT_EQ(format_string_list({"AP", "PA"}), "[\"AP\", \"PA\"]");
    EXPECT_EQ(quote_string("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
    EXPECT_EQ(quote_string(std::string("\x01", 1)), "\"\\u{1}\"");
}

TEST(CalcErrorText, EveryKind) {
    struct Case {
        CalcError error;
        const char* text;
    } cases[] = {
        {CalcError::invalid_thickness(-1.0), "invalid layer thickness: -1 (must be > 0)"},
        {CalcError::invalid_thickness(1e-7), "invalid layer thickness: 0.0000001 (must be > 0)"},
        {CalcError::invalid_source_strength(0.0), "invalid source strength: 0 (must be > 0)"},
        {CalcError::invalid_energy(0.0), "invalid energy: 0 eV (must be > 0)"},
        {CalcError::invalid_density(-2.5), "invalid density: -2.5 g/cm\u00b3 (must be > 0)"},
        {CalcError::unknown_nuclide("Xx1"), "unknown nuclide: Xx1"},
        {CalcError::unknown_element("Xq"), "unknown element: Xq"},
        {CalcError::energy_out_of_range("photon dose AP", 5000.0, 1e4, 1e10),
         "energy 5000 eV is outside data range [10000, 10000000000] for nuclide photon dose AP"},
        {CalcError::invalid_composition(), "invalid composition: fractions must be > 0"},
        {CalcError::unknown_dose_geometry("XY"),
         "unknown dose geometry: XY (expected AP, PA, RLAT, LLAT, ROT, or ISO)"},
        {CalcError::formula_parse("empty formula: ''"), "failed to parse chemical formula: empty formula: ''"},
        {CalcError::data_loading("dose missing"), "data loading error: dose missing"},
        {CalcError::internal("unknown quantity"), "internal error: unknown quantity"},
        {CalcError::response_particle("exposure", "neutron"),
         "response exposure is defined for photons only, not for a neutron source (a neutron dose takes "
         "\"H*(10)\" or a geometry: AP, PA, RLAT, LLAT, ROT, ISO)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
}
