// Removal and diffusion legs of the removal-diffusion neutron model (see removal_diffusion.hpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "data/nuclide_data.hpp"
#include "kernel/kernel_formulas.hpp"
#include "neutron/removal_diffusion.hpp"
#include "support/interpolation.hpp"
#include "support/number_format.hpp"

namespace corvane {

namespace {

constexpr std::size_t G = kDiffusionGroups;
// Mesh: kTargetCells cells over the stack, none wider than kMaxCellCm (a fraction of the
// thermal diffusion length of hydrogenous shields, 3 to 5 cm) nor narrower than kMinCellCm.
constexpr std::size_t kTargetCells = 64;
constexpr double kMaxCellCm = 2.0;
constexpr double kMinCellCm = 0.1;
constexpr std::size_t kMinCellsPerLayer = 4;
// At most this many cells (2 km of shield at kMaxCellCm, a few tens of MB of flux): a thicker
// stack is refused before anything is allocated.
constexpr double kMaxCells = 100000.0;
constexpr double kVoidDiffusionCm = 1.0e4;  // material without any cross section in a group
constexpr double kThermalEv = 0.0253;
constexpr double kSqrt3 = 1.7320508075688772;
constexpr std::size_t kLethargyPoints = 4;     // dose coefficient samples per (narrow) group
constexpr std::size_t kGeometryMemoSize = 32;  // geometry names whose group coefficients are kept

constexpr std::size_t K = kCrossSectionBands;

struct MaterialGroups {
    double diffusion[G] = {};    // D, cm
    double removal[G] = {};      // Sigma_t - Sigma_(g->g), 1/cm
    double transfer[G][G] = {};  // Sigma_(g->h), 1/cm
    // The bands of the groups the stack splits (StackBands): per band the total, the in-group
    // scattering, the factor on the group's scattering (transfer) and the diffusion coefficient.
    double band_total[G][K] = {};
    double band_in_group[G][K] = {};
    double band_scale[G][K] = {};
    double band_diffusion[G][K] = {};
};

// The subgroup (multiband) treatment of cross-section windows (Nikolaev et al., "The subgroup
// method", Sov. At. Energy 29 (1970); Cullen, "Application of the probability table method to
// multigroup calculations of neutron transport", Nucl. Sci. Eng. 55 (1974) 387). Within a group
// the total cross section of oxygen, silicon or iron swings between resonance peaks and
// interference minima ("windows") by an order of magnitude; behind a thick shield the neutrons
// that arrive are those that crossed it in the windows, which a group-averaged total
// attenuates far too strongly. A group is split into bands: the subsets of its energies where
// one nuclide's total lies in a given range (the evaluation's probability table, lowest band
// first), each a diffusion group of its own, with the nuclide's band total and the other
// nuclides' group totals (they are smooth beside it, or their windows fall elsewhere). A
// neutron that enters the group (removal or slowing down) or scatters within it lands in band
// k with the band's lethargy fraction p_k (the energy after a collision is not correlated
// with the cross-section level there: the narrow-resonance picture). Differences of the total
// between bands are differences of scattering (the windows are elastic interference minima):
// a band's scattering, in-group and out of the group, is the group's scaled by its share.
// The bands are the same energy subsets in every layer: one nuclide per group for the whole
// stack, the one with the largest spread of its band totals times its atoms along the radius.
// The group of the highest source line holds collided neutrons only below that line (nothing
// scatters up into it): its table is that of the group's lower part up to the line (the
// smallest tabulated part that holds it), so that a 2 MeV source does not lend its neutrons
// oxygen's window at 2.35 MeV nor leave out the resonances just below 2 MeV.
struct StackBands {
    std::size_t count[G] = {};  // 1: the group is not split
    double probability[G][K] = {};
    double nuclide_total[G][K] = {};   // the band nuclide's band totals, b
    std::string_view nuclide[G] = {};  // the nuclide whose table splits the group
    const DiffusionGroupConstants* constants[G] = {};
};

// The nuclides of a layer that collide (those with a record of the table; the free neutron has
// none), each with its atom density in atoms/(b cm); none for a void.
using LayerNuclides = std::vector<std::pair<const NuclideThermalRecord*, double>>;

// Each layer's, resolved once per call, or the first error (an unresolved material, a nuclide
// without a mass).
Result<std::vector<LayerNuclides>> layer_nuclides_of(const std::vector<Layer>& layers) {
    std::vector<LayerNuclides> out(layers.size());
    for (std::size_t l = 0; l < layers.size(); ++l) {
        if (!layers[l].material) continue;
        const Material& material = *layers[l].material;
        const std::vector<EngineNuclide>* nuclides = material.engine_nuclides();
        if (nuclides == nullptr) return material.resolved().error();
        for (const EngineNuclide& n : *nuclides) {
            if (!n.mass_known) return nuclide_mass(n.name).error();
            if (const NuclideThermalRecord* record = find_thermal_record(n.name))
                out[l].emplace_back(record, nuclide_atoms_per_barn_cm(material.density(), n));
        }
    }
    return out;
}

// Each layer's bound-hydrogen law (bound_hydrogen_law: by its carbon and oxygen atoms), nullptr
// for a void, a layer without hydrogen and with HydrogenBinding::Free.
std::vector<const BoundHydrogenLaw*> layer_hydrogen_laws(const std::vector<Layer>& layers,
                                                         const std::vector<LayerNuclides>& layer_nuclides,
                                                         HydrogenBinding binding) {
    std::vector<const BoundHydrogenLaw*> out(layers.size(), nullptr);
    if (binding == HydrogenBinding::Free) return out;
    const auto element_is = [](std::string_view nuclide, std::string_view symbol) {
        return nuclide.size() > symbol.size() && nuclide.substr(0, symbol.size()) == symbol &&
               nuclide[symbol.size()] >= '0' && nuclide[symbol.size()] <= '9';
    };
    for (std::size_t l = 0; l < layers.size(); ++l) {
        double carbon = 0.0, oxygen = 0.0;
        bool hydrogen = false;
        for (const auto& [record, n] : layer_nuclides[l]) {
            if (element_is(record->key, "H")) hydrogen = true;
            if (element_is(record->key, "C")) carbon += n;
            if (element_is(record->key, "O")) oxygen += n;
        }
        if (hydrogen) out[l] = bound_hydrogen_law(binding, carbon, oxygen);
    }
    return out;
}

// x in (0, 1) with c artanh(x) = x, the relaxation of the fundamental transport mode in units
// of Sigma_t for isotropic scattering with c secondaries per collision; 0 when c >= 1. Newton's
// method on tanh(y) = c y, y = artanh(x), from above the root (the function is concave there).
double asymptotic_relaxation(double c) {
    if (c >= 1.0) return 0.0;
    if (c < 1e-3) return 1.0;
    double y = std::max(std::sqrt(3.0 * (1.0 - c) / c) + 1.0, 1.0 / c);  // tanh(y) < c y here
    for (int i = 0; i < 40; ++i) {
        const double t = std::tanh(y);
        const double step = (t - c * y) / ((1.0 - t * t) - c);
        y -= step;
        if (std::abs(step) < 1e-12 * y) break;
    }
    return std::tanh(y);
}

// The energy a neutron of energy E keeps after an inelastic channel: E less the level's loss,
// or for the continuum twice the evaporation temperature 3.2 sqrt(E / A) MeV (Weisskopf), at
// most E; the neutrons of (n,2n) and (n,3n) share what the threshold leaves, (E - loss) / n
// each; as in the group constants.
double inelastic_exit_energy(const InelasticChannel& channel, double awr, double energy_ev) {
    if (channel.continuum) return std::min(2.0 * 3.2e6 * std::sqrt(energy_ev / 1e6 / awr), energy_ev);
    if (channel.neutrons > 1) return std::max((energy_ev - channel.loss_ev) / channel.neutrons, 1e-5);
    return std::max(energy_ev - channel.loss_ev, 1e-5);
}

// Adds weight times where a channel takes neutrons spread evenly in lethargy over [a, b] (one
// energy when b <= a), times the neutrons it emits per reaction: a level shifts the spread by
// its loss (closed form, group by group), the continuum and the multiplying reactions on 8
// points.
void add_inelastic_landing(const InelasticChannel& channel, double awr, double a, double b, double weight,
                           double* out) {
    weight *= channel.neutrons;
    if (!(b > a)) {
        out[diffusion_group_of(inelastic_exit_energy(channel, awr, a))] += weight;
        return;
    }
    if (channel.continuum || channel.neutrons > 1) {
        constexpr int kSamples = 8;
        for (int k = 0; k < kSamples; ++k) {
            const double e = a * std::pow(b / a, (k + 0.5) / kSamples);
            out[diffusion_group_of(inelastic_exit_energy(channel, awr, e))] += weight / kSamples;
        }
        return;
    }
    const std::span<const double> bounds = diffusion_group_bounds();
    const double span = std::log(b / a);
    for (std::size_t h = diffusion_group_of(b - channel.loss_ev); h < G; ++h) {
        // Exit energies in [bounds[h + 1], bounds[h]] come from [bounds[h + 1] + loss, bounds[h] + loss];
        // the thermal group takes everything below its upper bound.
        const double from = h + 1 == G ? a : std::max(a, bounds[h + 1] + channel.loss_ev);
        const double to = std::min(b, bounds[h] + channel.loss_ev);
        if (to > from) out[h] += weight * std::log(to / from) / span;
        if (bounds[h + 1] + channel.loss_ev <= a) break;
    }
}

// A nuclide's scattering transfer out of group g (b) for neutrons spread 1/E over [lo, top]
// only, or all of energy lo when top <= lo, instead of over the whole group: elastic scattering
// from those energies, and above 100 keV the inelastic channels open there (a channel's cross
// section taken as its group average over the part of the group above its threshold) landing
// from those energies. Below 100 keV the inelastic part stays the group's; the thermal group's
// row is the table's. The row counts neutrons: an (n,2n) reaction adds two. `extra`, when given,
// gets the neutrons beyond one per reaction (the reactions are the row's sum less it).
void transfer_from(const NuclideThermalRecord& record, std::size_t g, double lo, double top, double* out,
                   double* extra = nullptr) {
    const DiffusionGroupConstants& c = record.groups[g];
    for (std::size_t h = 0; h < G; ++h) out[h] = c.transfer[h];
    if (g + 1 == G) return;  // thermal neutrons scatter within their group
    const std::span<const double> bounds = diffusion_group_bounds();
    if (g < kInelasticGroups) {
        std::fill(out, out + G, 0.0);
        const double group_lo = bounds[g + 1], group_hi = bounds[g];
        const double high = std::max(top, lo);
        for (const InelasticChannel& channel : inelastic_channels(record)) {
            const double sigma = channel.sigma_b[g];
            const double start = std::max(lo, channel.threshold_ev);
            if (!(sigma > 0.0) || !(high > channel.threshold_ev)) continue;
            const double above =
                sigma * std::log(group_hi / group_lo) /
                std::log(group_hi / std::max(group_lo, std::min(channel.threshold_ev, group_hi * (1.0 - 1e-12))));
            const double share = top > lo ? std::log(high / start) / std::log(high / lo) : 1.0;
            add_inelastic_landing(channel, record.awr, start, top > lo ? high : start, above * share, out);
            if (extra != nullptr) *extra += above * share * (channel.neutrons - 1.0);
        }
        if (c.elastic > 0.0) add_elastic_landing_spread(record.awr, lo, top, c.elastic, out);
        return;
    }
    if (!(c.elastic > 0.0)) return;
    add_elastic_landing_spread(record.awr, bounds[g + 1], bounds[g], -c.elastic, out);
    add_elastic_landing_spread(record.awr, lo, top, c.elastic, out);
    for (std::size_t h = 0; h < G; ++h) out[h] = std::max(out[h], 0.0);
}

// The sums over a material's nuclides (1/cm) that its group constants are made of: per group the
// total, the transport cross section, the forward part of the thermal group's scattering and the
// atom density of the nuclide whose table splits the group; at the thermal nodes the transport
// cross section and the 1/v absorption.
struct MaterialSums {
    double total[G] = {}, transport[G] = {}, forward[G] = {};
    double band_nuclide_density[G] = {};
    double thermal_transport[kThermalNodes] = {}, thermal_absorption[kThermalNodes] = {};
};

// The slowing-down groups below this energy (the lethargy-wide groups under the narrow fast ones)
// take the forward part of their in-group elastic scattering into their diffusion coefficient.
constexpr double kForwardInGroupTopEv = 1.0e5;

// The in-group part of elastic scattering in the group [lo, hi] times its mean lab cosine, per
// unit elastic cross section, under a 1/E flux: scattering isotropic in the centre-of-mass frame
// leaves the energy ratio s = E'/E uniform on [alpha, 1] with the lab cosine
// mu(s) = ((A + 1) sqrt(s) - (A - 1) / sqrt(s)) / 2 (Lamarsh, "Introduction to Nuclear Reactor
// Theory", 1966, sec. 6.1; its mean over [alpha, 1] is 2 / (3A)); the neutron stays in the group
// for s >= lo / E. For hydrogen most collisions in the 0.4-100 eV group keep the neutron there,
// at small angles (mu = sqrt(s)): 0.55 of its elastic cross section is that forward part.
double in_group_forward_share(double awr, double lo, double hi) {
    const double alpha = ((awr - 1.0) / (awr + 1.0)) * ((awr - 1.0) / (awr + 1.0));
    if (!(hi > lo) || !(alpha < 1.0)) return 0.0;
    const auto moment = [awr](double s) { return (awr + 1.0) * s * std::sqrt(s) / 3.0 - (awr - 1.0) * std::sqrt(s); };
    constexpr int points = 64;  // midpoints even in lethargy
    double sum = 0.0;
    for (int k = 0; k < points; ++k) {
        const double e = lo * std::pow(hi / lo, (k + 0.5) / points);
        sum += (moment(1.0) - moment(std::max(alpha, lo / e))) / (1.0 - alpha);
    }
    return sum / points;
}

// H1's thermal group with the scattering of a bound-hydrogen law: the Maxwellian-flux means of the
// law's scattering and transport cross sections in place of the free gas's, the 1/v absorption
// unchanged (it is nuclear: binding changes only the spectrum it is averaged over). The group
// scatters only into itself.
DiffusionGroupConstants bound_thermal_group(const NuclideThermalRecord& record, const BoundHydrogenLaw& law) {
    DiffusionGroupConstants c = record.groups[G - 1];
    const std::span<const double> weights = thermal_node_weights();
    double scattering = 0.0, transport = 0.0;
    for (std::size_t j = 0; j < kThermalNodes; ++j) {
        scattering += weights[j] * law.scattering_b[j];
        transport += weights[j] * law.transport_b[j];
    }
    c.elastic = scattering;
    c.total = scattering + c.absorption;
    c.transport = transport + c.absorption;
    c.transfer[G - 1] = scattering;
    return c;
}

// Adds a nuclide of n atoms / (b cm) to the sums and its scattering transfer to out.transfer.
// `law`: the bound-hydrogen scattering law of the layer (H1's thermal group takes it), or nullptr.
void add_nuclide(const NuclideThermalRecord& record, double n, const StackBands& bands, double top_line_ev,
                 const BoundHydrogenLaw* law, MaterialSums& sums, MaterialGroups& out) {
    const bool bound = law != nullptr && record.key == "H1";
    const std::size_t top = diffusion_group_of(top_line_ev);
    const std::span<const double> bounds = diffusion_group_bounds();
    for (std::size_t g = 0; g < G; ++g)
        if (bands.count[g] > 1 && record.key == bands.nuclide[g]) sums.band_nuclide_density[g] += n;
    for (std::size_t g = 0; g < G; ++g) {
        const DiffusionGroupConstants& c = bound && g + 1 == G ? bound_thermal_group(record, *law) : record.groups[g];
        sums.total[g] += n * c.total;
        sums.transport[g] += n * c.transport;
        // The thermal group scatters only into itself: its transport cross section holds
        // the mean lab cosine of all its scattering, mu sigma_s = total - transport.
        if (g + 1 == G) sums.forward[g] += n * (c.total - c.transport);
        // The slowing-down groups below 100 keV: the forward part of their in-group elastic
        // scattering (group_diffusion).
        if (g + 1 < G && bounds[g] <= kForwardInGroupTopEv)
            sums.forward[g] += n * c.elastic * in_group_forward_share(record.awr, bounds[g + 1], bounds[g]);
        if (g == top && g + 1 < G) {
            // The group of the highest source line holds collided neutrons only below the
            // line (nothing scatters up into it), where elastic scattering keeps them in the
            // group less often than over the whole group (collided neutrons between 1.7 MeV
            // and a 2 MeV line: oxygen keeps 0.35 of its elastic scattering in the
            // 1.7-2.5 MeV group, against 0.69 over the group).
            // Channels that open only above the line are closed to them: the total falls by
            // what their scattering loses.
            // The total changes by the reactions, not the neutrons: the extra neutrons of
            // (n,2n) below the line and over the group are taken out of the sums.
            double row[G], whole[G], extra_row = 0.0, extra_whole = 0.0;
            transfer_from(record, g, bounds[g + 1], top_line_ev, row, &extra_row);
            transfer_from(record, g, bounds[g + 1], bounds[g], whole, &extra_whole);
            double change = extra_whole - extra_row;
            for (std::size_t h = 0; h < G; ++h) {
                out.transfer[g][h] += n * row[h];
                change += row[h] - c.transfer[h];
            }
            sums.total[g] += n * change;
            sums.transport[g] += n * change;
            continue;
        }
        for (std::size_t h = 0; h < G; ++h) out.transfer[g][h] += n * c.transfer[h];
    }
    const std::span<const double> nodes = thermal_node_energies();
    const double absorption = record.capture_b + record.alpha_b + record.proton_b;  // 1/v
    for (std::size_t j = 0; j < kThermalNodes; ++j) {
        const double a = n * absorption / std::sqrt(nodes[j]);
        sums.thermal_absorption[j] += a;
        sums.thermal_transport[j] += n * (bound ? law->transport_b[j] : record.thermal_transport_b[j]) + a;
    }
}

// D of group g from the sums and its in-group scattering.
double group_diffusion(const MaterialSums& sums, double in_group, std::size_t g) {
    const double total = sums.total[g], transport = sums.transport[g], forward = sums.forward[g];
    if (transport <= 0.0 || total <= 0.0) return kVoidDiffusionCm;
    // Asymptotic diffusion theory: D makes the diffusion length that of the transport
    // equation's fundamental mode, kappa = x Sigma_t with c artanh(x) = x, c the in-group
    // scattering ratio, in-group scattering taken isotropic (Bell & Glasstone, "Nuclear
    // Reactor Theory", 1970, sec. 2.7). Where removal dominates, as for MeV neutrons in
    // hydrogenous media, plain diffusion would let the group penetrate far deeper than
    // transport does.
    // The thermal group scatters only into itself, anisotropically: the transport
    // approximation (Bell & Glasstone, 1970: an anisotropic scattering sigma_s of mean
    // cosine mu acts as an isotropic one of sigma_s (1 - mu), with sigma_t lowered by
    // mu sigma_s) puts that into the mode, and with c -> 1 D tends to the diffusion-theory
    // 1 / (3 Sigma_tr) instead of the isotropic 1 / (3 Sigma_t). Its D is averaged over the
    // thermal spectrum (thermal_diffusion). The slowing-down groups below 100 keV are wide in
    // lethargy, and most collisions with hydrogen keep the neutron in them at a small angle
    // (E'/E = cos^2 of the lab angle): the forward part of their in-group elastic scattering,
    // from the kinematics (in_group_forward_share), enters the mode in the same way. With the
    // isotropic mode those groups leaked far too few neutrons from thin hydrogenous shields
    // (OpenMC, 2 MeV source, free gas, leakage between 0.4 eV and 100 keV per source neutron:
    // 10 cm of water 0.179, the isotropic mode 0.112, this 0.198), which then slowed down to
    // thermal and were captured there (thermal absorptions in 5 cm of water: OpenMC 0.0120, the
    // isotropic mode 0.0253, this 0.0151; 10 cm: 0.196, 0.251, 0.198). In the narrow groups
    // above 100 keV a collision with hydrogen leaves the group, and the removal leg already
    // carries the forward-scattered neutrons of the source energy: those groups keep the
    // isotropic mode. A void passes the neutrons on (kVoidDiffusionCm).
    const double scattering = in_group - forward;
    const double reduced_total = total - forward;
    if (reduced_total <= 0.0) return 1.0 / (3.0 * transport);
    const double c = std::clamp(scattering / reduced_total, 0.0, 1.0);
    const double x = asymptotic_relaxation(c);
    return x > 0.0 ? (1.0 - c) / (x * x * reduced_total) : 1.0 / (3.0 * transport);
}

// Thermal neutrons: D(E) averaged over their Maxwellian flux at 293.6 K (the flux-weighted
// diffusion coefficient of a spectrum that keeps its shape, Lamarsh, "Introduction to
// Nuclear Reactor Theory", 1966, sec. 8.2), each node's from the transport cross section of
// free-gas scattering (the targets' thermal motion: hydrogen's elastic transport cross
// section is 0.95 of its free-atom 20.4 b at 0.0253 eV and 3.1 times it at 0.1 kT, against
// a third of the Doppler-broadened 30.1 b with the 2/3 mean cosine of targets at rest) and
// 1/v absorption, in the transport-corrected mode of group_diffusion. For water that is 0.28 cm, where
// the mean cosine of targets at rest gives 0.41 cm; a Monte Carlo run without a bound
// scattering law follows the free gas. Bound water scatters more and measures 0.16 cm
// (Lamarsh, table 5.2): with HydrogenBinding::Bound the nodes hold hydrogen's transport cross
// section from its S(alpha,beta) law (add_nuclide, bound_thermal_group), 0.15 cm for water.
// 0 when no node has anything to scatter from.
double thermal_diffusion(const MaterialSums& sums) {
    const std::span<const double> weights = thermal_node_weights();
    double d = 0.0;
    for (std::size_t j = 0; j < kThermalNodes; ++j) {
        const double tr = sums.thermal_transport[j];
        if (!(tr > 0.0)) continue;  // a node with nothing to scatter from: its weight is lost
        const double c = std::clamp((tr - sums.thermal_absorption[j]) / tr, 0.0, 1.0);
        const double x = asymptotic_relaxation(c);
        d += weights[j] * (x > 0.0 ? (1.0 - c) / (x * x * tr) : 1.0 / (3.0 * tr));
    }
    return d;
}

// The bands of the groups the stack splits: per band the total (the group's with the band
// nuclide's band total in place of its group total, never below the group's absorption), the
// in-group scattering, the factor on the group's scattering and the diffusion coefficient.
void add_band_constants(const MaterialSums& sums, const StackBands& bands, MaterialGroups& out) {
    for (std::size_t g = 0; g < G; ++g) {
        if (bands.count[g] <= 1) continue;
        double scattering = 0.0;
        for (std::size_t h = 0; h < G; ++h) scattering += out.transfer[g][h];
        const DiffusionGroupConstants& c = *bands.constants[g];
        for (std::size_t k = 0; k < K; ++k) {
            const double shift = sums.band_nuclide_density[g] * (bands.nuclide_total[g][k] - c.total);
            const double band_scattering = std::max(scattering + shift, 0.0);
            const double scale = scattering > 0.0 ? band_scattering / scattering : 1.0;
            const double band_total = sums.total[g] - scattering + band_scattering;
            out.band_total[g][k] = band_total;
            out.band_scale[g][k] = scale;
            out.band_in_group[g][k] = out.transfer[g][g] * scale;
            const double band_forward = sums.forward[g] * scale;
            const double reduced = band_total - band_forward;
            if (band_total <= 0.0 || sums.transport[g] <= 0.0 || reduced <= 0.0) {
                out.band_diffusion[g][k] = kVoidDiffusionCm;
                continue;
            }
            const double ratio = std::clamp((out.band_in_group[g][k] - band_forward) / reduced, 0.0, 1.0);
            const double x = asymptotic_relaxation(ratio);
            const double band_transport = std::max(sums.transport[g] + band_total - sums.total[g], 1e-30);
            out.band_diffusion[g][k] = x > 0.0 ? (1.0 - ratio) / (x * x * reduced) : 1.0 / (3.0 * band_transport);
        }
    }
}

MaterialGroups material_groups(const LayerNuclides& nuclides, const StackBands& bands, double top_line_ev,
                               const BoundHydrogenLaw* law) {
    MaterialSums sums;
    MaterialGroups out;
    for (const auto& [record, n] : nuclides) add_nuclide(*record, n, bands, top_line_ev, law, sums, out);
    for (std::size_t g = 0; g < G; ++g) {
        out.removal[g] = std::max(sums.total[g] - out.transfer[g][g], 0.0);
        out.diffusion[g] = group_diffusion(sums, out.transfer[g][g], g);
    }
    if (sums.transport[G - 1] > 0.0 && sums.total[G - 1] > 0.0) {
        const double d = thermal_diffusion(sums);
        if (d > 0.0) out.diffusion[G - 1] = d;
    }
    add_band_constants(sums, bands, out);
    return out;
}

// The bands of each group for a stack: the nuclide with the largest spread of its band totals
// times its atoms per cm^2 along the radius; no split where no nuclide of the stack has a table.
StackBands stack_bands(const std::vector<Layer>& layers, const std::vector<LayerNuclides>& layer_nuclides,
                       double top_line_ev) {
    struct Candidate {
        std::string_view name;
        const NuclideThermalRecord* record;
        double atoms_per_b;  // atoms / b along the radius
    };
    std::vector<Candidate> candidates;
    for (std::size_t l = 0; l < layers.size(); ++l) {
        for (const auto& [record, n] : layer_nuclides[l]) {
            auto it = std::find_if(candidates.begin(), candidates.end(),
                                   [&](const Candidate& c) { return c.record == record; });
            if (it == candidates.end()) {
                candidates.push_back({record->key, record, 0.0});
                it = candidates.end() - 1;
            }
            it->atoms_per_b += n * layers[l].thickness;
        }
    }
    // The table of the top line's group: the smallest lower part that holds the line.
    const std::size_t top = diffusion_group_of(top_line_ev);
    const std::span<const double> bounds = diffusion_group_bounds();
    const double fraction = std::log(top_line_ev / bounds[top + 1]) / std::log(bounds[top] / bounds[top + 1]);
    std::size_t top_cut = kBandCuts;  // kBandCuts: the whole group
    for (std::size_t c = kBandCuts; c-- > 0;)
        if (fraction <= kBandCutFractions[c]) top_cut = c;
    StackBands out;
    for (std::size_t g = 0; g < G; ++g) {
        out.count[g] = 1;
        out.probability[g][0] = 1.0;
        double best = 0.0;
        for (const Candidate& c : candidates) {
            const DiffusionGroupConstants& constants = c.record->groups[g];
            if (!(constants.band_probability[0] < 1.0)) continue;
            const bool cut = g == top && top_cut < kBandCuts;
            const double* p = cut ? constants.cut_band_probability[top_cut] : constants.band_probability;
            const double* t = cut ? constants.cut_band_total[top_cut] : constants.band_total;
            const double spread = (t[K - 1] - t[0]) * c.atoms_per_b;
            if (spread > best) {
                best = spread;
                out.count[g] = K;
                out.nuclide[g] = c.name;
                out.constants[g] = &constants;
                for (std::size_t k = 0; k < K; ++k) {
                    out.probability[g][k] = p[k];
                    out.nuclide_total[g][k] = t[k];
                }
            }
        }
    }
    return out;
}

// Sigma_R at the source energy, 1/cm. Hydrogen: its total cross section, twice the removal
// table's sigma_t - sigma_el / 2 (capture is negligible at removal energies), exact in energy.
// Other nuclides: the transport cross section sigma_t - mu_lab sigma_el at the line's own
// energy, which counts an elastic collision by its deflection 1 - cos(theta) instead of by the
// hemisphere it scatters into; the hemisphere cut lets forward-peaked but deflecting elastic
// scattering of O, Si and Fe pass as unremoved. It comes from the evaluation point by point
// (pointwise_transport): a line in a window of the total, such as oxygen's at 2.37 MeV (0.17 b
// against 1.23 b over 1.7-2.5 MeV) or 6.5 MeV, crosses the shield as the window lets it, with
// the mean cosine and the nonelastic share of its own energy. Outside that table (below
// 100 keV, or a background-only range without reconstructed resonances) the group's transport
// cross section is taken to the line's energy in proportion to the removal table there against
// its group average, or stands where the trimmed evaluation keeps only the resonance background.
// Group values scaled that way overstate silicon at 6.5 MeV (1.50 b against 1.33 b: its
// nonelastic share there is twice the group's) and oxygen in its 6.5 MeV window (0.67 b against
// 0.58 b).
Result<double> removal_cross_section(const LayerNuclides& nuclides, double energy_ev) {
    const std::size_t g = diffusion_group_of(energy_ev);
    double sigma = 0.0;
    for (const auto& [record, n] : nuclides) {
        double micro = 0.0;
        if (record->key == "H1") {
            auto table = neutron_cross_section(record->key, energy_ev);
            if (!table) return std::move(table.error());
            micro = 2.0 * *table;
        } else {
            const DiffusionGroupConstants& c = record->groups[g];
            micro = c.transport;
            if (const std::optional<double> point = pointwise_transport(*record, energy_ev)) {
                micro = *point;
            } else if (c.removal_average > 0.0) {
                auto point = neutron_cross_section(record->key, energy_ev);
                if (!point) return std::move(point.error());
                micro *= *point / c.removal_average;
            }
        }
        sigma += n * micro;
    }
    return sigma;
}

}  // namespace

void add_elastic_landing(double awr, double energy_ev, double weight, double* out) {
    const double alpha = ((awr - 1.0) / (awr + 1.0)) * ((awr - 1.0) / (awr + 1.0));
    const double bottom = alpha * energy_ev;
    std::size_t h = diffusion_group_of(energy_ev);
    if (!(energy_ev > bottom)) {
        out[h] += weight;
        return;
    }
    const std::span<const double> bounds = diffusion_group_bounds();
    for (; h < G && bounds[h] > bottom; ++h) {
        const double a = std::max(bounds[h + 1], bottom), b = std::min(bounds[h], energy_ev);
        if (b > a) out[h] += weight * (b - a) / (energy_ev - bottom);
    }
}

// In closed form: the share of group [A, B] at energy E is (c0 + c1 / E) between the energies
// where [alpha E, E] meets A or B, and (c0 + c1 / E) dE / E integrates to
// c0 ln(b / a) + c1 (1 / a - 1 / b). The group constants' elastic transfer is this over the
// whole group (the data tool's 64-point lethargy rule, within 1e-3).
void add_elastic_landing_spread(double awr, double lo, double hi, double weight, double* out) {
    const double alpha = ((awr - 1.0) / (awr + 1.0)) * ((awr - 1.0) / (awr + 1.0));
    if (!(hi > lo) || !(alpha < 1.0)) {
        add_elastic_landing(awr, lo, weight, out);
        return;
    }
    const double span = std::log(hi / lo);
    const std::span<const double> bounds = diffusion_group_bounds();
    for (std::size_t h = diffusion_group_of(hi); h < G && bounds[h] > alpha * lo; ++h) {
        const double A = bounds[h + 1], B = bounds[h];
        double cuts[6] = {lo, hi, A, B, alpha > 0.0 ? A / alpha : hi, alpha > 0.0 ? B / alpha : hi};
        for (double& c : cuts) c = std::clamp(c, lo, hi);
        std::sort(std::begin(cuts), std::end(cuts));
        double share = 0.0;
        for (int k = 0; k + 1 < 6; ++k) {
            const double a = cuts[k], b = cuts[k + 1];
            if (!(b > a)) continue;
            const double mid = 0.5 * (a + b);
            // On (a, b) the landing interval [alpha E, E] meets [A, B] in [low, high], each end
            // either a fixed bound (c1 term) or proportional to E (c0 term).
            const bool top_is_e = mid <= B, bottom_is_e = alpha * mid >= A;
            const double high_e = std::min(mid, B), low_e = std::max(alpha * mid, A);
            if (!(high_e > low_e)) continue;
            const double c0 = ((top_is_e ? 1.0 : 0.0) - (bottom_is_e ? alpha : 0.0)) / (1.0 - alpha);
            const double c1 = ((top_is_e ? 0.0 : B) - (bottom_is_e ? 0.0 : A)) / (1.0 - alpha);
            share += c0 * std::log(b / a) + c1 * (1.0 / a - 1.0 / b);
        }
        out[h] += weight * share / span;
    }
}

Result<std::vector<double>> group_dose_coefficients(std::string_view geometry) {
    // They depend on the geometry name alone: a memo of the names asked for (a few at most; a
    // name that fails is not kept).
    static std::mutex mutex;
    static std::vector<std::pair<std::string, std::vector<double>>> memo;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [name, values] : memo)
            if (name == geometry) return values;
    }
    const std::span<const double> bounds = diffusion_group_bounds();
    std::vector<double> out(G, 0.0);
    for (std::size_t g = 0; g + 1 < G; ++g) {
        const double ratio = bounds[g + 1] / bounds[g];
        double sum = 0.0;
        for (std::size_t k = 0; k < kLethargyPoints; ++k) {
            const double e = bounds[g] * std::pow(ratio, (static_cast<double>(k) + 0.5) / kLethargyPoints);
            auto h = dose_coefficient(e, Particle::Neutron, geometry);
            if (!h) return std::move(h.error());
            sum += *h;
        }
        out[g] = sum / kLethargyPoints;
    }
    auto thermal = dose_coefficient(kThermalEv, Particle::Neutron, geometry);
    if (!thermal) return std::move(thermal.error());
    out[G - 1] = *thermal;
    std::lock_guard<std::mutex> lock(mutex);
    if (memo.size() < kGeometryMemoSize) memo.emplace_back(std::string(geometry), out);
    return out;
}

