// Ray tracing through shields: chord lengths worked out by hand, overlap precedence, merging,
// and the Gauss-Legendre rule the extended sources integrate with.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/extended_source.hpp"
#include "geometry/geometry.hpp"
#include "shielding_fixtures.hpp"

namespace corvane {
namespace {

const Material kIron(Composition{{"Fe", 1.0}}, "mass", 7.874);
const Material kWater(Composition{{"H2O", 1.0}}, "mass", 1.0);

struct Stretch {
    const Material* material;  // nullptr: void
    double length;
};

void expect_stack(const std::vector<Layer>& got, const std::vector<Stretch>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].material.has_value(), want[i].material != nullptr);
        if (got[i].material && want[i].material) EXPECT_EQ(got[i].material->identity(), want[i].material->identity());
        EXPECT_NEAR(got[i].thickness, want[i].length, 1e-9);
    }
}

std::vector<Layer> trace(const std::vector<Shield>& shields, Vec3 from, Vec3 to,
                         const std::optional<Material>& medium = std::nullopt) {
    RayScratch scratch;
    std::vector<Layer> out;
    trace_ray(shields, medium, from, to, scratch, out);
    return out;
}

TEST(RayTrace, ChordsOfEachShape) {
    // Source at the origin, detector at x = 100; chords by hand:
    //   spherical shell r 10..20 about the origin: 10 cm of iron (the source sits in its hollow);
    //   cylinder along z through (50, 0), radius 5: a 10 cm diameter of water;
    //   box 70..73 in x: 3 cm of iron.
    const std::vector<Shield> shields = {
        *Shield::sphere(kIron, {0, 0, 0}, 20, 10),
        *Shield::cylinder(kWater, {50, 0, -100}, {50, 0, 100}, 5, 0),
        *Shield::box(kIron, {70, -1, -1}, {73, 1, 1}),
    };
    expect_stack(
        trace(shields, {0, 0, 0}, {100, 0, 0}),
        {{nullptr, 10}, {&kIron, 10}, {nullptr, 25}, {&kWater, 10}, {nullptr, 15}, {&kIron, 3}, {nullptr, 27}});
}

