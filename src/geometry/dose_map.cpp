// Dose maps on several threads.
#include "geometry/dose_map.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace corvane {

namespace {

// What the workers share: the next point to claim, the points done, the stop flag and the first
// failure in point order.
struct MapWork {
    const std::vector<Vec3>& points;
    std::vector<double>& doses;
    std::size_t chunk = 1;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    unsigned running = 0;                                             // under mutex
    std::size_t failed_at = std::numeric_limits<std::size_t>::max();  // under mutex
    std::optional<CalcError> failure;                                 // under mutex
    std::exception_ptr thrown;  // under mutex: a worker's failed allocation, raised again by the caller

    void fail(std::size_t index, CalcError error) {
        std::lock_guard<std::mutex> lock(mutex);
        if (index < failed_at) {
            failed_at = index;
            failure = std::move(error);
        }
    }
    std::size_t first_failure() {
        std::lock_guard<std::mutex> lock(mutex);
        return failed_at;
    }
};

// One worker: claims chunks of points in increasing order until none are left, the map is
// stopped, or a point before its chunk has failed (every point before a failure is still
// computed, so that the failure reported is the first in point order).
void compute_points(MapWork& work, const std::vector<Shield>& shields, const std::optional<Material>& medium,
                    const ExtendedSource& source, const std::vector<SourcePoint>& quadrature, std::string_view geometry,
                    const BuildupModel& shared_model, int order) {
    // Materials and a model of its own: a material's cross-section memo and the build-up memo
    // (GpMemo) are locked on every kernel, and threads sharing them would queue on the locks.
    // Both store values as computed, so a thread's own memos give the same numbers bit for bit.
    auto own = [](const Material& m) { return Material(m.composition(), m.fraction(), m.density()); };
    auto own_optional = [&](const std::optional<Material>& m) {
        return m ? std::optional<Material>(own(*m)) : std::optional<Material>();
    };
    std::vector<Shield> my_shields = shields;
    for (Shield& shield : my_shields) shield.material = own_optional(shield.material);
    const std::optional<Material> my_medium = own_optional(medium);
    ExtendedSource my_source = source;
    my_source.material = own_optional(source.material);
    BuildupModel model = shared_model;
    model.material = own_optional(model.material);
    if (model.memo) model.memo = std::make_shared<GpMemo>();
    const StopToken stop(&work.stop);
    auto calculator =
        DetectorCalculator::make(my_shields, my_medium, my_source, geometry, model, quadrature, order, stop);
    const std::size_t n = work.points.size();
    if (!calculator) {
        work.fail(0, std::move(calculator.error()));
    } else {
        for (;;) {
            if (work.stop.load(std::memory_order_relaxed)) break;
            const std::size_t first = work.next.fetch_add(work.chunk, std::memory_order_relaxed);
            if (first >= n || first > work.first_failure()) break;
            const std::size_t last = std::min(n, first + work.chunk);
            std::size_t k = first;
            for (; k < last; ++k) {
                auto response = calculator->at(work.points[k]);
                if (!response) {
                    work.fail(k, std::move(response.error()));
                    break;
                }
                work.doses[k] = response->dose;
            }
            work.done.fetch_add(k - first, std::memory_order_relaxed);
            if (k < last) break;
        }
    }
}

void run_worker(MapWork& work, const std::vector<Shield>& shields, const std::optional<Material>& medium,
                const ExtendedSource& source, const std::vector<SourcePoint>& quadrature, std::string_view geometry,
                const BuildupModel& shared_model, int order) {
    // An exception must not leave a thread (that ends the process): the first one stops the map
    // and the calling thread raises it again.
    try {
        compute_points(work, shields, medium, source, quadrature, geometry, shared_model, order);
    } catch (...) {
        work.stop.store(true);
        std::lock_guard<std::mutex> lock(work.mutex);
        if (!work.thrown) work.thrown = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(work.mutex);
    --work.running;
    work.changed.notify_all();
}

}  // namespace

Result<std::vector<double>> dose_map(const std::vector<Shield>& shields, const std::optional<Material>& medium,
                                     const ExtendedSource& source, const std::vector<Vec3>& points,
                                     std::string_view geometry, const BuildupModel& model, int order, unsigned threads,
                                     const MapMonitor& monitor) {
    auto quadrature = source_points(source, order);
    if (!quadrature) return std::move(quadrature.error());
    std::vector<double> doses(points.size(), 0.0);
    const std::size_t n = points.size();
    if (n == 0) {
        // The checks of the model and the geometry still apply, as extended_source_dose makes them.
        auto calculator = DetectorCalculator::make(shields, medium, source, geometry, model, *quadrature, order, {});
        if (!calculator) return std::move(calculator.error());
        return doses;
    }
    MapWork work{points, doses};
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads), n));
    // Chunks small enough that the threads finish together (the points differ in cost), large
    // enough that claiming one costs nothing beside it.
    work.chunk = std::clamp<std::size_t>(n / (std::size_t{64} * workers), 1, 64);
    bool stopped = false;
    auto poll = [&]() {
        if (!stopped && monitor.poll && monitor.poll(work.done.load(std::memory_order_relaxed), n)) {
            stopped = true;
            work.stop.store(true, std::memory_order_relaxed);
        }
    };
    poll();  // the start: nothing done yet
    if (stopped) return CalcError::interrupted();
    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (unsigned t = 0; t < workers; ++t) {
        {
            std::lock_guard<std::mutex> lock(work.mutex);
            ++work.running;
        }
        try {
            pool.emplace_back(run_worker, std::ref(work), std::cref(shields), std::cref(medium), std::cref(source),
                              std::cref(*quadrature), geometry, std::cref(model), order);
        } catch (...) {  // std::system_error: no more threads to be had
            std::lock_guard<std::mutex> lock(work.mutex);
            --work.running;
            break;  // fewer threads than asked: those started share the points
        }
    }
    if (pool.empty()) return CalcError::internal("no thread could be started for the dose map");
    {
        std::unique_lock<std::mutex> lock(work.mutex);
        while (work.running > 0) {
            if (monitor.poll) {
                work.changed.wait_for(lock, std::chrono::milliseconds(std::max(1, monitor.interval_ms)));
                if (work.running == 0) break;
                lock.unlock();
                poll();
                lock.lock();
            } else {
                work.changed.wait(lock);
            }
        }
    }
    for (std::thread& t : pool) t.join();
    if (work.thrown) std::rethrow_exception(work.thrown);
    if (work.failure) return std::move(*work.failure);
    if (stopped || work.done.load() < n) return CalcError::interrupted();
    if (monitor.poll) {
        poll();  // the end: every point done
        if (stopped) return CalcError::interrupted();
    }
    return doses;
}

}  // namespace corvane