namespace {

// The cells build_mesh would make, counted in doubles (a 1e300 cm layer has no integer count).
Status check_mesh_size(const std::vector<Layer>& layers) {
    double radius = 0.0;
    for (const Layer& layer : layers) radius += layer.thickness;
    const double width = std::clamp(radius / kTargetCells, kMinCellCm, kMaxCellCm);
    double cells = 0.0;
    for (const Layer& layer : layers)
        cells += std::max(static_cast<double>(kMinCellsPerLayer), std::ceil(layer.thickness / width));
    if (!(cells <= kMaxCells))
        return CalcError::size_limit("a removal-diffusion mesh of " + format_sci3(cells) + " cells for " +
                                     format_sci3(radius) + " cm of layers, more than the limit of " +
                                     format_plain(kMaxCells) + " (2 km of shield)");
    return Ok{};
}

void build_mesh(const std::vector<Layer>& layers, DiffusionField& field) {
    double radius = 0.0;
    for (const Layer& layer : layers) radius += layer.thickness;
    const double width = std::clamp(radius / kTargetCells, kMinCellCm, kMaxCellCm);
    field.edges.assign(1, 0.0);
    double inner = 0.0;
    for (std::size_t l = 0; l < layers.size(); ++l) {
        const double t = layers[l].thickness;
        const std::size_t cells = std::max(kMinCellsPerLayer, static_cast<std::size_t>(std::ceil(t / width)));
        for (std::size_t c = 1; c <= cells; ++c) {
            field.edges.push_back(c == cells ? inner + t : inner + t * static_cast<double>(c) / cells);
            field.layer_of_cell.push_back(l);
        }
        inner += t;
    }
}

// Thomas algorithm on (lower, diagonal, upper) with right-hand side rhs; the answer in rhs.
void solve_tridiagonal(std::vector<double>& lower, std::vector<double>& diagonal, std::vector<double>& upper,
                       std::vector<double>& rhs) {
    const std::size_t n = rhs.size();
    for (std::size_t i = 1; i < n; ++i) {
        const double m = lower[i] / diagonal[i - 1];
        diagonal[i] -= m * upper[i - 1];
        rhs[i] -= m * rhs[i - 1];
    }
    rhs[n - 1] /= diagonal[n - 1];
    for (std::size_t i = n - 1; i-- > 0;) rhs[i] = (rhs[i] - upper[i] * rhs[i + 1]) / diagonal[i];
}

using Block = std::array<std::array<double, K>, K>;

// Block Thomas algorithm: diagonal blocks `diagonal`, band-diagonal couplings lower[i] (to cell
// i - 1) and upper[i] (to cell i + 1), right-hand side rhs (K per cell); the answer in rhs.
// The blocks are column diagonally dominant (a band's total is at least the scattering it sends
// to the other bands), and stay so under the elimination: LU without pivoting is stable
// (Golub & Van Loan, "Matrix Computations", sec. 4.1.1 and 4.5). Each step solves the block
// for the coupling to the next cell, W_i = D_i^-1 diag(upper_i), and for y_i = D_i^-1 r_i;
// the back substitution is x_i = y_i - W_i x_(i+1).
void solve_block_tridiagonal(std::vector<Block>& diagonal, const std::vector<double>& lower,
                             const std::vector<double>& upper, std::vector<double>& rhs) {
    const std::size_t n = diagonal.size();
    std::vector<Block> coupling(n);  // W_i
    for (std::size_t i = 0; i < n; ++i) {
        Block& d = diagonal[i];
        double* r = &rhs[i * K];
        if (i > 0) {
            const Block& w = coupling[i - 1];
            const double* y = &rhs[(i - 1) * K];
            for (std::size_t a = 0; a < K; ++a) {
                const double l = lower[i * K + a];
                for (std::size_t b = 0; b < K; ++b) d[a][b] -= l * w[a][b];
                r[a] -= l * y[a];
            }
        }
        // LU in place (unit lower triangle below the diagonal), with the pivots' reciprocals;
        // then the inverse U^-1 L^-1, W_i = D^-1 diag(upper_i) and y_i = D^-1 r_i. Every loop has
        // the fixed trip count K, which the compiler unrolls.
        double pivot[K];
        for (std::size_t c = 0; c < K; ++c) {
            pivot[c] = 1.0 / d[c][c];
            for (std::size_t a = c + 1; a < K; ++a) {
                const double f = d[a][c] * pivot[c];
                d[a][c] = f;
                for (std::size_t b = c + 1; b < K; ++b) d[a][b] -= f * d[c][b];
            }
        }
        Block lower_inverse{};  // L^-1, unit lower triangular
        for (std::size_t a = 0; a < K; ++a) {
            lower_inverse[a][a] = 1.0;
            for (std::size_t b = 0; b < a; ++b) {
                double sum = 0.0;
                for (std::size_t c = b; c < a; ++c) sum += d[a][c] * lower_inverse[c][b];
                lower_inverse[a][b] = -sum;
            }
        }
        Block inverse{};  // U^-1 L^-1, row by row from the last
        for (std::size_t a = K; a-- > 0;) {
            for (std::size_t b = 0; b < K; ++b) {
                double sum = lower_inverse[a][b];
                for (std::size_t c = a + 1; c < K; ++c) sum -= d[a][c] * inverse[c][b];
                inverse[a][b] = sum * pivot[a];
            }
        }
        Block& w = coupling[i];
        const bool last = i + 1 == n;
        double y[K];
        for (std::size_t a = 0; a < K; ++a) {
            double sum = 0.0;
            for (std::size_t b = 0; b < K; ++b) {
                w[a][b] = last ? 0.0 : inverse[a][b] * upper[i * K + b];
                sum += inverse[a][b] * r[b];
            }
            y[a] = sum;
        }
        for (std::size_t a = 0; a < K; ++a) r[a] = y[a];
    }
    for (std::size_t i = n - 1; i-- > 0;) {
        const Block& w = coupling[i];
        const double* next = &rhs[(i + 1) * K];
        for (std::size_t a = 0; a < K; ++a) {
            double sum = 0.0;
            for (std::size_t b = 0; b < K; ++b) sum += w[a][b] * next[b];
            rhs[i * K + a] -= sum;
        }
    }
}

// The stack as the model sees it: each layer's colliding nuclides, the bands of each group, and
// each layer's group constants (none for a void, whose diffusion coefficient depends on r).
struct StackModel {
    std::vector<LayerNuclides> nuclides;
    StackBands bands;
    std::vector<MaterialGroups> groups;
};

Result<StackModel> stack_model(const std::vector<Layer>& layers, double top_line_ev, HydrogenBinding hydrogen) {
    auto layer_nuclides = layer_nuclides_of(layers);
    if (!layer_nuclides) return std::move(layer_nuclides.error());
    StackModel model;
    model.nuclides = std::move(*layer_nuclides);
    model.bands = stack_bands(layers, model.nuclides, top_line_ev);
    const std::vector<const BoundHydrogenLaw*> laws = layer_hydrogen_laws(layers, model.nuclides, hydrogen);
    model.groups.resize(layers.size());
    for (std::size_t l = 0; l < layers.size(); ++l) {
        if (!layers[l].material) continue;
        model.groups[l] = material_groups(model.nuclides[l], model.bands, top_line_ev, laws[l]);
    }
    return model;
}

// The source's lines with normalised weights; InvalidEnergy for a line at or below 0.
Result<Spectrum> source_lines_of(const EnergySpec& energy) {
    Spectrum lines;
    if (energy.is_mono()) {
        lines.emplace_back(energy.mono(), 1.0);
    } else {
        auto normalised = normalise_spectrum(energy.spectrum());
        if (!normalised) return std::move(normalised.error());
        lines = std::move(*normalised);
    }
    for (const auto& [e, w] : lines)
        if (e <= 0.0) return CalcError::invalid_energy(e);
    return lines;
}

// What every entry of the model starts from: the source's lines, the mesh of the stack (edges and
// layer_of_cell of `field`) and its group constants for the highest line. Errors: those of
// source_lines_of, InvalidThickness for no layer, the mesh's size limit, those of stack_model.
struct ModelStart {
    Spectrum lines;
    double top_line_ev = 0.0;
    DiffusionField field;
    StackModel model;
};
Result<ModelStart> start_model(const std::vector<Layer>& layers, const EnergySpec& energy, HydrogenBinding hydrogen) {
    auto lines = source_lines_of(energy);
    if (!lines) return std::move(lines.error());
    if (layers.empty()) return CalcError::invalid_thickness(0.0);
    if (auto ok = check_mesh_size(layers); !ok) return std::move(ok.error());
    double top_line_ev = 0.0;
    for (const auto& [e, w] : *lines) top_line_ev = std::max(top_line_ev, e);
    auto model = stack_model(layers, top_line_ev, hydrogen);
    if (!model) return std::move(model.error());
    ModelStart out{std::move(*lines), top_line_ev, DiffusionField{}, std::move(*model)};
    build_mesh(layers, out.field);
    return out;
}

// Where a removal collision of a neutron of energy e sends it, per layer: the scattering transfer
// out of e's group `gs` (rows, 1/cm) and the absorption (1/cm). Elastic scattering and the
// inelastic channels act from the line's own energy, not from the group's 1/E spread (oxygen's
// elastic scattering at 6.5 MeV stays in the 5-7 MeV group whatever the angle, where over the
// group 0.36 of it leaves; iron's 846.8 keV level takes a 2 MeV neutron to 1.14 MeV).
// Absorption is the group's.
// `extra`: the neutrons beyond one per reaction that (n,2n) and (n,3n) add to the rows (1/cm).
struct LineLanding {
    std::vector<std::array<double, G>> rows;
    std::vector<double> absorption;
    std::vector<double> extra;
};

// The elastic cross section (b) a source line of energy e scatters with: hydrogen's at the line
// itself, its total (twice the removal table's sigma_t - sigma_el / 2, as its removal cross
// section takes it), so that the neutrons its collisions send out of the group and those they
// keep in it add up to its removal collisions (over 1.7-2.5 MeV the 1/E average is 5 % below
// the 2 MeV value, and the difference fell to the part kept in the group, 0.15 of it); the
// group's average for the others, whose removal cross section holds the rest.
double line_elastic(const NuclideThermalRecord& record, std::size_t gs, double e) {
    const double group = record.groups[gs].elastic;
    if (record.key != "H1") return group;
    const auto point = neutron_cross_section(record.key, e);
    return point && *point > 0.0 ? 2.0 * *point : group;
}

LineLanding line_landing(const StackModel& model, std::size_t gs, double e) {
    const std::size_t layers = model.nuclides.size();
    LineLanding out{std::vector<std::array<double, G>>(layers), std::vector<double>(layers, 0.0),
                    std::vector<double>(layers, 0.0)};
    for (std::size_t l = 0; l < layers; ++l) {
        out.rows[l].fill(0.0);
        for (const auto& [record, n] : model.nuclides[l]) {
            double row[G], extra = 0.0;
            transfer_from(*record, gs, e, e, row, &extra);
            const double elastic = record->groups[gs].elastic;
            if (elastic > 0.0 && record->key == "H1")
                for (double& x : row) x *= line_elastic(*record, gs, e) / elastic;
            out.extra[l] += n * extra;
            for (std::size_t h = 0; h < G; ++h) out.rows[l][h] += n * row[h];
            out.absorption[l] += n * record->groups[gs].absorption;
        }
    }
    return out;
}

// First flight of the once-scattered neutrons. The removal collisions of a source line send
// their neutrons on in directions the collision sets: the line's neutrons travel straight out
// from the centre, so a neutron scattered through the lab angle theta leaves at the cosine
// mu = cos(theta) to the radius. Elastic scattering, isotropic in the centre-of-mass frame, ties
// the angle to the energy left, cos(theta) = ((A + 1) sqrt(E'/E) - (A - 1) sqrt(E/E')) / 2
// (Lamarsh, 1966, sec. 6.1; for hydrogen sqrt(E'/E)): a 2 MeV neutron that hydrogen leaves
// with 1.5 MeV goes on at 30 degrees to the radius. Inelastic neutrons, the other reactions and
// the deflections within the line's group that the transport cross section counts (the
// transport approximation scatters them isotropically) leave isotropically. The emission of
// each group is kept as a histogram over kEmissionBins equal bins of mu in [-1, 1].
constexpr std::size_t kEmissionBins = 16;
constexpr std::size_t kEnergySamples = 8;  // landing energies per (nuclide, group) for the cosines
// Radial optical depth from a birth point to the surface past which no neutron is followed to
// the surface uncollided (e^-40: nothing it could add); a chord is followed until what is left of
// it is below e^-40 of what set out, and that rest collides where it is. A mesh of more cells
// than kFirstFlightMaxCells (a stack over 10 m thick, or of more than 128 layers) keeps its
// removal source in the diffusion leg alone: the first flight's work grows as the square of the
// cells.
constexpr double kFirstFlightDepth = 40.0;
constexpr double kFirstFlightRest = 4.248354255291589e-18;  // e^-40
constexpr std::size_t kFirstFlightMaxCells = 512;

using EmissionShape = std::array<double, kEmissionBins>;

// Adds the elastic landing of a neutron of energy e on a nuclide of atomic weight ratio awr into
// group h (weight: its share of landings there times `weight`) to the cosine histogram `shape`.
void add_elastic_cosines(double awr, double e, std::size_t h, double weight, EmissionShape& shape) {
    const double alpha = ((awr - 1.0) / (awr + 1.0)) * ((awr - 1.0) / (awr + 1.0));
    const std::span<const double> bounds = diffusion_group_bounds();
    const double a = std::max(alpha * e, h + 1 == G ? 0.0 : bounds[h + 1]), b = std::min(e, bounds[h]);
    if (!(b > a) || !(e > alpha * e)) return;
    const double share = weight * (b - a) / (e - alpha * e) / kEnergySamples;
    for (std::size_t k = 0; k < kEnergySamples; ++k) {
        const double x = (a + (b - a) * (k + 0.5) / kEnergySamples) / e;
        const double mu = std::clamp(0.5 * ((awr + 1.0) * std::sqrt(x) - (awr - 1.0) / std::sqrt(x)), -1.0, 1.0);
        const std::size_t bin = std::min(static_cast<std::size_t>((mu + 1.0) * 0.5 * kEmissionBins), kEmissionBins - 1);
        shape[bin] += share;
    }
}

// What a source line's removal collisions emit per cm of its removal-leg track in each layer:
// rate[l][h], the neutrons landing in group h (as add_line_removal counts them), and shape[l][h],
// the share of them in each cosine bin (sum 1 where the rate is above 0).
struct LineEmission {
    std::vector<std::array<double, G>> rate;
    std::vector<std::array<EmissionShape, G>> shape;
};

// The forward part of a material's in-group scattering, 1/cm per group: sum of N sigma_el times
// the share of elastic collisions that stay in the group times their mean lab cosine, for
// neutrons spread 1/E over the group (the group of the highest line: below the line only).
// The first flight treats it as the removal leg treats the deflections of the heavier nuclides
// (the transport approximation): a neutron scattered forward within its group flies on, and
// only the rest, Sigma_gg - this, is a collision that hands it to the diffusion equation.
// Hydrogen keeps a neutron in a group 0.7 wide in lethargy only at cos(theta) above 0.8.
std::array<double, G> in_group_forward(const LayerNuclides& nuclides, double top_line_ev) {
    std::array<double, G> out{};
    const std::span<const double> bounds = diffusion_group_bounds();
    const std::size_t top = diffusion_group_of(top_line_ev);
    for (std::size_t g = top; g + 1 < G; ++g) {
        const double lo = bounds[g + 1], hi = g == top ? std::min(top_line_ev, bounds[g]) : bounds[g];
        for (const auto& [record, n] : nuclides) {
            const double sigma_el = record->groups[g].elastic;
            if (!(sigma_el > 0.0)) continue;
            const double awr = record->awr;
            const double alpha = ((awr - 1.0) / (awr + 1.0)) * ((awr - 1.0) / (awr + 1.0));
            double sum = 0.0;
            for (std::size_t j = 0; j < kEnergySamples; ++j) {
                const double e = hi > lo ? lo * std::pow(hi / lo, (j + 0.5) / kEnergySamples) : hi;
                const double bottom = std::max(alpha * e, lo);
                if (!(e > bottom) || !(e > alpha * e)) continue;
                double mu = 0.0;
                for (std::size_t k = 0; k < kEnergySamples; ++k) {
                    const double x = (bottom + (e - bottom) * (k + 0.5) / kEnergySamples) / e;
                    mu += std::clamp(0.5 * ((awr + 1.0) * std::sqrt(x) - (awr - 1.0) / std::sqrt(x)), -1.0, 1.0);
                }
                sum += (e - bottom) / (e - alpha * e) * mu / kEnergySamples;
            }
            out[g] += n * sigma_el * sum / kEnergySamples;
        }
    }
    return out;
}

// A line's removal collisions per cm in layer l (sigma): those that stay in the line's own group
// (sigma less the landings out of it and the absorption, never below 0), and the scale of the
// landings out of it (1 unless they and the absorption exceed sigma). The extra neutrons of
// (n,2n) come on top of the collisions.
struct LineSplit {
    double in_group = 0.0;
    double scale = 1.0;
};
LineSplit line_split(const LineLanding& landing, std::size_t l, std::size_t gs, double sigma) {
    const double* row = landing.rows[l].data();
    double out_of_group = 0.0;
    for (std::size_t g = 0; g < G; ++g)
        if (g != gs) out_of_group += row[g];
    const double lost = std::max(out_of_group - landing.extra[l], 0.0) + landing.absorption[l];
    return {std::max(sigma - lost, 0.0), lost > sigma ? sigma / lost : 1.0};
}

// The neutrons a line's removal collisions send to each group per cm of track, layer by layer,
// and the cosines they leave at (see LineEmission). A removal collision is a scattering out of the
// line's group (at the material's transfer cross sections), an absorption, or, for what the
// removal cross section counts beyond those, a deflection within the group. Reactions, not
// neutrons, share the removal collisions: the extra neutrons of (n,2n) come on top (they land out
// of the line's group: the reaction's threshold is far below it).
void line_emission(const StackModel& model, std::size_t gs, double e, const std::vector<double>& sigma,
                   const LineLanding& landing, LineEmission& out) {
    const std::size_t layers = model.nuclides.size();
    out.rate.assign(layers, {});
    out.shape.assign(layers, {});
    for (std::size_t l = 0; l < layers; ++l) {
        if (!(sigma[l] > 0.0)) continue;
        const double* row = landing.rows[l].data();
        const LineSplit split = line_split(landing, l, gs, sigma[l]);
        for (std::size_t g = 0; g < G; ++g) out.rate[l][g] = g == gs ? split.in_group : split.scale * row[g];
        // Elastic landings at their cosines: every group's but the line's own, where only the
        // collisions that the removal cross section counts whole (hydrogen's) keep theirs.
        std::array<EmissionShape, G> elastic{};
        for (const auto& [record, n] : model.nuclides[l]) {
            const double sigma_el = line_elastic(*record, gs, e);
            if (!(sigma_el > 0.0)) continue;
            for (std::size_t g = gs; g < G; ++g) {
                if (g == gs && record->key != "H1") continue;
                add_elastic_cosines(record->awr, e, g, n * sigma_el * (g == gs ? 1.0 : split.scale), elastic[g]);
            }
        }
        for (std::size_t g = 0; g < G; ++g) {
            const double rate = out.rate[l][g];
            if (!(rate > 0.0)) continue;
            double kinematic = 0.0;
            for (double v : elastic[g]) kinematic += v;
            const double keep = kinematic > rate ? rate / kinematic : 1.0;
            const double isotropic = std::max(rate - kinematic * keep, 0.0) / kEmissionBins;
            for (std::size_t b = 0; b < kEmissionBins; ++b)
                out.shape[l][g][b] = (elastic[g][b] * keep + isotropic) / rate;
        }
    }
}

// The removal leg of one source line (energy e, weight w): its removal collisions cell by cell
// added to `source` (cell-major, per group), its track length to field.removal_track, its
// uncollided flux and dose at the surface to the field's. A removal collision is a scattering out
// of the line's group (at the material's transfer cross sections), an absorption, or, for what
// the removal cross section counts beyond those, a deflection within the group; each feeds the
// group it lands in.
Status add_line_removal(const std::vector<Layer>& layers, const StackModel& model, std::size_t line, double e, double w,
                        std::string_view geometry, DiffusionField& field, std::vector<double>& source,
                        LineEmission& emission) {
    const std::size_t cells = field.layer_of_cell.size();
    std::vector<double> sigma(layers.size(), 0.0);
    for (std::size_t l = 0; l < layers.size(); ++l) {
        auto s = removal_cross_section(model.nuclides[l], e);
        if (!s) return std::move(s.error());
        sigma[l] = *s;
    }
    auto h = dose_coefficient(e, Particle::Neutron, geometry);
    if (!h) return std::move(h.error());
    const std::size_t gs = diffusion_group_of(e);
    const LineLanding landing = line_landing(model, gs, e);
    line_emission(model, gs, e, sigma, landing, emission);
    double tau = 0.0;
    for (std::size_t i = 0; i < cells; ++i) {
        const std::size_t l = field.layer_of_cell[i];
        const double next = tau + sigma[l] * (field.edges[i + 1] - field.edges[i]);
        const double removed = w * (std::exp(-tau) - std::exp(-next));
        tau = next;
        if (removed <= 0.0) continue;
        const double track = removed / sigma[l];  // cm of removal-leg path in the cell
        field.removal_track[line * cells + i] = track;
        for (std::size_t g = 0; g < G; ++g) source[i * G + g] += track * emission.rate[l][g];
    }
    const double radius = field.edges.back();
    const double flux = w * std::exp(-tau) / ((FOUR_PI * radius) * radius);
    field.removal_flux += flux;
    field.removal_dose += *h * flux * PSV_TO_SV;
    return Ok{};
}

// The diffusion leg: the groups from the fastest down, each fed by the removal source and the
// scattering out of the faster groups. A group has one diffusion equation per band (one band where
// the group is not split): the bands are coupled through the in-group scattering (a neutron
// scattering in band j lands in band k with probability p_k) and solved together cell by cell
// (block tridiagonal); the group's flux is the sum of its bands'. A group that is not split has
// its in-group scattering in its removal cross section, so its one band has no in-group term.
class DiffusionLeg {
public:
    DiffusionLeg(const std::vector<Layer>& layers, const StackModel& model, const std::vector<double>& source,
                 const std::vector<LineEmission>& emissions, const std::vector<std::array<double, G>>& forward,
                 DiffusionField& field)
        : layers_(layers),
          model_(model),
          source_(source),
          emissions_(emissions),
          forward_(forward),
          field_(field),
          cells_(field.layer_of_cell.size()),
          volume_(cells_),
          scattering_flux_(cells_ * G, 0.0),
          blocks_(cells_) {
        for (std::size_t i = 0; i < cells_; ++i) {
            const double a = field.edges[i], b = field.edges[i + 1];
            volume_[i] = FOUR_PI / 3.0 * (b * b * b - a * a * a);
        }
    }