TEST(RayTrace, RaysThatOnlyTouchAShieldStayInTheMedium) {
    // Source and detector on a tangent line, or on a face: one void stretch of the whole length
    // (the midpoint of a single stretch would be the tangent point).
    struct Case {
        Shield shield;
        Vec3 from, to;
    };
    const Case cases[] = {
        {*Shield::sphere(kIron, {0, 0, 0}, 10, 0), {-20, 10, 0}, {20, 10, 0}},
        {*Shield::sphere(kIron, {0, 0, 0}, 10, 0), {-1000, 10, 0}, {1000, 10, 0}},
        {*Shield::cylinder(kIron, {0, 0, -50}, {0, 0, 50}, 10, 0), {-20, 10, 0}, {20, 10, 0}},
        {*Shield::cylinder(kIron, {0, 0, -50}, {0, 0, 50}, 10, 0), {10, 0, -20}, {10, 0, 20}},
        {*Shield::slab(kIron, -10, 10), {10, -20, 0}, {10, 20, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.x);
        expect_stack(trace({c.shield}, c.from, c.to), {{nullptr, norm(c.to - c.from)}});
    }
    // Just inside the sphere the chord is iron.
    const double y = 9.9, half = std::sqrt(100.0 - y * y);
    expect_stack(trace({*Shield::sphere(kIron, {0, 0, 0}, 10, 0)}, {-20, y, 0}, {20, y, 0}),
                 {{nullptr, 20 - half}, {&kIron, 2 * half}, {nullptr, 20 - half}});
}

TEST(RayTrace, ObliqueRayThroughSlabAndTiltedPipe) {
    // A ray at 45 degrees crosses a slab 10 cm thick over 10 sqrt(2) cm.
    const double root2 = std::sqrt(2.0);
    expect_stack(trace({*Shield::slab(kIron, 10, 20)}, {0, 0, 0}, {30, 30, 0}),
                 {{nullptr, 10 * root2}, {&kIron, 10 * root2}, {nullptr, 10 * root2}});
    // A pipe (r 4..5) whose axis runs along (1, 1, 0) through the origin, crossed at right
    // angles through its axis by a ray along z at (0, 0): two 1 cm walls around an 8 cm bore.
    const Shield pipe = *Shield::cylinder(kIron, {-50, -50, 0}, {50, 50, 0}, 5, 4);
    expect_stack(trace({pipe}, {0, 0, -10}, {0, 0, 10}),
                 {{nullptr, 5}, {&kIron, 1}, {nullptr, 8}, {&kIron, 1}, {nullptr, 5}});
}

TEST(RayTrace, FirstListedShieldHoldsOverlapsAndStretchesMerge) {
    // A water box listed before an iron slab that contains it: water wins inside the box.
    const Shield water_box = *Shield::box(kWater, {12, -5, -5}, {14, 5, 5});
    const Shield iron_slab = *Shield::slab(kIron, 10, 20);
    expect_stack(trace({water_box, iron_slab}, {0, 0, 0}, {30, 0, 0}),
                 {{nullptr, 10}, {&kIron, 2}, {&kWater, 2}, {&kIron, 6}, {nullptr, 10}});
    // Listed the other way round the slab holds every point: one merged 10 cm iron stretch.
    expect_stack(trace({iron_slab, water_box}, {0, 0, 0}, {30, 0, 0}), {{nullptr, 10}, {&kIron, 10}, {nullptr, 10}});
    // The medium fills what no shield holds; adjacent slabs of the same material merge.
    expect_stack(trace({*Shield::slab(kIron, 5, 10), *Shield::slab(kIron, 10, 12)}, {0, 0, 0}, {20, 0, 0}, kWater),
                 {{&kWater, 5}, {&kIron, 7}, {&kWater, 8}});
}

TEST(RayTrace, StartsInsideAndMissesCleanly) {
    // From the middle of a sphere to a point outside; a ray that passes beside a cylinder.
    expect_stack(trace({*Shield::sphere(kWater, {0, 0, 0}, 10, 0)}, {0, 0, 0}, {0, 25, 0}),
                 {{&kWater, 10}, {nullptr, 15}});
    expect_stack(trace({*Shield::cylinder(kIron, {0, 5, 0}, {0, 5, 10}, 2, 0)}, {-10, 0, 5}, {10, 0, 5}),
                 {{nullptr, 20}});
    EXPECT_TRUE(trace({}, {1, 2, 3}, {1, 2, 3}).empty());
}

TEST(Shapes, RejectWhatEnclosesNothing) {
    struct Case {
        Result<Shield> made;
        const char* text;
    };
    const Case cases[] = {
        {Shield::slab(kIron, 5, 5), "invalid shape: slab needs finite x_min < x_max, got 5 and 5"},
        {Shield::sphere(kIron, {0, 0, 0}, -1, 0), "invalid shape: sphere radius must be > 0, got -1"},
        {Shield::sphere(kIron, {0, 0, 0}, 2, 2),
         "invalid shape: sphere inner radius must be >= 0 and < the radius 2, got 2"},
        {Shield::cylinder(kIron, {0, 0, 0}, {0, 0, 0}, 1, 0), "invalid shape: cylinder axis ends must differ"},
        {Shield::box(std::nullopt, {0, 0, 0}, {1, 0, 1}),
         "invalid shape: box needs finite corners with low < high on every axis"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixtures::error_text(c.made), c.text);
}

TEST(Quadrature, GaussLegendreIsExactForPolynomialsOfDegree2nMinus1) {
    // On [0, 1]: integral of x^k is 1 / (k + 1); an n-point rule is exact to degree 2n - 1.
    for (int n : {1, 2, 5, 16, 64}) {
        const auto rule = gauss_legendre(n);
        for (int k = 0; k <= 2 * n - 1 && k <= 40; ++k) {
            double sum = 0.0;
            for (const auto& [x, w] : rule) sum += w * std::pow(x, k);
            EXPECT_NEAR(sum, 1.0 / (k + 1), 1e-13) << "n=" << n << " k=" << k;
        }
    }
}

TEST(ExtendedSourceDose, PointSourceBehindSlabsIsTheSphericalEngine) {
    // On the axis the slabs are the spherical engine's layers: 10 void, 5 iron, 10 water, 15 void.
    const std::vector<Shield> shields = {*Shield::slab(kIron, 10, 15), *Shield::slab(kWater, 15, 25)};
    const auto source = *ExtendedSource::point({0, 0, 0}, {{1.25e6, 0.6}, {0.4e6, 0.4}}, 2.0);
    const BuildupModel model = BuildupModel::ans643(std::nullopt, std::nullopt, MultilayerRule::Broder);
    auto got = extended_source_dose(shields, std::nullopt, source, {{40, 0, 0}}, "AP", model, 4);
    ASSERT_TRUE(got.ok()) << fixtures::error_text(got);
    const std::vector<Layer> layers = {{std::nullopt, 10}, {kIron, 5}, {kWater, 10}, {std::nullopt, 15}};
    double dose = 0.0;
    for (std::size_t i = 0; i < 2; ++i) {
        auto ref = point_kernel_dose(layers, EnergySpec{source.lines[i].energy_ev}, Particle::Photon, "AP", model);
        ASSERT_TRUE(ref.ok());
        EXPECT_NEAR((*got)[0].lines[i].dose, 2.0 * source.lines[i].intensity * *ref->dose, 1e-12 * *ref->dose);
        dose += (*got)[0].lines[i].dose;
    }
    EXPECT_DOUBLE_EQ((*got)[0].dose, dose);
    EXPECT_EQ((*got)[0].paths, 1u);
}

TEST(ExtendedSourceDose, QuadratureWeightsCoverTheSourceOnce) {
    // Every shape's weights sum to 1 and its points lie inside it.
    const std::vector<PhotonLine> line = {{1e6, 1.0}};
    const ExtendedSource shapes[] = {*ExtendedSource::line({0, 0, 0}, {0, 0, 3}, line, 1),
                                     *ExtendedSource::disk({0, 0, 0}, {1, 1, 0}, 2, line, 1),
                                     *ExtendedSource::rectangle({0, 0, 0}, {1, 0, 0}, {0, 2, 0}, line, 1),
                                     *ExtendedSource::cylinder({0, 0, 0}, {3, 0, 0}, 2, line, 1),
                                     *ExtendedSource::box({0, 0, 0}, {1, 2, 3}, line, 1),
                                     *ExtendedSource::sphere({1, 1, 1}, 2, line, 1)};
    for (const ExtendedSource& s : shapes) {
        auto points = source_points(s, 7);
        ASSERT_TRUE(points.ok());
        double sum = 0.0;
        for (const SourcePoint& p : *points) {
            sum += p.weight;
            EXPECT_LE(norm(p.position - Vec3{1, 1, 1}), 5.0);
        }
        EXPECT_NEAR(sum, 1.0, 1e-13);
        EXPECT_EQ(points->size(), static_cast<std::size_t>(std::pow(7, s.dimensions())));
    }
}

TEST(ExtendedSourceDose, QuadratureSpreadsTheSourceUniformly) {
    // Uniform over length, area or volume, the mean square distance from the axis or the centre
    // is that of the shape's moment of inertia per unit mass: a line of length L from one end
    // L^2 / 3, a disk or a cylinder of radius R from the axis R^2 / 2, a sphere from its centre
    // 3 R^2 / 5. A rule spread evenly in radius instead of area or volume gives R^2 / 3 for both.
    // Gauss-Legendre of order 7 integrates these polynomials exactly.
    const std::vector<PhotonLine> line = {{1e6, 1.0}};
    const auto mean_square = [](const ExtendedSource& s, auto distance_squared) {
        const auto points = source_points(s, 7);  // kept: the range of a range-for outlives no temporary
        double sum = 0.0;
        for (const SourcePoint& p : *points) sum += p.weight * distance_squared(p.position);
        return sum;
    };
    EXPECT_NEAR(mean_square(*ExtendedSource::line({0, 0, 0}, {0, 0, 3}, line, 1), [](Vec3 p) { return p.z * p.z; }),
                3.0, 1e-12);
    EXPECT_NEAR(mean_square(*ExtendedSource::disk({0, 0, 1}, {0, 0, 1}, 2, line, 1),
                            [](Vec3 p) { return p.x * p.x + p.y * p.y; }),
                2.0, 1e-12);
    EXPECT_NEAR(mean_square(*ExtendedSource::cylinder({0, 0, 0}, {3, 0, 0}, 2, line, 1),
                            [](Vec3 p) { return p.y * p.y + p.z * p.z; }),
                2.0, 1e-12);
    EXPECT_NEAR(
        mean_square(*ExtendedSource::sphere({1, 1, 1}, 2, line, 1),
                    [](Vec3 p) { return (p.x - 1) * (p.x - 1) + (p.y - 1) * (p.y - 1) + (p.z - 1) * (p.z - 1); }),
        2.4, 1e-12);
}

TEST(ExtendedSourceDose, Errors) {
    const auto point = *ExtendedSource::point({0, 0, 0}, {{1e6, 1.0}}, 1.0);
    EXPECT_EQ(fixtures::error_text(extended_source_dose({}, std::nullopt, point, {{0, 0, 0}}, "AP", {}, 4)),
              "invalid shape: a detector lies on a source point; move it off the source");
    EXPECT_EQ(fixtures::error_text(ExtendedSource::point({0, 0, 0}, {{0.0, 1.0}}, 1.0)),
              "invalid energy: 0 eV (must be > 0)");
    EXPECT_EQ(fixtures::error_text(ExtendedSource::point({0, 0, 0}, {{1e6, 1.0}}, -2.0)),
              "invalid source strength: -2 (must be > 0)");
    EXPECT_EQ(fixtures::error_text(source_points(point, 0)),
              "invalid shape: quadrature order must be from 1 to 256, got 0");
    EXPECT_EQ(
        fixtures::error_text(extended_source_dose_adaptive({}, std::nullopt, point, {{1, 0, 0}}, "AP", {}, 16, 0.0)),
        "invalid shape: quadrature tolerance must be finite and > 0, got 0");
    EXPECT_EQ(
        fixtures::error_text(extended_source_dose_adaptive({}, std::nullopt, point, {{1, 0, 0}}, "AP", {}, 0, 0.1)),
        "invalid shape: quadrature order must be from 1 to 256, got 0");
}

TEST(ExtendedSourceDose, AdaptiveOrderDoublesToTheLargestTheSourceAllows) {
    const std::vector<PhotonLine> line = {{1e6, 1.0}};
    const auto rod = *ExtendedSource::line({0, -100, 0}, {0, 100, 0}, line, 1.0);
    const auto plate = *ExtendedSource::rectangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, line, 1.0);
    const auto ball = *ExtendedSource::sphere({0, 0, 0}, 1, line, 1.0);
    EXPECT_EQ(largest_doubled_order(rod, 16), 256);
    EXPECT_EQ(largest_doubled_order(plate, 16), 256);
    EXPECT_EQ(largest_doubled_order(ball, 16), 128);
    EXPECT_EQ(largest_doubled_order(ball, 3), 96);
    EXPECT_EQ(largest_doubled_order(ball, 65), 65);
    // 5 cm from the middle of a 2 m line: phi = S_L / (4 pi h) 2 atan(L / 2h), S_L = 1 / 200 cm.
    const double expected = 1.0 / 200.0 / (4 * PI * 5.0) * 2 * std::atan(20.0);
    auto got = extended_source_dose_adaptive({}, std::nullopt, rod, {{5, 0, 0}, {400, 0, 0}}, "AP", {}, 16, 1e-3);
    ASSERT_TRUE(got.ok()) << fixtures::error_text(got);
    const DetectorResponse& near = (*got)[0];
    EXPECT_TRUE(near.converged.value_or(false));
    EXPECT_LT(near.relative_change, 1e-3);
    EXPECT_NEAR(near.flux, expected, 1e-4 * expected);
    EXPECT_EQ(near.paths, static_cast<std::size_t>(near.order));
    EXPECT_EQ((*got)[1].order, 32);  // far away, 16 and 32 agree at once
}

}  // namespace
}  // namespace corvane
