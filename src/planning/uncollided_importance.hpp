// The uncollided importance estimate of weight-window planning: the tally quantity a plan is
// shaped by, the layer stack cut at a radius, and the engine's flux or dose (without build-up)
// through it, for one radius or, with the per-layer work done once, for many.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/data.hpp"
#include "materials/layers.hpp"
#include "support/calc_error.hpp"

namespace corvane {

enum class QuantityKind { Flux, Dose, SecondaryPhotonDose };

// The tally quantity that shapes a plan. The geometry is stored as given and only checked when an
// estimate is evaluated (the dose-coefficient lookup ignores letter case).
struct Quantity {
    QuantityKind kind = QuantityKind::Flux;
    std::string geometry;  // empty for flux

    static Quantity flux() { return {QuantityKind::Flux, {}}; }
    static Quantity dose(std::string geometry) { return {QuantityKind::Dose, std::move(geometry)}; }
    static Quantity secondary_photon_dose(std::string geometry) {
        return {QuantityKind::SecondaryPhotonDose, std::move(geometry)};
    }
};

// Where a radius cuts the layer stack: `whole` layers are kept entire, and when `partial` is set
// a copy of layer `whole` with thickness `partial_thickness` follows them. A radius within 1e-12 cm
// of a layer boundary ends the stack exactly at that boundary.
struct StackCut {
    std::size_t whole = 0;
    bool partial = false;
    double partial_thickness = 0.0;
    std::size_t size() const { return whole + (partial ? 1 : 0); }
};
StackCut cut_position(const std::vector<Layer>& layers, double r);
std::vector<Layer> cut_layer_stack(const std::vector<Layer>& layers, double r);

// The quantity surviving from the source to radius r (cm), without build-up, times 4 pi r^2:
// 1 at r <= 0 and for an empty cut stack, exp(-tau) for the flux of a mono-energetic source
// inside the stack. Evaluates the engine on the stack cut at r.
Result<double> importance_at(const std::vector<Layer>& layers, const Source& source, const Quantity& quantity,
                             double r);

// The same estimate for many radii of one (layers, source, quantity): the per-layer cross
// sections and dose coefficients are looked up once and each radius only adds the cut layer's
// term to the sums over the whole layers in front of it; the secondary photon dose reuses the
// engine's per-material work through a SecondaryGammaCache. Every value and every error is bit
// for bit the one importance_at returns. at() updates that cache: one estimate per thread.
class ImportanceEstimate {
public:
    ImportanceEstimate(const std::vector<Layer>& layers, const Source& source, const Quantity& quantity);
    ~ImportanceEstimate();
    ImportanceEstimate(ImportanceEstimate&&) noexcept;
    ImportanceEstimate& operator=(ImportanceEstimate&&) noexcept;

    Result<double> at(double r) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

using ImportanceFunction = std::function<Result<double>(double r)>;

// The largest energy of the source: the mono energy, or the largest spectrum energy searched from
// 0.0 with NaN ignored.
double highest_source_energy(const Source& source);

}  // namespace corvane
