// Build-up factors: the analytic models of the optical thickness, and the GP factors of
// ANSI/ANS-6.4.3-1991 applied to a layer stack.
#include "kernel/buildup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/attenuation.hpp"

namespace corvane {

double evaluate_buildup(const BuildupModel& model, double tau) {
    switch (model.kind) {
        case BuildupModel::Kind::None:
            return 1.0;
        case BuildupModel::Kind::Linear:
            return model.a * tau + 1.0;
        case BuildupModel::Kind::Polynomial: {
            double b = 1.0;
            double power = tau;
            for (const double c : model.coeffs) {
                b = b + power * c;
                power = power * tau;
            }
            return b;
        }
        case BuildupModel::Kind::Taylor: {
            const double e1 = std::exp(-model.alpha1 * tau);
            const double e2 = std::exp(-model.alpha2 * tau);
            return e2 * (1.0 - model.a) + e1 * model.a;
        }
        case BuildupModel::Kind::Constant:
            return model.a;
        case BuildupModel::Kind::GeometricProgression:
            return gp_buildup(model.gp, tau);
        case BuildupModel::Kind::Ans643:
            return std::nan("");
    }
    return 1.0;
}

Status check_buildup_source(const BuildupModel& model, double energy_ev, Particle particle) {
    if (model.kind != BuildupModel::Kind::Ans643) return Ok{};
    if (particle != Particle::Photon) return CalcError::buildup_particle(particle_name(particle));
    if (!(energy_ev >= GP_LOW_EV && energy_ev <= GP_HIGH_EV))
        return CalcError::buildup_energy_range(energy_ev, GP_LOW_EV, GP_HIGH_EV);
    return Ok{};
}

namespace {

Status check_depth(double mfp) {
    if (!(mfp >= 0.0 && mfp <= GP_MAX_MFP)) return CalcError::buildup_depth_range(mfp, GP_MAX_MFP);
    return Ok{};
}

// The GP factor of one material at a depth.
Result<double> material_factor(GpMemo& memo, const Material& material, double energy_ev, double mfp) {
    auto g = memo.material_coefficients(material, energy_ev);
    if (!g) return std::move(g.error());
    return gp_buildup(*g, mfp);
}

// Depth of one layer in mean free paths without coherent scattering.
Result<double> layer_depth(GpMemo& memo, const Layer& layer, double energy_ev) {
    if (!layer.material) return 0.0;
    auto total = material_cross_section(*layer.material, energy_ev, Particle::Photon);
    if (!total) return total;
    auto coherent = memo.coherent_attenuation(*layer.material, energy_ev);
    if (!coherent) return coherent;
    return (*total - *coherent) * layer.thickness;
}

// B_GP at depth x of an ans643 model without a medium, by its multilayer rule.
Result<double> stack_rule_factor(const BuildupModel& model, GpMemo& memo, const std::vector<Layer>& layers,
                                 double energy_ev, double x) {
    if (model.rule == MultilayerRule::Outermost) {
        for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
            if (!it->material) continue;
            auto g = memo.material_coefficients(*it->material, energy_ev);
            if (!g) return std::move(g.error());
            const GpPathLayer outermost{*g, std::min(x, GP_MAX_MFP)};
            return gp_path_factor(model.rule, std::span(&outermost, 1), std::min(x, GP_MAX_MFP));
        }
        return 1.0;  // no material: no depth
    }
    // The material layers in order; a stack of up to 8 of them needs no allocation.
    GpPathLayer small[8];
    std::vector<GpPathLayer> large;
    std::size_t count = 0;
    for (const Layer& layer : layers) count += layer.material ? 1 : 0;
    if (count > std::size(small)) large.resize(count);
    const std::span<GpPathLayer> path =
        count > std::size(small) ? std::span<GpPathLayer>(large) : std::span<GpPathLayer>(small, count);
    std::size_t n = 0;
    // A path deeper than the tables: the depths count from the source up to GP_MAX_MFP, as on the
    // photon paths of the removal-diffusion model.
    double left = x > GP_MAX_MFP ? GP_MAX_MFP : std::numeric_limits<double>::infinity();
    for (const Layer& layer : layers) {
        if (!layer.material) continue;
        double dx = 0.0;
        if (model.rule == MultilayerRule::Broder) {
            auto depth = layer_depth(memo, layer, energy_ev);
            if (!depth) return depth;
            dx = std::min(*depth, left);
            left -= dx;
        }
        auto g = memo.material_coefficients(*layer.material, energy_ev);
        if (!g) return std::move(g.error());
        path[n++] = {*g, dx};
    }
    return gp_path_factor(model.rule, path, std::min(x, GP_MAX_MFP));
}

}  // namespace