    // Solves group g and adds its surface dose (coefficient: its dose coefficient) to the field's.
    void solve_group(std::size_t g, double coefficient) {
        const std::size_t bands = model_.bands.count[g];
        lower_.assign(cells_ * bands, 0.0);
        upper_.assign(cells_ * bands, 0.0);
        rhs_.assign(cells_ * bands, 0.0);
        diagonal_.resize(cells_);
        first_flight(g, bands);
        add_collisions(g, bands);
        add_leakage(g, bands);
        double a[K];
        add_vacuum_boundary(g, bands, a);
        if (bands == 1) {
            solve_tridiagonal(lower_, diagonal_, upper_, rhs_);
        } else {
            solve_block_tridiagonal(blocks_, lower_, upper_, rhs_);
        }
        store_flux(g, bands, a, coefficient);
    }

    // The adjoint of group g: solves A_g^T x = s, A_g the group's operator (collisions, leakage,
    // vacuum boundary; the bands' coupling transposed), s per cell and band. `surface` gets the
    // weights per band of the last cell's flux in the group's surface flux, sqrt(3) a / (2 a + 1):
    // called with `adjoint_source` empty it only fills them (the caller then adds the surface
    // term and calls again). The answer replaces adjoint_source.
    void solve_group_adjoint(std::size_t g, std::vector<double>& adjoint_source, double* surface) {
        const std::size_t bands = model_.bands.count[g];
        lower_.assign(cells_ * bands, 0.0);
        upper_.assign(cells_ * bands, 0.0);
        rhs_.assign(cells_ * bands, 0.0);
        diagonal_.resize(cells_);
        first_flight(g, bands);  // none without emissions: clears the first flight's flux
        add_collisions(g, bands);
        add_leakage(g, bands);
        double a[K];
        add_vacuum_boundary(g, bands, a);
        for (std::size_t k = 0; k < bands; ++k) surface[k] = kSqrt3 * 0.5 * a[k] / (a[k] + 0.5);
        if (adjoint_source.empty()) return;
        rhs_ = adjoint_source;
        // The leakage couplings are symmetric (lower_[i + 1] == upper_[i]); only the bands'
        // blocks change under the transpose.
        if (bands == 1) {
            solve_tridiagonal(lower_, diagonal_, upper_, rhs_);
        } else {
            for (Block& b : blocks_)
                for (std::size_t k = 0; k < K; ++k)
                    for (std::size_t j = k + 1; j < K; ++j) std::swap(b[k][j], b[j][k]);
            solve_block_tridiagonal(blocks_, lower_, upper_, rhs_);
        }
        adjoint_source = rhs_;
    }

