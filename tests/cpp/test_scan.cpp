// Dose curves: every point equals point_kernel_dose on the stack it stands for, bit for bit.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kernel/scan.hpp"
#include "shielding_fixtures.hpp"

namespace corvane {
namespace {

using fixtures::error_text;

struct Shield {
    Material water{{{"H2O", 1.0}}, "mass", 1.0};
    Material iron{{{"Fe", 1.0}}, "mass", 7.874};
    std::vector<Layer> layers{{water, 10.0}, {std::nullopt, 2.0}, {iron, 5.0}};
};

TEST(Scan, PointsEqualTheSingleCalculation) {
    const Shield s;
    const Source photon{EnergySpec{1.25e6}, Particle::Photon};
    const Source spectrum{EnergySpec{Spectrum{{1e5, 1.0}, {2e6, 3.0}}}, Particle::Neutron};
    const BuildupModel taylor = BuildupModel::taylor(10.0, -0.1, 0.05);
    const std::vector<double> values = {0.5, 3.0, 17.25};
    for (const Source* source : {&photon, &spectrum}) {
        for (const std::size_t layer : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            const auto curve = scan_dose(s.layers, *source, "AP", taylor, ScanVariable::Thickness, layer, values);
            ASSERT_TRUE(curve.ok()) << error_text(curve);
            for (std::size_t k = 0; k < values.size(); ++k) {
                std::vector<Layer> stack = s.layers;
                stack[layer].thickness = values[k];
                const auto single = point_kernel_dose(stack, source->energy, source->particle, "AP", taylor);
                EXPECT_EQ(curve->flux[k], single->flux) << layer << ", " << k;
                EXPECT_EQ(curve->dose[k], *single->dose) << layer << ", " << k;
            }
        }
        const std::vector<double> distances = {17.5, 40.0, 1e3};
        const auto curve = scan_dose(s.layers, *source, "ISO", taylor, ScanVariable::Distance, 0, distances);
        ASSERT_TRUE(curve.ok());
        for (std::size_t k = 0; k < distances.size(); ++k) {
            std::vector<Layer> stack = s.layers;
            stack.push_back({std::nullopt, distances[k] - shield_outer_radius(s.layers)});
            const auto single = point_kernel_dose(stack, source->energy, source->particle, "ISO", taylor);
            EXPECT_EQ(curve->flux[k], single->flux) << k;
            EXPECT_EQ(curve->dose[k], *single->dose) << k;
        }
    }
}

TEST(Scan, ValuesAreCheckedBeforeTheCalculation) {
    const Shield s;
    const Material unknown{{{"Xq", 1.0}}, "mass", 1.0};
    const std::vector<Layer> bad = {{unknown, 1.0}};
    const Source photon{EnergySpec{1e6}, Particle::Photon};
    const BuildupModel none;
    EXPECT_EQ(error_text(scan_dose(bad, photon, "AP", none, ScanVariable::Thickness, 0, std::vector<double>{1.0, 0.0})),
              error_text(validate_thickness(0.0)));
    EXPECT_EQ(error_text(scan_dose(bad, photon, "AP", none, ScanVariable::Thickness, 0, std::vector<double>{1.0})),
              error_text(point_kernel_dose(bad, photon.energy, photon.particle, "AP", none)));
    EXPECT_EQ(error_text(scan_dose(s.layers, photon, "AP", none, ScanVariable::Distance, 0, std::vector<double>{17.0})),
              error_text(validate_thickness(0.0)));
    const auto energies =
        scan_dose(s.layers, photon, "AP", none, ScanVariable::Energy, 0, std::vector<double>{1e6, -1.0});
    EXPECT_EQ(error_text(energies), "invalid energy: -1 eV (must be > 0)");
    const auto empty = scan_dose(bad, photon, "AP", none, ScanVariable::Thickness, 0, std::vector<double>{});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->flux.empty() && empty->dose.empty());
}

// The scan variable of a name, with the message the module raises for any other name.
TEST(Scan, VariablesByName) {
    const std::pair<const char*, ScanVariable> cases[] = {
        {"thickness", ScanVariable::Thickness}, {"distance", ScanVariable::Distance}, {"energy", ScanVariable::Energy}};
    for (const auto& [name, variable] : cases) {
        const auto found = scan_variable_named(name);
        ASSERT_TRUE(found.ok()) << name;
        EXPECT_EQ(*found, variable) << name;
    }
    EXPECT_EQ(scan_variable_named("Thickness").message(),
              "invalid vary Thickness: must be one of [\"thickness\", \"distance\", \"energy\"]");
}

}  // namespace
}  // namespace corvane
