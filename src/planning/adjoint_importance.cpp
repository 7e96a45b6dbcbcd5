// CADIS and FW-CADIS neutron importance from the removal-diffusion adjoint (adjoint_importance.hpp).
#include "planning/adjoint_importance.hpp"

#include <algorithm>
#include <cmath>

#include "data/data.hpp"
#include "kernel/kernel_formulas.hpp"

namespace corvane {

namespace {

constexpr std::size_t G = kDiffusionGroups;
constexpr double LOWEST_EDGE_EV = 1e-5;
constexpr double TOP_MARGIN = 1.1;  // the highest source energy lies inside the last bin
constexpr double BOUND_FLOOR = 1e-8;
constexpr double BOUND_CAP = 1e8;

}  // namespace

Result<NeutronAdjointImportance> NeutronAdjointImportance::make(const std::vector<Layer>& layers, const Source& source,
                                                                const Quantity& quantity, bool forward_weighted,
                                                                const StopToken& stop, HydrogenBinding hydrogen) {
    const bool dose = quantity.kind == QuantityKind::Dose;
    std::vector<double> group_weight(G, 1.0);
    if (dose) {
        auto h = group_dose_coefficients(quantity.geometry);
        if (!h) return h.error();
        group_weight = *h;
    }
    Spectrum lines;
    if (source.energy.is_mono()) {
        lines.emplace_back(source.energy.mono(), 1.0);
    } else {
        auto normalised = normalise_spectrum(source.energy.spectrum());
        if (!normalised) return normalised.error();
        lines = std::move(*normalised);
    }
    std::vector<double> line_weight(lines.size(), 1.0);
    if (dose) {
        for (std::size_t s = 0; s < lines.size(); ++s) {
            if (!(lines[s].first > 0.0)) return CalcError::invalid_energy(lines[s].first);
            auto c = dose_coefficient(lines[s].first, Particle::Neutron, quantity.geometry);
            if (!c) return c.error();
            line_weight[s] = *c;
        }
    }
    double radius = 0.0;
    for (const Layer& layer : layers) radius += layer.thickness;

    std::vector<DiffusionDetector> detectors;
    if (!forward_weighted) {
        DiffusionDetector d;
        d.radius_cm = radius;
        for (std::size_t g = 0; g < G; ++g) d.group_weight[g] = group_weight[g] * PSV_TO_SV;
        for (double c : line_weight) d.line_weight.push_back(c * PSV_TO_SV);
        detectors.push_back(std::move(d));
    } else {
        auto forward = removal_diffusion_field(layers, source.energy, dose ? quantity.geometry : "AP", stop, hydrogen);
        if (!forward) return forward.error();
        for (std::size_t g = 0; g < G; ++g) {
            if (!(forward->surface_flux[g] > 0.0)) continue;
            DiffusionDetector d;
            d.radius_cm = radius;
            d.group_weight[g] = 1.0 / forward->surface_flux[g];
            detectors.push_back(std::move(d));
        }
        if (forward->removal_flux > 0.0) {
            DiffusionDetector d;
            d.radius_cm = radius;
            d.line_weight.assign(lines.size(), 1.0 / forward->removal_flux);
            detectors.push_back(std::move(d));
        }
        if (detectors.empty()) return CalcError::invalid_shape("no neutron reaches the outer surface");
    }
    auto adjoint = removal_diffusion_adjoint(layers, source.energy, detectors, stop, hydrogen);
    if (!adjoint) return adjoint.error();

    NeutronAdjointImportance out;
    out.adjoint_ = std::make_shared<const DiffusionAdjoint>(std::move(*adjoint));
    const std::span<const double> group_bounds = diffusion_group_bounds();
    out.bounds_.assign(group_bounds.rbegin(), group_bounds.rend());
    double top = 0.0;
    for (const auto& [e, w] : lines) top = std::max(top, e);
    out.bounds_.front() = std::min(out.bounds_.front(), LOWEST_EDGE_EV);
    out.bounds_.back() = std::max(out.bounds_.back(), TOP_MARGIN * top);
    for (const auto& [e, w] : lines) out.line_bin_.push_back(static_cast<int>(G - 1 - diffusion_group_of(e)));
    out.at_source_ = out.source_importance(0.0);
    return out;
}

double NeutronAdjointImportance::source_importance(double r) const {
    const DiffusionAdjoint& a = *adjoint_;
    double sum = 0.0;
    for (std::size_t s = 0; s < a.source_lines.size(); ++s) sum += a.source_lines[s].second * a.line_importance(s, r);
    return sum;
}

double NeutronAdjointImportance::importance(std::size_t bin, double r) const {
    const DiffusionAdjoint& a = *adjoint_;
    double share = 0.0, sum = 0.0;
    for (std::size_t s = 0; s < line_bin_.size(); ++s) {
        if (line_bin_[s] != static_cast<int>(bin)) continue;
        share += a.source_lines[s].second;
        sum += a.source_lines[s].second * a.line_importance(s, r);
    }
    if (share > 0.0) return sum / share;
    return bin < G ? a.group_importance(G - 1 - bin, r) : 0.0;
}

ImportanceFunction NeutronAdjointImportance::source_window() const {
    const NeutronAdjointImportance self = *this;  // shares the adjoint
    return [self](double r) -> Result<double> {
        if (r <= 0.0 || !(self.at_source_ > 0.0)) return 1.0;
        return self.at_source_ / std::fmax(self.source_importance(r), 1e-300);
    };
}

ImportanceFunction NeutronAdjointImportance::grid_importance() const {
    const NeutronAdjointImportance self = *this;
    int top = 0;
    for (int b : line_bin_) top = std::max(top, b);
    std::vector<double> at_centre;
    for (int b = 0; b <= top; ++b) at_centre.push_back(std::fmax(importance(static_cast<std::size_t>(b), 0.0), 1e-300));
    return [self, at_centre](double r) -> Result<double> {
        if (r <= 0.0) return 1.0;
        double steepest = 0.0;
        for (std::size_t b = 0; b < at_centre.size(); ++b)
            steepest = std::fmax(steepest, std::log(std::fmax(self.importance(b, r), 1e-300) / at_centre[b]));
        return std::exp(-steepest);
    };
}

std::vector<std::vector<double>> NeutronAdjointImportance::lower_bounds(const std::vector<double>& r_grid) const {
    std::vector<std::vector<double>> rows(bounds_.size() - 1);
    for (std::size_t b = 0; b + 1 < bounds_.size(); ++b) {
        for (std::size_t k = 0; k + 1 < r_grid.size(); ++k) {
            const double phi = importance(b, 0.5 * (r_grid[k] + r_grid[k + 1]));
            const double w = phi > 0.0 && at_source_ > 0.0 ? at_source_ / phi : BOUND_CAP;
            rows[b].push_back(std::clamp(w, BOUND_FLOOR, BOUND_CAP));
        }
    }
    return rows;
}

}  // namespace corvane