    std::size_t cells() const { return cells_; }
    double volume(std::size_t i) const { return volume_[i]; }

private:
    // The diagonal entry (band k, band j) of cell i.
    double& diagonal(std::size_t i, std::size_t bands, std::size_t k, std::size_t j) {
        return bands == 1 ? diagonal_[i] : blocks_[i][k][j];
    }

    // D of band k of group g in cell i. A void shell: the neutrons stream through it, outward
    // current conserved and flux falling as 1/r^2. With the outgoing half-range flux phi = 2 J of
    // the Marshak condition, Fick's law J = -D dphi/dr gives that fall-off for D = r / 4.
    double diffusion(std::size_t i, std::size_t g, std::size_t bands, std::size_t k) const {
        const std::size_t l = field_.layer_of_cell[i];
        if (layers_[l].material) {
            const MaterialGroups& m = model_.groups[l];
            return bands == 1 ? m.diffusion[g] : m.band_diffusion[g][k];
        }
        return std::max(0.25 * 0.5 * (field_.edges[i] + field_.edges[i + 1]), kMinCellCm);
    }

    // The forward in-group scattering of band k of group g in cell i (in_group_forward, scaled as
    // the band's scattering; at most its in-group scattering), 1/cm.
    double forward(std::size_t i, std::size_t g, std::size_t bands, std::size_t k) const {
        const std::size_t l = field_.layer_of_cell[i];
        if (!layers_[l].material || forward_.empty()) return 0.0;
        const MaterialGroups& m = model_.groups[l];
        const double f = forward_[l][g] * (bands == 1 ? 1.0 : m.band_scale[g][k]);
        return std::min(f, bands == 1 ? m.transfer[g][g] : m.band_in_group[g][k]);
    }

