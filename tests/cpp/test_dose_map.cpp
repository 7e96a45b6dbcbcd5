// Dose maps on threads: every point is extended_source_dose's, bit for bit, on any number of
// threads; the first failing point's error whatever the threads; the monitor stops the workers.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "geometry/dose_map.hpp"
#include "geometry/extended_source.hpp"
#include "shielding_fixtures.hpp"

namespace corvane {
namespace {

// Shared materials; kAir is passed to every calculation below as the surrounding medium, the
// argument after the shields.
const Material kIron(Composition{{"Fe", 1.0}}, "mass", 7.874);
const Material kWater(Composition{{"H2O", 1.0}}, "mass", 1.0);
const Material kAir(Composition{{"N", 0.755}, {"O", 0.232}, {"Ar", 0.013}}, "mass", 0.0012);

// Bundles one calculation's inputs so the single calculation and the threaded map receive
// identical arguments and can be compared exactly.
struct Problem {
    std::vector<Shield> shields;
    ExtendedSource source;
    BuildupModel model = BuildupModel::ans643(std::nullopt, std::nullopt, MultilayerRule::Broder);
    std::vector<Vec3> points;
};

// Builds a 9 by 7 grid of 63 points in the plane z = 10, x from 35 to 67 in steps of 4 and y from
// -30 to 30 in steps of 10; for example i = 8, j = 6 gives (67, 30, 10).
Problem tank() {
    Problem p;
    p.shields = {*Shield::slab(kIron, 30, 32), *Shield::sphere(kWater, {45, 5, 10}, 6, 0)};
    auto source = ExtendedSource::cylinder({0, 0, 0}, {0, 0, 20}, 10, {{6.617e5, 0.85}, {1.25e6, 1.0}}, 1e9);
    p.source = *source;
    p.source.material = kWater;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 7; ++j) p.points.push_back({35.0 + 4.0 * i, -30.0 + 10.0 * j, 10.0});
    return p;
}

// The counts include 100, more threads than the 63 points, and EXPECT_EQ on doubles requires
// bit-for-bit agreement with the single calculation.
TEST(DoseMap, EveryPointIsTheSingleCalculationsOnAnyNumberOfThreads) {
    const Problem p = tank();
    auto expected = extended_source_dose(p.shields, kAir, p.source, p.points, "AP", p.model, 5);
    ASSERT_TRUE(expected.ok());
    for (unsigned threads : {1u, 2u, 3u, 8u, 100u}) {
        SCOPED_TRACE(threads);
        auto got = dose_map(p.shields, kAir, p.source, p.points, "AP", p.model, 5, threads);
        ASSERT_TRUE(got.ok()) << fixtures::error_text(got);
        ASSERT_EQ(got->size(), p.points.size());
        for (std::size_t k = 0; k < p.points.size(); ++k) EXPECT_EQ((*got)[k], (*expected)[k].dose) << k;
    }
}

// Of 40 points, index 23 fails first and 31 fails later; every thread count must report index 23's
// message, even when a worker reaches 31 sooner.
TEST(DoseMap, TheErrorIsTheFirstFailingPointsAndAnEmptyMapChecksItsArguments) {
    Problem p = tank();
    auto point = *ExtendedSource::point({0, 0, 0}, {{1e6, 1.0}}, 1.0);
    std::vector<Vec3> points(40, Vec3{20, 0, 0});
    points[23] = {0, 0, 0};    // on the source point
    points[31] = {NAN, 0, 0};  // not finite, later
    const std::string first = fixtures::error_text(extended_source_dose({}, std::nullopt, point, points, "AP", {}, 4));
    EXPECT_NE(first.find("source point"), std::string::npos) << first;
    for (unsigned threads : {1u, 2u, 4u})
        EXPECT_EQ(fixtures::error_text(dose_map({}, std::nullopt, point, points, "AP", {}, 4, threads)), first);
    // Both the unknown geometry "XX" and the 0 argument are refused with an empty point list, so
    // the arguments are checked before any point.
    EXPECT_FALSE(dose_map({}, std::nullopt, point, {}, "XX", {}, 4, 2).ok());
    EXPECT_FALSE(dose_map({}, std::nullopt, point, {}, "AP", {}, 0, 2).ok());
    auto empty = dose_map({}, std::nullopt, point, {}, "AP", {}, 4, 2);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

// A callback returning false lets the run continue; it must be called at least twice, first with 0
// done and last with every point done.
TEST(DoseMap, TheMonitorSeesProgressAndStopsTheWorkers) {
    const Problem p = tank();
    std::vector<std::size_t> seen;
    MapMonitor watch{[&](std::size_t done, std::size_t total) {
                         EXPECT_EQ(total, p.points.size());
                         seen.push_back(done);
                         return false;
                     },
                     1};
    ASSERT_TRUE(dose_map(p.shields, kAir, p.source, p.points, "AP", p.model, 5, 2, watch).ok());
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_EQ(seen.back(), p.points.size());
    // A callback returning true on its first call ends the run with an Interrupted error rather
    // than a partial map.
    MapMonitor stop{[](std::size_t, std::size_t) { return true; }, 1};
    auto stopped = dose_map(p.shields, kAir, p.source, p.points, "AP", p.model, 5, 2, stop);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().kind, CalcError::Kind::Interrupted);
}

TEST(DoseMap, AvailableCoresIsAtLeastOneAndAtMostTheAffinity) {
    const unsigned cores = available_cores();
    EXPECT_GE(cores, 1u);
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 asks for the calling thread's affinity mask; available_cores must not exceed the CPUs
    // counted in it.
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    EXPECT_LE(cores, static_cast<unsigned>(CPU_COUNT(&set)));
}

}  // namespace
}  // namespace corvane