double gp_path_factor(MultilayerRule rule, std::span<const GpPathLayer> path, double x) noexcept {
    if (path.empty()) return 1.0;
    switch (rule) {
        case MultilayerRule::Outermost:
            return gp_buildup(path.back().gp, x);
        case MultilayerRule::Largest: {
            double largest = 1.0;
            for (const GpPathLayer& layer : path) largest = std::max(largest, gp_buildup(layer.gp, x));
            return largest;
        }
        case MultilayerRule::Broder: {
            double b = 1.0;
            double depth = 0.0;
            for (const GpPathLayer& layer : path) {
                // The first material layer contributes B_1(X_1) - B_1(0) + 1 = B_1(X_1).
                b += gp_buildup(layer.gp, depth + layer.mfp) - gp_buildup(layer.gp, depth);
                depth += layer.mfp;
            }
            return b;
        }
    }
    return 1.0;
}

Result<StackBuildup> stack_buildup(const BuildupModel& model, const std::vector<Layer>& layers, double energy_ev,
                                   double tau) {
    if (model.kind != BuildupModel::Kind::Ans643) return StackBuildup{evaluate_buildup(model, tau), false};
    GpMemo local;  // a model made without its memo still works, without reuse
    GpMemo& memo = model.memo ? *model.memo : local;
    // Coherent scattering barely deflects a photon: the GP tables count it as no collision.
    double coherent_depth = 0.0;
    for (const Layer& layer : layers) {
        if (!layer.material) continue;
        auto mu = memo.coherent_attenuation(*layer.material, energy_ev);
        if (!mu) return std::move(mu.error());
        coherent_depth += *mu * layer.thickness;
    }
    const double x = std::isinf(tau) ? tau : tau - coherent_depth;
    if (!(x >= 0.0)) return CalcError::buildup_depth_range(x, GP_MAX_MFP);
    StackBuildup out;
    out.beyond_tables = x > GP_MAX_MFP;
    const double x_gp = std::min(x, GP_MAX_MFP);
    Result<double> b = 1.0;
    if (model.medium) {
        auto g = gp_coefficients(*model.medium, energy_ev);
        if (!g) return std::move(g.error());
        b = gp_buildup(*g, x_gp);
    } else if (model.material) {
        b = material_factor(memo, *model.material, energy_ev, x_gp);
    } else {
        b = stack_rule_factor(model, memo, layers, energy_ev, x);
    }
    if (!b) return std::move(b.error());
    out.factor = *b * std::exp(coherent_depth);
    return out;
}

Result<double> buildup_at_depth(const BuildupModel& model, double mfp, double energy_ev) {
    if (model.kind != BuildupModel::Kind::Ans643) return evaluate_buildup(model, mfp);
    if (auto ok = check_buildup_source(model, energy_ev, Particle::Photon); !ok) return std::move(ok.error());
    if (auto ok = check_depth(mfp); !ok) return std::move(ok.error());
    if (model.material) {
        auto g = gp_material_coefficients(*model.material, energy_ev);
        if (!g) return std::move(g.error());
        return gp_buildup(*g, mfp);
    }
    auto g = gp_coefficients(model.medium.value_or(0), energy_ev);
    if (!g) return std::move(g.error());
    return gp_buildup(*g, mfp);
}

}  // namespace corvane