    // The total cross section of band k of group g in cell i, 1/cm (0 in a void).
    double band_total(std::size_t i, std::size_t g, std::size_t bands, std::size_t k) const {
        const std::size_t l = field_.layer_of_cell[i];
        if (!layers_[l].material) return 0.0;
        const MaterialGroups& m = model_.groups[l];
        return bands == 1 ? m.removal[g] + m.transfer[g][g] : m.band_total[g][k];
    }

    // Follows `weight[k]` neutrons of each band from a birth point in cell `birth` along the chord at
    // impact parameter `impact` (signed distance t along the chord from its closest approach to
    // the centre: born at t0, leaving the outer surface at t1 >= |t0|), cell by cell in the order
    // the chord crosses them: what collides in a cell is added to ff_collisions_, what is left
    // stays in weight[k] (the part that leaves the surface uncollided).
    void follow_chord(std::size_t birth, double impact, double t0, std::size_t bands, double* weight) {
        const double h2 = impact * impact;
        const double from = std::abs(t0);
        const auto at = [&](std::size_t e) {  // |t| where the chord meets edge e (0 inside it)
            return std::sqrt(std::max(field_.edges[e] * field_.edges[e] - h2, 0.0));
        };
        double rest[K];
        for (std::size_t k = 0; k < bands; ++k) rest[k] = weight[k] * kFirstFlightRest;
        // Crosses cell j over `length`; false once every band is spent (its rest collides there).
        const auto cross = [&](std::size_t j, double length) {
            if (!(length > 0.0)) return true;
            bool alive = false;
            for (std::size_t k = 0; k < bands; ++k) {
                double left = weight[k] * std::exp(-first_flight_total_[j * bands + k] * length);
                if (left > rest[k]) alive = true;
                ff_collisions_[j * bands + k] += weight[k] - left;
                weight[k] = left;
            }
            if (alive) return true;
            for (std::size_t k = 0; k < bands; ++k) {
                ff_collisions_[j * bands + k] += weight[k];
                weight[k] = 0.0;
            }
            return false;
        };
        std::size_t j = birth;
        if (t0 < 0.0) {
            // Inward first, down to the cell of the closest approach, from |t0| down.
            double outer = at(j + 1);
            for (;; --j) {
                const double inner = at(j);
                if (!cross(j, std::min(outer, from) - inner)) return;
                if (j == 0 || field_.edges[j] <= impact) break;
                outer = inner;
            }
            for (double inner = at(j); j < cells_; ++j) {
                const double outer_edge = at(j + 1);
                if (!cross(j, outer_edge - inner)) return;
                inner = outer_edge;
            }
            return;
        }
        for (double inner = at(j); j < cells_; ++j) {
            const double outer = at(j + 1);
            if (!cross(j, outer - std::max(inner, from))) return;
            inner = outer;
        }
    }

