// Dose maps: the dose of an extended source at many detector points, the points shared among
// threads. Each point's dose is what extended_source_dose gives it, bit for bit, whatever the
// number of threads: every point is computed on its own, by one thread, with the same arithmetic.
//
// The thread that calls dose_map does none of the dose work: it starts the workers, then wakes at
// intervals to report progress and to ask whether to stop (its `monitor`), which lets a caller
// that must hold a lock to look at its own state (an interpreter, for signals) do so on its own
// thread while the workers run without it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "geometry/extended_source.hpp"
#include "geometry/geometry.hpp"
#include "kernel/buildup.hpp"
#include "support/calc_error.hpp"
#include "support/cores.hpp"

namespace corvane {

// Called on the calling thread with the points done and the total, at the start, about every
// `interval_ms` milliseconds while the workers run, and once at the end when every point is done;
// answers true to stop the workers (the map then ends with the Interrupted error).
struct MapMonitor {
    std::function<bool(std::size_t done, std::size_t total)> poll;
    int interval_ms = 100;
};

// The dose at each point (extended_source_dose's DetectorResponse::dose), in point order, from
// `threads` worker threads (at least 1; no more are started than there are points). Errors: those
// of extended_source_dose, the one of the first point (in point order) that fails, whatever the
// threads; Interrupted when the monitor asks to stop; Internal when no thread can be started. A
// worker's failed allocation (std::bad_alloc) stops the map and is thrown again on the calling
// thread, as an allocation of the caller's own would be.
Result<std::vector<double>> dose_map(const std::vector<Shield>& shields, const std::optional<Material>& medium,
                                     const ExtendedSource& source, const std::vector<Vec3>& points,
                                     std::string_view geometry, const BuildupModel& model, int order, unsigned threads,
                                     const MapMonitor& monitor = {});

}  // namespace corvane
