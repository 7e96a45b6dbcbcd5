// The adjoint of the removal-diffusion model and the CADIS / FW-CADIS neutron importance made
// from it: reciprocity with the forward model, the removal beam by hand, the forward weighting,
// and the errors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "data/data.hpp"
#include "data/nuclide_data.hpp"
#include "kernel/kernel_formulas.hpp"
#include "materials/composition.hpp"
#include "neutron/removal_diffusion.hpp"
#include "planning/adjoint_importance.hpp"
#include "shielding_fixtures.hpp"

namespace corvane {
namespace {

using fixtures::error_text;
constexpr std::size_t G = kDiffusionGroups;

Material polyethylene() { return Material(Composition{{"C", 1.0}, {"H", 2.0}}, "atom", 0.95); }
Material iron() { return Material(Composition{{"Fe", 1.0}}, "mass", 7.874); }
Material hydrogen() { return Material(Composition{{"H1", 1.0}}, "mass", 0.1); }

// The dose at the outer surface (AP), as the forward model scores it.
DiffusionDetector surface_dose(double radius, const Spectrum& lines) {
    DiffusionDetector d;
    d.radius_cm = radius;
    const auto h = group_dose_coefficients("AP");
    for (std::size_t g = 0; g < G; ++g) d.group_weight[g] = (*h)[g] * PSV_TO_SV;
    for (const auto& [e, w] : lines) d.line_weight.push_back(*dose_coefficient(e, Particle::Neutron, "AP") * PSV_TO_SV);
    return d;
}

DiffusionDetector group_flux_at(double radius, std::size_t g) {
    DiffusionDetector d;
    d.radius_cm = radius;
    d.group_weight[g] = 1.0;
    return d;
}

struct ReciprocityCase {
    const char* name;
    std::vector<Layer> layers;
    Spectrum lines;
    std::vector<double> detector_radii;  // dose at the surface when a radius is at or beyond R
};

std::vector<ReciprocityCase> reciprocity_cases() {
    return {
        {"polyethylene 50 cm, 2 MeV", {Layer{polyethylene(), 50.0}}, {{2e6, 1.0}}, {50.0}},
        {"concrete 100 cm, 14.1 MeV (bands, (n,2n))",
         {Layer{fixtures::ordinary_concrete(), 100.0}},
         {{14.1e6, 1.0}},
         {100.0}},
        {"iron, void, polyethylene; two lines",
         {Layer{iron(), 10.0}, Layer{std::nullopt, 5.0}, Layer{polyethylene(), 20.0}},
         {{2e6, 0.5}, {5e6, 0.5}},
         {35.0}},
        {"polyethylene 30 cm, point detectors inside", {Layer{polyethylene(), 30.0}}, {{2e6, 1.0}}, {7.3, 21.0}},
    };
}

std::vector<DiffusionDetector> detectors_of(const ReciprocityCase& c) {
    double radius = 0.0;
    for (const Layer& l : c.layers) radius += l.thickness;
    std::vector<DiffusionDetector> out;
    for (double r : c.detector_radii) out.push_back(surface_dose(r, c.lines));
    (void)radius;
    return out;
}

// phi+(cell i, group g) is the detectors' response to a neutron put into group g at cell i: the
// forward diffusion leg run with that one neutron as its source must give the same number.
TEST(NeutronAdjoint, ImportanceOfAGroupNeutronIsTheForwardResponseToIt) {
    for (const ReciprocityCase& c : reciprocity_cases()) {
        SCOPED_TRACE(c.name);
        const EnergySpec energy{c.lines};
        const std::vector<DiffusionDetector> detectors = detectors_of(c);
        auto adjoint = removal_diffusion_adjoint(c.layers, energy, detectors);
        ASSERT_TRUE(adjoint.ok()) << error_text(adjoint);
        const std::size_t cells = adjoint->edges.size() - 1;
        for (std::size_t i : {std::size_t{0}, cells / 3, cells / 2, cells - 1}) {
            for (std::size_t g : {std::size_t{3}, std::size_t{8}, std::size_t{9}, std::size_t{12}, G - 1}) {
                auto forward = removal_diffusion_group_response(c.layers, energy, detectors, i, g);
                ASSERT_TRUE(forward.ok()) << error_text(forward);
                ASSERT_GT(*forward, 0.0) << "cell " << i << " group " << g;
                EXPECT_NEAR(adjoint->importance[i * G + g] / *forward, 1.0, 1e-9) << "cell " << i << " group " << g;
            }
        }
    }
}

// The importance of a source neutron at the centre is close to the forward model's neutron dose
// at the outer surface per source neutron (removal leg plus diffusion leg). The forward model sends
// the once-scattered neutrons out by first flight; the adjoint leaves them to the diffusion leg
// and its emergent flux, as the forward model did before the first flight (where the two agreed
// to 1e-9). On these stacks that puts the source's importance at 0.97-1.19 times the dose.
TEST(NeutronAdjoint, ImportanceOfASourceNeutronIsTheForwardDose) {
    for (const ReciprocityCase& c : reciprocity_cases()) {
        double radius = 0.0;
        for (const Layer& l : c.layers) radius += l.thickness;
        if (c.detector_radii.back() < radius) continue;
        SCOPED_TRACE(c.name);
        const EnergySpec energy{c.lines};
        auto adjoint = removal_diffusion_adjoint(c.layers, energy, detectors_of(c));
        ASSERT_TRUE(adjoint.ok()) << error_text(adjoint);
        auto forward = removal_diffusion_field(c.layers, energy, "AP");
        ASSERT_TRUE(forward.ok()) << error_text(forward);
        double at_source = 0.0;
        for (std::size_t s = 0; s < adjoint->source_lines.size(); ++s)
            at_source += adjoint->source_lines[s].second * adjoint->line_importance(s, 0.0);
        EXPECT_NEAR(at_source / (forward->removal_dose + forward->diffusion_dose), 1.0, 0.25);
    }
}

// A detector of the uncollided beam alone: a source neutron at r moving outward reaches R
// unremoved with probability exp(-Sigma_R (R - r)) and scores 1 / (4 pi R^2) there. Hydrogen at
// 0.1 g/cm^3 and 1 MeV: Sigma_R = N x 2 x (sigma_t - sigma_el / 2) of the removal table (its
// total cross section), N = 0.1 N_A / m(H1).
TEST(NeutronAdjoint, RemovalBeamImportanceByHand) {
    const double e = 1e6, radius = 20.0;
    const double n = 0.1 * AVOGADRO / *nuclide_mass("H1") * BARN_CM2;
    const double sigma = n * 2.0 * *neutron_cross_section("H1", e);
    DiffusionDetector beam;
    beam.radius_cm = radius;
    beam.line_weight = {1.0};
    auto adjoint = removal_diffusion_adjoint({Layer{hydrogen(), radius}}, EnergySpec{e}, {beam});
    ASSERT_TRUE(adjoint.ok()) << error_text(adjoint);
    for (double r : {0.0, 3.3, 10.0, 19.9, 20.0}) {
        const double expected = std::exp(-sigma * (radius - r)) / (4.0 * 3.141592653589793 * radius * radius);
        EXPECT_NEAR(adjoint->line_importance(0, r) / expected, 1.0, 1e-12) << r;
    }
    for (double w : adjoint->importance) EXPECT_EQ(w, 0.0);  // no group scores
}

// FW-CADIS: each detector's adjoint source is divided by its forward response, so a source
// neutron's importance for each is about 1 and for all of them about their number: the groups
// that leak through the outer surface plus the uncollided source neutrons. Not exactly: the
// forward surface flux holds the first flight of the once-scattered neutrons, which the adjoint
// leaves to the diffusion leg (1.25 times their number for 30 cm of polyethylene).
TEST(NeutronAdjoint, ForwardWeightingGivesEveryLeakingGroupUnitImportanceAtTheSource) {
    const std::vector<Layer> layers{Layer{polyethylene(), 30.0}};
    const Source source{EnergySpec{2e6}, Particle::Neutron};
    auto forward = removal_diffusion_field(layers, source.energy, "AP");
    ASSERT_TRUE(forward.ok()) << error_text(forward);
    double leaking = forward->removal_flux > 0.0 ? 1.0 : 0.0;
    for (double f : forward->surface_flux) leaking += f > 0.0 ? 1.0 : 0.0;
    ASSERT_GT(leaking, 5.0);
    auto fw = NeutronAdjointImportance::make(layers, source, Quantity::dose("AP"), true);
    ASSERT_TRUE(fw.ok()) << error_text(fw);
    EXPECT_NEAR(fw->source_importance(0.0), leaking, 0.3 * leaking);
    // For a flux the same weights come out: the plan does not depend on the coefficients.
    auto flux = NeutronAdjointImportance::make(layers, source, Quantity::flux(), true);
    ASSERT_TRUE(flux.ok());
    EXPECT_NEAR(flux->source_importance(0.0), fw->source_importance(0.0), 1e-9 * leaking);
}

// The plan's table: energy bins ascending from 1e-5 eV past the source energy, one row per bin,
// every bound finite, positive and inside [1e-8, 1e8]; the source neutron's bound at the centre
// is 1 (weight 1 starts inside its window).
TEST(NeutronAdjoint, BoundsAreOrderedAndFinite) {
    for (bool fw : {false, true}) {
        const std::vector<Layer> layers{Layer{fixtures::ordinary_concrete(), 100.0}};
        const Source source{EnergySpec{14.1e6}, Particle::Neutron};
        auto made = NeutronAdjointImportance::make(layers, source, Quantity::dose("AP"), fw);
        ASSERT_TRUE(made.ok()) << error_text(made);
        const std::vector<double>& bounds = made->energy_bounds();
        ASSERT_EQ(bounds.size(), G + 1);
        EXPECT_EQ(bounds.front(), 1e-5);
        EXPECT_GE(bounds.back(), 1.1 * 14.1e6);
        for (std::size_t b = 0; b + 1 < bounds.size(); ++b) EXPECT_LT(bounds[b], bounds[b + 1]);
        std::vector<double> grid{0.0};
        for (int k = 1; k <= 25; ++k) grid.push_back(4.0 * k);
        const auto rows = made->lower_bounds(grid);
        ASSERT_EQ(rows.size(), G);
        for (const auto& row : rows) {
            ASSERT_EQ(row.size(), grid.size() - 1);
            for (double w : row) {
                EXPECT_TRUE(std::isfinite(w));
                EXPECT_GE(w, 1e-8);
                EXPECT_LE(w, 1e8);
            }
        }
        auto at_source = made->source_window()(0.0);
        ASSERT_TRUE(at_source.ok());
        EXPECT_EQ(*at_source, 1.0);
        // Deeper is more important: the source bin's bounds fall outward.
        const std::size_t source_bin = G - 1 - diffusion_group_of(14.1e6);
        for (std::size_t k = 1; k < rows[source_bin].size(); ++k)
            EXPECT_LT(rows[source_bin][k], rows[source_bin][k - 1]);
    }
}

TEST(NeutronAdjoint, BadArgumentsAreErrors) {
    const std::vector<Layer> layers{Layer{polyethylene(), 10.0}};
    const EnergySpec energy{2e6};
    DiffusionDetector ok = group_flux_at(10.0, 3);
    DiffusionDetector negative = ok;
    negative.radius_cm = -1.0;
    DiffusionDetector nan_weight = ok;
    nan_weight.group_weight[2] = std::nan("");
    DiffusionDetector negative_line = ok;
    negative_line.line_weight = {-1.0};
    for (const auto& detectors :
         std::vector<std::vector<DiffusionDetector>>{{}, {negative}, {ok, nan_weight}, {negative_line}}) {
        auto r = removal_diffusion_adjoint(layers, energy, detectors);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, CalcError::Kind::InvalidShape);
    }
    EXPECT_EQ(removal_diffusion_adjoint({}, energy, {ok}).error().kind, CalcError::Kind::InvalidThickness);
    EXPECT_EQ(removal_diffusion_adjoint(layers, EnergySpec{-1.0}, {ok}).error().kind, CalcError::Kind::InvalidEnergy);
    EXPECT_EQ(removal_diffusion_group_response(layers, energy, {ok}, 100000, 0).error().kind,
              CalcError::Kind::InvalidShape);
    EXPECT_EQ(removal_diffusion_group_response(layers, energy, {ok}, 0, G).error().kind, CalcError::Kind::InvalidShape);
    auto geometry =
        NeutronAdjointImportance::make(layers, Source{energy, Particle::Neutron}, Quantity::dose("XYZ"), false);
    ASSERT_FALSE(geometry.ok());
    EXPECT_EQ(geometry.error().kind, CalcError::Kind::UnknownDoseGeometry);
}

}  // namespace
}  // namespace corvane