    // First flight of the removal source of group g: each cell's once-scattered neutrons (their
    // cosines in LineEmission) followed uncollided along their chords, band by band with the
    // band's total. Those that reach the outer surface add their flux there, one over the
    // cosine they cross it at, spread over the sphere (the uncollided kernel of a shell source,
    // as for the photons); those that collide on the way add their collisions to the cells they
    // collide in, as a flux ff_flux_ whose in-group scattering feeds the diffusion equation
    // and whose scattering out of the group feeds the slower groups. The diffusion leg takes the
    // removal source alone of the cells beyond the reach of the first flight (kFirstFlightDepth,
    // kFirstFlightMaxCells) and of the thermal group, whose neutrons diffuse. The once-scattered
    // neutrons of a thin shield leave it at the cosines of their collision, mostly straight out
    // behind hydrogen, not with the emergent flux of a deep medium.
    void first_flight(std::size_t g, std::size_t bands) {
        ff_flux_.assign(cells_ * bands, 0.0);
        ff_surface_ = 0.0;
        ff_first_ = cells_;
        if (g + 1 == G || emissions_.empty() || cells_ > kFirstFlightMaxCells) return;
        first_flight_total_.assign(cells_ * bands, 0.0);
        ff_collisions_.assign(cells_ * bands, 0.0);
        for (std::size_t i = 0; i < cells_; ++i)
            for (std::size_t k = 0; k < bands; ++k)
                first_flight_total_[i * bands + k] =
                    std::max(band_total(i, g, bands, k) - forward(i, g, bands, k), 0.0);
        const double* p = model_.bands.probability[g];
        const double radius = field_.edges[cells_];
        const double area = FOUR_PI * radius * radius;
        const std::size_t lines = emissions_.size();
        constexpr double kBinWidth = 2.0 / kEmissionBins;
        double beyond[K] = {};  // optical depth from the cell's outer edge to the surface, per band
        double weight[K];
        for (std::size_t i = cells_; i-- > 0;) {
            const double least = *std::min_element(beyond, beyond + bands);
            if (least > kFirstFlightDepth) break;
            ff_first_ = i;
            const std::size_t l = field_.layer_of_cell[i];
            const double a = field_.edges[i], b = field_.edges[i + 1];
            for (std::size_t k = 0; k < bands; ++k) beyond[k] += first_flight_total_[i * bands + k] * (b - a);
            EmissionShape emit{};
            double emitted = 0.0;
            for (std::size_t line = 0; line < lines; ++line) {
                const double track = field_.removal_track[line * cells_ + i];
                const LineEmission& e = emissions_[line];
                if (!(track > 0.0) || e.rate.empty() || !(e.rate[l][g] > 0.0)) continue;
                const double n = track * e.rate[l][g];
                emitted += n;
                for (std::size_t bin = 0; bin < kEmissionBins; ++bin) emit[bin] += n * e.shape[l][g][bin];
            }
            if (!(emitted > 0.0)) continue;
            // One birth radius, the one that halves the cell's volume, and the centre of each
            // cosine bin (the resolution of the emission's histogram).
            const double r = std::cbrt(0.5 * (a * a * a + b * b * b));
            for (std::size_t bin = 0; bin < kEmissionBins; ++bin) {
                if (!(emit[bin] > 0.0)) continue;
                const double mu = -1.0 + (bin + 0.5) * kBinWidth;
                const double impact = r * std::sqrt(std::max(1.0 - mu * mu, 0.0));
                const double t1 = std::sqrt(std::max(radius * radius - impact * impact, 0.0));
                for (std::size_t k = 0; k < bands; ++k) weight[k] = emit[bin] * p[k];
                follow_chord(i, impact, r * mu, bands, weight);
                const double exit_cosine = std::max(t1 / radius, 1e-6);
                for (std::size_t k = 0; k < bands; ++k) {
                    ff_surface_ += weight[k] / exit_cosine / area;
                    field_.first_flight_leakage[g] += weight[k];
                }
            }
        }
        for (std::size_t j = 0; j < cells_; ++j)
            for (std::size_t k = 0; k < bands; ++k) {
                const double total = first_flight_total_[j * bands + k];
                if (total > 0.0) ff_flux_[j * bands + k] = ff_collisions_[j * bands + k] / (total * volume_[j]);
            }
    }

    // Collisions and sources, cell by cell: the removal (band k's total less the in-group
    // scattering that lands in band k) and the share p_k of the removal source (or, where the
    // first flight follows it, of the in-group scattering of its collisions) and of the
    // scattering from the faster groups.
    void add_collisions(std::size_t g, std::size_t bands) {
        const double* p = model_.bands.probability[g];
        for (std::size_t i = 0; i < cells_; ++i) {
            const MaterialGroups& m = model_.groups[field_.layer_of_cell[i]];
            double in_scatter = 0.0;
            for (std::size_t f = 0; f < g; ++f) in_scatter += m.transfer[f][g] * scattering_flux_[i * G + f];
            double removal_source = i >= ff_first_ ? 0.0 : source_[i * G + g];
            for (std::size_t j = 0; j < bands; ++j)
                removal_source +=
                    std::max((bands == 1 ? m.transfer[g][g] : m.band_in_group[g][j]) - forward(i, g, bands, j), 0.0) *
                    ff_flux_[i * bands + j] * volume_[i];
            const double external = removal_source + in_scatter * volume_[i];
            for (std::size_t k = 0; k < bands; ++k) {
                for (std::size_t j = 0; j < bands; ++j) {
                    const double removal =
                        bands == 1 ? m.removal[g] : (k == j ? m.band_total[g][k] : 0.0) - p[k] * m.band_in_group[g][j];
                    diagonal(i, bands, k, j) = removal * volume_[i];
                }
                rhs_[i * bands + k] = p[k] * external;
            }
        }
    }

    // The leakage between neighbouring cells: the current through their common surface by Fick's
    // law, with the harmonic mean of the two half cells' D.
    void add_leakage(std::size_t g, std::size_t bands) {
        for (std::size_t i = 0; i + 1 < cells_; ++i) {
            const double r = field_.edges[i + 1];
            const double half0 = 0.5 * (field_.edges[i + 1] - field_.edges[i]);
            const double half1 = 0.5 * (field_.edges[i + 2] - field_.edges[i + 1]);
            for (std::size_t k = 0; k < bands; ++k) {
                const double c =
                    FOUR_PI * r * r / (half0 / diffusion(i, g, bands, k) + half1 / diffusion(i + 1, g, bands, k));
                diagonal(i, bands, k, k) += c;
                diagonal(i + 1, bands, k, k) += c;
                upper_[i * bands + k] = -c;
                lower_[(i + 1) * bands + k] = -c;
            }
        }
    }

    // Marshak vacuum condition at the outer surface: the outgoing current is phi_s / 2. a[k]: D
    // over the last half cell, which gives the surface flux from the last cell's.
    void add_vacuum_boundary(std::size_t g, std::size_t bands, double* a) {
        const std::size_t last = cells_ - 1;
        const double radius = field_.edges[cells_];
        for (std::size_t k = 0; k < bands; ++k) {
            a[k] = diffusion(last, g, bands, k) / (0.5 * (field_.edges[cells_] - field_.edges[last]));
            diagonal(last, bands, k, k) += FOUR_PI * radius * radius * a[k] / (2.0 * a[k] + 1.0);
        }
    }

    // The group's flux (its bands' sum), the flux that scatters out of it (its bands weighted by
    // their share of the group's scattering), its surface flux and its dose. The scalar flux at
    // the surface is sqrt(3) times the outgoing current J = phi_s / 2, the emergent flux of the
    // Milne problem (Case & Zweifel, "Linear Transport Theory", 1967, ch. 6), 13 % below the
    // Marshak phi_s, which over-states the flux a vacuum boundary sees.
    void store_flux(std::size_t g, std::size_t bands, const double* a, double coefficient) {
        for (std::size_t i = 0; i < cells_; ++i) {
            const MaterialGroups& m = model_.groups[field_.layer_of_cell[i]];
            const bool material = layers_[field_.layer_of_cell[i]].material.has_value() && bands > 1;
            double sum = 0.0, scattering = 0.0;
            for (std::size_t k = 0; k < bands; ++k) {
                const double phi = std::max(rhs_[i * bands + k], 0.0) + ff_flux_[i * bands + k];
                sum += phi;
                scattering += (material ? m.band_scale[g][k] : 1.0) * phi;
            }
            field_.flux[i * G + g] = sum;
            scattering_flux_[i * G + g] = scattering;
        }
        const std::size_t last = cells_ - 1;
        double current = 0.0;
        for (std::size_t k = 0; k < bands; ++k)
            current += 0.5 * a[k] * std::max(rhs_[last * bands + k], 0.0) / (a[k] + 0.5);
        field_.surface_flux[g] = kSqrt3 * current + ff_surface_;
        field_.first_flight_flux[g] = ff_surface_;
        field_.diffusion_dose += coefficient * field_.surface_flux[g] * PSV_TO_SV;
    }

    const std::vector<Layer>& layers_;
    const StackModel& model_;
    const std::vector<double>& source_;                  // the removal source, cell-major
    const std::vector<LineEmission>& emissions_;         // per source line
    const std::vector<std::array<double, G>>& forward_;  // per layer: in_group_forward
    DiffusionField& field_;
    std::size_t cells_;
    std::vector<double> volume_;
    std::vector<double> scattering_flux_;  // cell-major, every group solved so far
    // The equations of the group being solved: per cell `bands` unknowns; the diagonal is
    // diagonal_ for one band and blocks_ for several.
    std::vector<double> diagonal_;
    std::vector<Block> blocks_;
    std::vector<double> lower_, upper_, rhs_;
    // The first flight of the group being solved: per cell and band the flux of its collisions,
    // the collisions themselves, the band totals, the first cell it covers (cells_: none) and its flux at the surface.
    std::vector<double> ff_flux_, ff_collisions_, first_flight_total_;
    std::size_t ff_first_ = 0;
    double ff_surface_ = 0.0;
};

}  // namespace

Result<DiffusionField> removal_diffusion_field(const std::vector<Layer>& layers, const EnergySpec& energy,
                                               std::string_view geometry, const StopToken& stop,
                                               HydrogenBinding hydrogen) {
    auto start = start_model(layers, energy, hydrogen);
    if (!start) return std::move(start.error());
    Spectrum* lines = &start->lines;
    const double top_line_ev = start->top_line_ev;
    const StackModel* model = &start->model;
    DiffusionField& field = start->field;
    const std::size_t cells = field.layer_of_cell.size();

    std::vector<double> source(cells * G, 0.0);
    field.removal_track.assign(lines->size() * cells, 0.0);
    std::vector<LineEmission> emissions(lines->size());
    for (std::size_t line = 0; line < lines->size(); ++line) {
        if (stop.stop_requested()) return CalcError::interrupted();
        const auto& [e, w] = (*lines)[line];
        if (auto ok = add_line_removal(layers, *model, line, e, w, geometry, field, source, emissions[line]); !ok)
            return std::move(ok.error());
    }

    auto coefficients = group_dose_coefficients(geometry);
    if (!coefficients) return std::move(coefficients.error());
    field.flux.assign(cells * G, 0.0);
    field.source_lines = std::move(*lines);
    std::vector<std::array<double, G>> forward(layers.size());
    for (std::size_t l = 0; l < layers.size(); ++l) forward[l] = in_group_forward(model->nuclides[l], top_line_ev);
    DiffusionLeg diffusion(layers, *model, source, emissions, forward, field);
    for (std::size_t g = 0; g < G; ++g) {
        if (stop.stop_requested()) return CalcError::interrupted();
        diffusion.solve_group(g, (*coefficients)[g]);
    }
    return std::move(field);
}

// ---------------------------------------------------------------------------------------------
// The adjoint
// ---------------------------------------------------------------------------------------------

namespace {

// The cell holding radius r (the last cell at or beyond the outer radius).
std::size_t cell_of(const std::vector<double>& edges, double r) {
    const auto it = std::upper_bound(edges.begin() + 1, edges.end() - 1, r);
    return static_cast<std::size_t>(it - (edges.begin() + 1));
}

}  // namespace

double DiffusionAdjoint::line_importance(std::size_t line, double r) const {
    const std::size_t cells = edges.size() - 1;
    const std::size_t detectors = detector_radius.size();
    if (line >= source_lines.size() || cells == 0) return 0.0;
    r = std::clamp(r, 0.0, edges.back());
    const std::size_t j = cell_of(edges, r);
    const double* tau = &line_tau[line * (cells + 1)];
    const double width = edges[j + 1] - edges[j];
    const double at = tau[j] + (width > 0.0 ? (r - edges[j]) / width : 0.0) * (tau[j + 1] - tau[j]);
    double sum = 0.0;
    for (std::size_t d = 0; d < detectors; ++d) {
        if (detector_radius[d] < r) continue;
        sum += line_detector_weight[line * detectors + d] * std::exp(at - line_detector_tau[line * detectors + d]);
    }
    const double* collision = &line_collision[line * cells];
    for (std::size_t i = j; i < cells; ++i) {
        if (collision[i] == 0.0) continue;
        const double from = std::max(tau[i], at);
        sum += collision[i] * (std::exp(at - from) - std::exp(at - tau[i + 1]));
    }
    return sum;
}

double DiffusionAdjoint::group_importance(std::size_t g, double r) const {
    const std::size_t cells = edges.size() - 1;
    if (g >= G || cells == 0) return 0.0;
    const auto value = [&](std::size_t i) { return std::log(std::fmax(importance[i * G + g], 1e-300)); };
    const auto mid = [&](std::size_t i) { return 0.5 * (edges[i] + edges[i + 1]); };
    if (r <= mid(0)) return std::exp(value(0));
    if (r >= mid(cells - 1)) return std::exp(value(cells - 1));
    std::size_t i = cell_of(edges, r);
    if (r < mid(i)) --i;
    const double t = (r - mid(i)) / (mid(i + 1) - mid(i));
    return std::exp(value(i) + t * (value(i + 1) - value(i)));
}

namespace {

Status check_detectors(const std::vector<DiffusionDetector>& detectors) {
    if (detectors.empty()) return CalcError::invalid_shape("the adjoint needs at least one detector");
    for (const DiffusionDetector& d : detectors) {
        bool ok = std::isfinite(d.radius_cm) && d.radius_cm >= 0.0;
        for (double w : d.group_weight) ok = ok && std::isfinite(w) && w >= 0.0;
        for (double w : d.line_weight) ok = ok && std::isfinite(w) && w >= 0.0;
        if (!ok) return CalcError::invalid_shape("a detector radius or weight is negative or not finite");
    }
    return Ok{};
}

// The diffusion leg's adjoint into out.importance, from the thermal group up: group g's adjoint
// source is the detectors' weights plus, through the transfer g -> h, the importance of the
// slower groups.
Status diffusion_adjoint(const std::vector<Layer>& layers, const StackModel& model,
                         const std::vector<DiffusionDetector>& detectors, DiffusionField& field, const StopToken& stop,
                         DiffusionAdjoint& out) {
    const std::size_t cells = field.layer_of_cell.size();
    const double radius = field.edges.back();
    std::vector<std::size_t> detector_cell(detectors.size(), cells);  // cells: the surface
    for (std::size_t d = 0; d < detectors.size(); ++d)
        if (detectors[d].radius_cm < radius) detector_cell[d] = cell_of(field.edges, detectors[d].radius_cm);
    const std::vector<double> no_source(cells * G, 0.0);
    const std::vector<LineEmission> no_emissions;  // no first flight: the diffusion leg alone
    const std::vector<std::array<double, G>> no_forward;
    DiffusionLeg leg(layers, model, no_source, no_emissions, no_forward, field);
    out.importance.assign(cells * G, 0.0);
    for (std::size_t g = G; g-- > 0;) {
        if (stop.stop_requested()) return CalcError::interrupted();
        const std::size_t bands = model.bands.count[g];
        double surface[K];
        std::vector<double> adjoint;
        leg.solve_group_adjoint(g, adjoint, surface);
        adjoint.assign(cells * bands, 0.0);
        for (std::size_t i = 0; i < cells; ++i) {
            const std::size_t l = field.layer_of_cell[i];
            const MaterialGroups& m = model.groups[l];
            double downstream = 0.0;
            if (layers[l].material)
                for (std::size_t h = g + 1; h < G; ++h) downstream += m.transfer[g][h] * out.importance[i * G + h];
            downstream *= leg.volume(i);
            const bool scaled = layers[l].material.has_value() && bands > 1;
            for (std::size_t k = 0; k < bands; ++k)
                adjoint[i * bands + k] = (scaled ? m.band_scale[g][k] : 1.0) * downstream;
        }
        for (std::size_t d = 0; d < detectors.size(); ++d) {
            const double w = detectors[d].group_weight[g];
            if (w == 0.0) continue;
            const std::size_t i = detector_cell[d];
            for (std::size_t k = 0; k < bands; ++k) {
                if (i == cells) {
                    adjoint[(cells - 1) * bands + k] += w * surface[k];
                } else {
                    adjoint[i * bands + k] += w;
                }
            }
        }
        leg.solve_group_adjoint(g, adjoint, surface);
        const double* p = model.bands.probability[g];
        for (std::size_t i = 0; i < cells; ++i) {
            double y = 0.0;
            for (std::size_t k = 0; k < bands; ++k) y += (bands > 1 ? p[k] : 1.0) * adjoint[i * bands + k];
            out.importance[i * G + g] = y;
        }
    }
    return Ok{};
}

// The removal leg of one line (energy e): its optical depth along the radius, the importance of
// a removal collision in each cell (where add_line_removal sends it) and the detectors' beam.
Status removal_adjoint(const std::vector<Layer>& layers, const StackModel& model,
                       const std::vector<DiffusionDetector>& detectors, const DiffusionField& field, std::size_t line,
                       double e, DiffusionAdjoint& out) {
    const std::size_t cells = field.layer_of_cell.size();
    const std::size_t nd = detectors.size();
    std::vector<double> sigma(layers.size(), 0.0);
    for (std::size_t l = 0; l < layers.size(); ++l) {
        auto s = removal_cross_section(model.nuclides[l], e);
        if (!s) return std::move(s.error());
        sigma[l] = *s;
    }
    const std::size_t gs = diffusion_group_of(e);
    const LineLanding landing = line_landing(model, gs, e);
    double* tau = &out.line_tau[line * (cells + 1)];
    for (std::size_t i = 0; i < cells; ++i) {
        const std::size_t l = field.layer_of_cell[i];
        tau[i + 1] = tau[i] + sigma[l] * (field.edges[i + 1] - field.edges[i]);
        if (!(sigma[l] > 0.0)) continue;
        const double* row = landing.rows[l].data();
        const LineSplit split = line_split(landing, l, gs, sigma[l]);
        double c = split.in_group * out.importance[i * G + gs];
        for (std::size_t g = 0; g < G; ++g)
            if (g != gs) c += split.scale * row[g] * out.importance[i * G + g];
        out.line_collision[line * cells + i] = c / sigma[l];
    }
    for (std::size_t d = 0; d < nd; ++d) {
        const double rd = out.detector_radius[d];
        const double w = line < detectors[d].line_weight.size() ? detectors[d].line_weight[line] : 0.0;
        if (!(rd > 0.0) || w == 0.0) continue;
        const std::size_t i = cell_of(field.edges, rd);
        const double width = field.edges[i + 1] - field.edges[i];
        out.line_detector_tau[line * nd + d] =
            tau[i] + (width > 0.0 ? (rd - field.edges[i]) / width : 0.0) * (tau[i + 1] - tau[i]);
        out.line_detector_weight[line * nd + d] = w / ((FOUR_PI * rd) * rd);
    }
    return Ok{};
}

}  // namespace

Result<DiffusionAdjoint> removal_diffusion_adjoint(const std::vector<Layer>& layers, const EnergySpec& energy,
                                                   const std::vector<DiffusionDetector>& detectors,
                                                   const StopToken& stop, HydrogenBinding hydrogen) {
    if (auto ok = check_detectors(detectors); !ok) return std::move(ok.error());
    auto start = start_model(layers, energy, hydrogen);
    if (!start) return std::move(start.error());
    const Spectrum* lines = &start->lines;
    const StackModel* model = &start->model;
    DiffusionField& field = start->field;  // the mesh only
    const std::size_t cells = field.layer_of_cell.size();

    DiffusionAdjoint out;
    out.edges = field.edges;
    if (auto ok = diffusion_adjoint(layers, *model, detectors, field, stop, out); !ok) return std::move(ok.error());
    const std::size_t nd = detectors.size();
    out.line_tau.assign(lines->size() * (cells + 1), 0.0);
    out.line_collision.assign(lines->size() * cells, 0.0);
    out.line_detector_tau.assign(lines->size() * nd, 0.0);
    out.line_detector_weight.assign(lines->size() * nd, 0.0);
    out.detector_radius.resize(nd);
    for (std::size_t d = 0; d < nd; ++d) out.detector_radius[d] = std::min(detectors[d].radius_cm, field.edges.back());
    for (std::size_t line = 0; line < lines->size(); ++line) {
        if (stop.stop_requested()) return CalcError::interrupted();
        if (auto ok = removal_adjoint(layers, *model, detectors, field, line, (*lines)[line].first, out); !ok)
            return std::move(ok.error());
    }
    out.source_lines = std::move(*lines);
    return out;
}

Result<double> removal_diffusion_group_response(const std::vector<Layer>& layers, const EnergySpec& energy,
                                                const std::vector<DiffusionDetector>& detectors, std::size_t cell,
                                                std::size_t group, HydrogenBinding hydrogen) {
    auto start = start_model(layers, energy, hydrogen);
    if (!start) return std::move(start.error());
    const StackModel* model = &start->model;
    DiffusionField& field = start->field;
    const std::size_t cells = field.layer_of_cell.size();
    if (cell >= cells || group >= G) return CalcError::invalid_shape("cell or group out of range");
    std::vector<double> source(cells * G, 0.0);
    source[cell * G + group] = 1.0;
    field.flux.assign(cells * G, 0.0);
    const std::vector<LineEmission> no_emissions;  // no first flight: the diffusion leg alone
    const std::vector<std::array<double, G>> no_forward;
    DiffusionLeg leg(layers, *model, source, no_emissions, no_forward, field);
    for (std::size_t g = 0; g < G; ++g) leg.solve_group(g, 0.0);
    double response = 0.0;
    for (const DiffusionDetector& d : detectors) {
        for (std::size_t g = 0; g < G; ++g) {
            if (d.radius_cm >= field.edges.back()) {
                response += d.group_weight[g] * field.surface_flux[g];
            } else {
                response += d.group_weight[g] * field.flux[cell_of(field.edges, d.radius_cm) * G + g];
            }
        }
    }
    return response;
}

}  // namespace corvane
