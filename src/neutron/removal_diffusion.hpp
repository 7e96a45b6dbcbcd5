// Coupled neutron and capture-gamma dose by the removal-diffusion method.
//
// The neutron field of an isotropic point source behind spherical shells is split the way
// Spinney's removal-diffusion method splits it (Chilton, Shultis & Faw, "Principles of Radiation
// Shielding", 1984, ch. 9; Schaeffer (ed.), "Reactor Shielding for Nuclear Engineers", 1973,
// ch. 3, the NRN and RASH methods):
//
// 1. Removal leg. Source neutrons that have not yet made a removing collision travel as a
//    narrow beam with the removal cross section: exp(-sum Sigma_R t) / (4 pi r^2). For
//    hydrogen, which takes half the neutron's energy on average whatever the angle, every
//    collision removes: Sigma_R(H1) is its total cross section, twice the removal table's
//    sigma_t - sigma_el / 2 (capture is negligible at these energies). For heavier nuclides
//    Sigma_R is the transport cross section sigma_t - mu_lab sigma_el at the line's energy,
//    point by point from the evaluation (kTransportPoints), which weighs an elastic collision
//    by its deflection 1 - cos(theta) instead of counting every forward-hemisphere scattering
//    as unremoved (a line in a window of oxygen's total crosses as the window lets it).
// 2. Diffusion leg. The removal collisions feed a multigroup diffusion calculation (16 groups
//    from 20 MeV down to thermal, narrow above 100 keV so that a collision with hydrogen leaves
//    its group; bounds in the generated table) in spherical geometry on a radial mesh, with a
//    Marshak vacuum condition at the outer surface. A removal collision lands where the
//    material's transfer cross sections put it (out of the source group, absorbed, or deflected
//    within it), by the kinematics of the line's own energy: elastic scattering (a 6.5 MeV
//    neutron scattered by oxygen stays in the 5-7 MeV group whatever the angle; the group's 1/E
//    average sends 0.36 of them below) and the inelastic channels open at that energy (iron's
//    846.8 keV level takes a 2 MeV neutron to 1.14 MeV; over the 1.7-2.5 MeV group the exits
//    spread to 1.64 MeV). The (n,2n) and (n,3n) reactions of a 14 MeV source send two or three
//    neutrons on, sharing the energy the threshold leaves (Fe56 at 14.1 MeV: 0.42 b of (n,2n)
//    of 1.39 b nonelastic, two neutrons of 1.35 MeV each); counting them as absorbed, as a
//    model for sources below their thresholds may, loses the neutrons of 30 % of its reactions.
//    The group of the highest line holds collided neutrons only below the
//    line, and its scattering is taken for that part of the group (between 1.7 MeV and a
//    2 MeV line oxygen keeps 0.35 of its elastic scattering in the group, against 0.69 over the
//    group; channels that open above the line are closed). The group constants (total,
//    transport, capture, transfer matrix) are 1/E-weighted averages of the evaluations,
//    Maxwellian thermal values for the thermal group (data/README.md; over resolved resonance
//    ranges that the trimmed evaluations keep only as background, the same evaluations'
//    resonances as NJOY reconstructed them). Groups above 10 keV are split into the bands of one
//    nuclide's probability table of the total (the subgroup method, see StackBands in
//    removal_diffusion.cpp): the neutrons that reach the far side of a thick shield are those
//    that crossed it in the windows of oxygen, silicon, iron or lead, which a group-averaged
//    total attenuates far too strongly. The diffusion coefficient follows asymptotic
//    transport theory: it gives each group the relaxation length of the transport equation's
//    fundamental mode, so groups dominated by removal (MeV neutrons in hydrogenous media) do
//    not penetrate deeper than transport lets them. In the slowing-down groups below 100 keV
//    the forward part of the in-group elastic scattering (most of hydrogen's there, at small
//    angles) enters the mode by the transport approximation, so that thin hydrogenous shields
//    leak their epithermal neutrons as in transport. The thermal group's anisotropic scattering
//    enters by the transport approximation, which gives it the diffusion-theory
//    1 / (3 Sigma_tr), averaged over the Maxwellian flux with the transport cross section of
//    free-gas scattering (the targets' thermal motion; for hydrogen far above the third of the
//    cross section that protons at rest would give): thermal neutrons leak out of thin
//    hydrogenous shields as in transport, and the thermal tail behind thick concrete falls as
//    fast as there. With HydrogenBinding::Bound, hydrogen's thermal scattering is that of its
//    thermal scattering law S(alpha,beta) instead (BoundHydrogenLaw: H in CH2 or H in H2O by
//    the material's carbon and oxygen): bound hydrogen's transport cross section is twice the
//    free gas's (Maxwellian harmonic mean per atom 31.3 b in water, 36.0 b in polyethylene,
//    against 15.7 b), which gives water the measured diffusion length, 2.85 cm (Lamarsh,
//    "Introduction to Nuclear Reactor Theory", 1966, table 5.2), where the free gas gives
//    3.8 cm. The spectrum stays the Maxwellian at 293.6 K (no absorption hardening). What each
//    of these choices did to the doses against Monte Carlo is in validation/README.md ("How the
//    removal-diffusion model was validated").
// 2a. First flight of the once-scattered neutrons. The neutrons of the removal collisions are not
//    handed to the diffusion equation where they are born: they fly on uncollided along their
//    chords first (the first-collision source of transport calculations, Lewis & Miller,
//    "Computational Methods of Neutron Transport", 1984, where an uncollided flux is computed
//    apart and only its collisions enter the approximate equation; the uncollided flux of a
//    point in a sphere as in Duderstadt & Hamilton, "Nuclear Reactor Analysis", 1976, ch. 4).
//    They leave the collision at the lab angle
//    its kinematics gives (a source neutron travels along the radius, so the angle is the
//    cosine to the radius: hydrogen sends a neutron it leaves with E' on at cos(theta) =
//    sqrt(E'/E), straight out of a thin shield; inelastic neutrons go isotropically), are
//    attenuated by their group's total less the forward part of its in-group scattering (the
//    transport approximation, as for the removal leg), and either cross the outer surface,
//    adding 1/|cos| of their number to its flux (the exact uncollided flux, not the emergent
//    flux of a deep medium that the diffusion solution implies), or collide in the cell the
//    chord has reached, which hands their in-group scattering to the diffusion equation there
//    and their scattering out of the group to the slower groups. Thin shields are where this
//    matters: the once-scattered neutrons leave 5-20 cm of polyethylene, water, concrete, iron
//    or lead at the angles of their collision, and the emergent flux of the diffusion leg
//    (below) put their dose at 1.17-1.33 times Monte Carlo's (validation/README.md). The thermal group, whose
//    neutrons diffuse, keeps its removal source in the diffusion leg, as do cells more than 40
//    mean free paths (of every band) from the surface and meshes of more than 512 cells (stacks
//    over 10 m thick or of more than 128 layers: the first flight's work grows as the square of
//    the cells).
// 3. Neutron dose at the outer surface: the removal-leg flux times the dose coefficient at the
//    source energy plus each group's surface flux (the first flight's, and sqrt(3) times the
//    diffusion leg's leaking current, the emergent flux of the Milne problem) times its
//    lethargy-averaged coefficient. A void shell streams the diffusing neutrons with D = r / 4,
//    so that their flux falls as 1/r^2.
// 4. Capture photons. The captures of every group below 100 keV are shared among the nuclides in
//    proportion to N sigma_capture (thermal competition in the thermal group); each capture
//    emits the nuclide's thermal capture spectrum (one photon of the separation energy where
//    the evaluation holds none), and B10(n,alpha) its 0.4776 MeV line, in every group below
//    100 keV (most of boron's absorption in borated shields is epithermal). The
//    absorptions happen where the diffusion solution puts them, cell by cell and across layer
//    boundaries: thermal neutrons made in one layer are captured in the next one if they
//    diffuse there (borated or steel liners behind a moderator), which a model ascribing them
//    to the layer of removal cannot describe, and the capture density falls towards the outer
//    surface as thermal neutrons leak out, which sets the photon dose of thick hydrogenous
//    shields. Photons of a cell travel to the detector point on the outer surface with the
//    uncollided kernel of a spherical shell source (E1 functions, Chilton et al. ch. 6) along
//    the cell's radial optical thickness, times the caller's photon build-up factor of that
//    optical thickness (PhotonPathBuildup: with ans643, the GP factors along the photon's path).
// 5. Prompt photons of fast neutrons (inelastic scattering and the other reactions of the
//    photon-production table): the removal-leg track length at each source energy and the
//    flux of every group above 100 keV (production cross sections averaged at two lethargy
//    points of the group) times the production cross sections, carried to the detector like
//    the capture photons. Neutrons that the removal leg has already slowed down keep making
//    inelastic photons, which a model driven by the flux at the source energy alone misses
//    (deep iron). The production cross sections are those of every reaction the evaluation
//    gives photons for, discrete and continuum (MF12-15, and the photons of MF6 for the
//    reactions the ENDF/B-VII.1 files keep there: iron's inelastic continuum, (n,2n), (n,p),
//    (n,alpha), which make most of the photons of 14 MeV neutrons; data/README.md). The
//    table's capture photons of neutrons above 100 keV come with them; below
//    100 keV only capture makes photons, counted in 4. Nuclides whose evaluations keep no
//    photons for their level excitations (lead, calcium, aluminium of ENDF/B-VII.1) add the
//    level-scheme photons of the thermal-capture table (LevelPhoton), group-averaged: each
//    group's, and for a source line those of its group.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/buildup.hpp"
#include "materials/layers.hpp"
#include "neutron/hydrogen_binding.hpp"
#include "support/calc_error.hpp"
#include "support/cancel.hpp"

namespace corvane {

inline constexpr std::size_t kDiffusionGroups = 16;
// Bands of the probability table of the total cross section in a group (subgroup method).
inline constexpr std::size_t kCrossSectionBands = 4;
// Tables of the lower part of a group too, up to these fractions of its lethargy.
inline constexpr std::size_t kBandCuts = 3;
inline constexpr double kBandCutFractions[kBandCuts] = {0.25, 0.5, 0.75};
// Energies x = E / kT (kT = 0.0253 eV) of the Gauss rule for the Maxwellian flux x exp(-x) over
// which the thermal group's diffusion coefficient is averaged.
inline constexpr std::size_t kThermalNodes = 8;

// One photon of a nuclide's thermal capture spectrum: a discrete line, or a continuum bin at its
// mean energy. `per_alpha`: emitted per (n,alpha) reaction instead of per capture.
struct CapturePhoton {
    double energy_ev;
    double per_reaction;
    bool line;
    bool per_alpha;
};

// Few-group constants of one nuclide, in barns: total, elastic, transport (total minus the
// mean lab cosine times elastic), capture (n,gamma), absorption (everything that is not
// scattering) and the scattering transfer sigma(g -> h) (h == g is in-group scattering).
// removal_average: the 1/E average over the group of the removal table (sigma_t - F sigma_el,
// neutron_cross_section), 0 where the evaluation's pointwise structure is not known here.
// The probability table of the total in the group: band k holds the fraction
// band_probability[k] of the group's lethargy, where the total averages band_total[k]
// (bands from the lowest total up; one band, probability 1, where the structure is not known).
// cut_band_*[c]: the same for the part of the group from its lower bound up to the fraction
// kBandCutFractions[c] of its lethargy, band totals on the scale of the whole group's.
struct DiffusionGroupConstants {
    double total;
    double elastic;
    double transport;
    double capture;
    double absorption;
    double transfer[kDiffusionGroups];
    double removal_average;
    double band_probability[kCrossSectionBands];
    double band_total[kCrossSectionBands];
    double cut_band_probability[kBandCuts][kCrossSectionBands];
    double cut_band_total[kBandCuts][kCrossSectionBands];
};

// A photon of inelastic scattering for a nuclide whose evaluation keeps no photon data for its
// level excitations: the level scheme's de-excitation photon of energy `energy_ev`, made at the
// 1/E-averaged production cross section `sigma_b` (b) by neutrons of diffusion group `group`
// (groups above 100 keV only; data/build_capture_photons.py, level_photons).
struct LevelPhoton {
    std::uint32_t group;
    double energy_ev;
    double sigma_b;
};

// One point of a nuclide's pointwise transport cross section sigma_t - mu_lab sigma_el (b) in
// the fast range, linear between points (data/build_capture_photons.py, pointwise_transport).
struct TransportPoint {
    double energy_ev;
    double sigma_b;
};

// The groups above 100 keV, for which the inelastic channels are listed.
inline constexpr std::size_t kInelasticGroups = 12;

// One channel of a nuclide that sends neutrons on: an inelastic level (the neutron loses
// loss_ev), the inelastic continuum (the neutron leaves with twice the evaporation temperature
// 3.2 sqrt(E / A) MeV, at most its energy), or a reaction that emits `neutrons` > 1 of them
// ((n,2n), (n,3n): they share the energy above the threshold, (E - loss_ev) / neutrons each);
// its threshold and its 1/E-average reaction cross section (b) over each group above 100 keV
// (data/build_capture_photons.py, inelastic_channel_list).
struct InelasticChannel {
    double loss_ev;
    bool continuum;
    double threshold_ev;
    double sigma_b[kInelasticGroups];
    std::uint32_t neutrons;
};

// Thermal (0.0253 eV) cross sections in barns, the atomic weight ratio of the evaluation that
// gives the group constants, the capture photons (kCapturePhotons[first, first + count)) and the
// level-scheme photons of inelastic scattering (kLevelPhotons[first_level_photon, + count)).
struct NuclideThermalRecord {
    std::string_view key;
    double capture_b;
    double alpha_b;
    double proton_b;
    double elastic_b;
    double awr;
    bool has_photons;  // false: no capture photons (no evaluation of its own, or no capture)
    std::uint32_t first_photon;
    std::uint32_t photon_count;
    std::uint32_t first_level_photon;
    std::uint32_t level_photon_count;
    DiffusionGroupConstants groups[kDiffusionGroups];
    // Elastic transport cross section sigma_s (1 - mean lab cosine) of free-gas scattering at
    // 293.6 K, b, at the thermal nodes (thermal_node_energies): the targets' motion makes
    // hydrogen's scattering far less forward than the 2/3 of targets at rest.
    double thermal_transport_b[kThermalNodes];
    // The pointwise transport cross section, kTransportPoints[first_transport_point, + count),
    // energies ascending; none where the evaluation does not give it (the group value stands).
    std::uint32_t first_transport_point;
    std::uint32_t transport_point_count;
    // Its inelastic channels, kInelasticChannels[first_inelastic_channel, + count).
    std::uint32_t first_inelastic_channel;
    std::uint32_t inelastic_channel_count;
};

// The thermal constants of one bound-hydrogen scattering law (data/build_capture_photons.py,
// bound_hydrogen_nodes, from the ENDF/B-VIII.1 laws H in H2O and H in CH2 processed for OpenMC
// at 293.6 K): per hydrogen atom, b, at the thermal nodes (thermal_node_energies), the bound
// scattering cross section (incoherent inelastic, plus CH2's incoherent elastic) and the transport
// cross section sigma_s (1 - mean lab cosine) from the law's energy-angle distributions. The law
// ends at upper_ev (10 eV for H2O, 4.9 eV for CH2): only the thermal group, below 0.4 eV, takes
// it; the groups above keep the free atom.
struct BoundHydrogenLaw {
    std::string_view name;
    double upper_ev;
    double scattering_b[kThermalNodes];
    double transport_b[kThermalNodes];
};

// The law of a material's hydrogen: H in CH2 where the material holds at least as many carbon
// atoms as oxygen atoms (polyethylene, paraffin, other hydrocarbons), H in H2O otherwise (water,
// and the water of concrete). nullptr with HydrogenBinding::Free.
const BoundHydrogenLaw* bound_hydrogen_law(HydrogenBinding binding, double carbon_atoms, double oxygen_atoms);
std::span<const BoundHydrogenLaw> bound_hydrogen_laws();

// nullptr when the nuclide is not in the table (the free neutron, unknown names).
const NuclideThermalRecord* find_thermal_record(std::string_view nuclide);
std::span<const CapturePhoton> capture_photons(const NuclideThermalRecord& record);
std::span<const LevelPhoton> level_photons(const NuclideThermalRecord& record);
std::span<const InelasticChannel> inelastic_channels(const NuclideThermalRecord& record);
// The pointwise transport cross section (b) at an energy inside the record's table, by linear
// interpolation; nullopt outside it or without a table.
std::optional<double> pointwise_transport(const NuclideThermalRecord& record, double energy_ev);
// kDiffusionGroups + 1 bounds in eV, highest first; the last group is thermal.
std::span<const double> diffusion_group_bounds();
// The diffusion group of an energy: the first whose lower bound it reaches; the thermal group
// below 0.4 eV.
std::size_t diffusion_group_of(double energy_ev);
// The thermal nodes x = E / kT and their weights (sum 1) under the Maxwellian flux x exp(-x).
std::span<const double> thermal_node_energies();
std::span<const double> thermal_node_weights();
std::size_t thermal_record_count();

// Where elastic scattering takes a neutron of energy E: isotropic in the centre-of-mass frame,
// the energy after collision is uniform on [alpha E, E], alpha = ((A - 1) / (A + 1))^2 with A the
// atomic weight ratio (Lamarsh, "Introduction to Nuclear Reactor Theory", 1966, sec. 6.1). Adds
// each diffusion group's share times `weight` to out[0, kDiffusionGroups).
void add_elastic_landing(double awr, double energy_ev, double weight, double* out);
// The same for neutrons spread evenly in lethargy over [lo, hi] (a 1/E flux); one energy when
// hi <= lo.
void add_elastic_landing_spread(double awr, double lo, double hi, double weight, double* out);

// Lethargy average of the neutron dose coefficient over each group; the thermal group takes
// the value at 0.0253 eV.
Result<std::vector<double>> group_dose_coefficients(std::string_view geometry);

// The neutron field of the removal-diffusion model on its radial mesh.
struct DiffusionField {
    std::vector<double> edges;                   // cm, cells [edges[i], edges[i+1]]
    std::vector<std::size_t> layer_of_cell;      // index into the layer list
    std::vector<double> flux;                    // cell-average flux, cell-major: [cell * G + g]
    double surface_flux[kDiffusionGroups] = {};  // per source neutron, 1/cm^2
    // The part of surface_flux that the once-scattered neutrons bring by first flight, 1/cm^2, and
    // the number of them that leave the surface so, per source neutron (the rest of each group
    // leaks as the diffusion current surface_flux - first_flight_flux over sqrt(3)).
    double first_flight_flux[kDiffusionGroups] = {};
    double first_flight_leakage[kDiffusionGroups] = {};
    Spectrum source_lines;              // (energy eV, normalised weight) of the source
    std::vector<double> removal_track;  // removal-leg track length per source neutron, cm:
                                        // [line * cells + cell], weights included
    double removal_flux = 0.0;          // uncollided removal-leg flux at the surface (weighted)
    double removal_dose = 0.0;          // Sv per source neutron
    double diffusion_dose = 0.0;        // Sv per source neutron
};

// Removal and diffusion legs for a mono-energetic or spectrum source (weights normalised).
// Errors: InvalidEnergy, EnergyOutOfRange, UnknownNuclide and those of the cross sections;
// Interrupted when `stop` asks (polled once per source line and per diffusion group).
// `hydrogen`: the thermal scattering of the shield's hydrogen (bound_hydrogen_law per layer).
Result<DiffusionField> removal_diffusion_field(const std::vector<Layer>& layers, const EnergySpec& energy,
                                               std::string_view geometry, const StopToken& stop = StopToken(),
                                               HydrogenBinding hydrogen = HydrogenBinding::Free);

// A detector of the adjoint removal-diffusion model: the response it scores is
//   sum_g group_weight[g] phi_g + sum_s line_weight[s] phi_s,
// phi_g the flux of diffusion group g and phi_s the removal-leg (uncollided) flux of source line s
// there: at the outer surface (the emergent flux of the forward model's surface dose) when
// radius_cm is at or beyond the stack's radius, else the cell-average flux of the cell holding
// radius_cm (a point of the removal beam at radius_cm). A dose is the flux weighted by the dose
// coefficients (group_dose_coefficients, and the coefficient at each line's energy), in Sv cm^2.
struct DiffusionDetector {
    double radius_cm = 0.0;
    double group_weight[kDiffusionGroups] = {};
    std::vector<double> line_weight;  // one per source line; missing lines weigh 0
};

// The adjoint of the removal-diffusion model for the detectors' summed response: the importance
// of a neutron, its expected contribution to that response (Bell & Glasstone, "Nuclear Reactor
// Theory", 1970, ch. 6; the adjoint source is the detectors' response). The diffusion leg's
// operator is transposed group by group (transfer g -> h becomes an adjoint source of group g
// from group h, solved from the thermal group up; the bands' in-group coupling transposed too);
// the removal leg's adjoint follows a source-line neutron outward from r along its narrow beam,
// collecting the detector's uncollided response and, where it makes a removal collision, the
// diffusion importance of the groups the collision sends it to. Reciprocity: the importance of a
// source neutron at the centre equals the forward model's response to the source
// (removal_diffusion_field), and that of a neutron put into group g at cell i the forward
// response to such a neutron.
struct DiffusionAdjoint {
    std::vector<double> edges;                 // cm, the forward model's mesh
    std::vector<double> importance;            // [cell * G + g]: a neutron entering group g in the cell
    Spectrum source_lines;                     // (energy eV, normalised weight)
    std::vector<double> line_tau;              // [line * (cells + 1) + i]: removal optical depth 0 -> edges[i]
    std::vector<double> line_collision;        // [line * cells + i]: importance of a removal collision there
    std::vector<double> line_detector_tau;     // [line * detectors + d]: removal optical depth to detector d
    std::vector<double> detector_radius;       // cm, per detector (the outer radius for the surface)
    std::vector<double> line_detector_weight;  // [line * detectors + d]: line weight / (4 pi r_d^2)

    // The importance of an uncollided neutron of source line s at radius r moving outward (the
    // removal beam), per neutron; r clamped to [0, R].
    double line_importance(std::size_t line, double r) const;
    // The importance of a neutron of group g at radius r: cell values, log-linear between the
    // cells' mid-radii, constant beyond the first and the last.
    double group_importance(std::size_t g, double r) const;
};

// Errors: those of removal_diffusion_field (InvalidEnergy, EnergyOutOfRange, UnknownNuclide, the
// cross sections, Interrupted), InvalidShape for a detector list that is empty or holds a
// negative or non-finite radius or weight.
Result<DiffusionAdjoint> removal_diffusion_adjoint(const std::vector<Layer>& layers, const EnergySpec& energy,
                                                   const std::vector<DiffusionDetector>& detectors,
                                                   const StopToken& stop = StopToken(),
                                                   HydrogenBinding hydrogen = HydrogenBinding::Free);

// The forward counterpart of DiffusionAdjoint::importance: the detectors' response to one
// neutron put into group g of cell i (on the mesh of the source `energy`'s model), by the
// diffusion leg alone. By reciprocity it equals importance[i * G + g]; a check of the adjoint.
// Errors: those of removal_diffusion_adjoint; InvalidShape for a cell or group out of range.
Result<double> removal_diffusion_group_response(const std::vector<Layer>& layers, const EnergySpec& energy,
                                                const std::vector<DiffusionDetector>& detectors, std::size_t cell,
                                                std::size_t group, HydrogenBinding hydrogen = HydrogenBinding::Free);

struct CoupledDose {
    double neutron_dose = 0.0;           // removal + diffusion legs
    double capture_photon_dose = 0.0;    // thermal and slowed-down neutron capture photons
    double inelastic_photon_dose = 0.0;  // prompt photons of fast neutrons (inelastic scattering, ...)
    double photon_dose = 0.0;            // capture + inelastic
    double total_dose = 0.0;             // neutron + photon
    double total_distance_cm = 0.0;
    double source_strength = 1.0;
    // Nuclides of the shield that absorb neutrons but have no capture photon data, byte order.
    std::vector<std::string> nuclides_without_photons;
    // Where the capture photons are born: (mid-radius of a cell, cm; its capture photons per
    // source neutron), for the cells that make any; the emission capture_photon_dose is made of.
    std::vector<std::pair<double, double>> capture_emission;
    // (Cell, photon energy bin) pairs whose photons' GP build-up path is deeper than the tables
    // (PhotonPathBuildup: their factor stays at 40 mean free paths).
    std::size_t photon_paths_beyond_buildup_range = 0;
};

// Uncollided flux at radius `radius` (cm) of a spherical shell source of radius r < radius
// emitting one photon, with optical thickness tau along the radius from shell to detector and
// the attenuation coefficient tau / (radius - r) taken along every chord.
double shell_source_flux(double r, double radius, double tau);

// The photon build-up of the coupled model for the photons of one energy, prepared once per
// energy for a stack; factor() then serves every birth point. All photon build-up of the
// coupled model goes through here.
//   Every model but ans643: evaluate_buildup at the optical thickness tau from the birth point
//     to the detector.
//   ans643: the convention of stack_buildup on the photon's path. x = its depth in mean free
//     paths without coherent scattering, the medium's coefficients (the model's medium or
//     material, or by its multilayer rule the material layers the path crosses: gp_path_factor),
//     and the factor B_GP(x) exp(tau - x). The model serves an internal sum over many photon
//     energies and depths, so where the point-source calculation stops with an error this one
//     takes a bounded choice instead:
//     - photons below 15 keV or above 15 MeV take the coefficients at the nearer end of the
//       tables (capture and inelastic photons lie below 12 MeV; photons below 15 keV carry a
//       negligible part of the dose behind any shield that makes photons);
//     - beyond 40 mean free paths the factor stays at B_GP(40): the tables end there, and past
//       them the formula can grow faster than e^x (just above the K edges of the heavy
//       elements, where the exposure factor counts fluorescence), which no photon field does.
//       From 300 keV up, B_GP(40) e^-40 is below 3e-12 for every medium of the tables, so the
//       photons born that deep add nothing against those born within a few mean free paths of
//       the surface; the cap lowers only contributions that small. For the Broder rule the
//       depths count from the birth point up to 40.
class PhotonPathBuildup {
public:
    // Errors: those of the coherent attenuation and the equivalent-Z coefficients of the layers'
    // materials (ans643 only).
    static Result<PhotonPathBuildup> prepare(const BuildupModel& model, const std::vector<Layer>& layers,
                                             double energy_ev);
    // The object keeps pointers to both: temporaries would dangle.
    static Result<PhotonPathBuildup> prepare(BuildupModel&&, const std::vector<Layer>&, double) = delete;
    static Result<PhotonPathBuildup> prepare(const BuildupModel&, std::vector<Layer>&&, double) = delete;
    // The coherent part of layer l's attenuation, 1/cm: 0 unless the model is ans643.
    double coherent_attenuation(std::size_t l) const { return coherent_.empty() ? 0.0 : coherent_[l]; }
    // The factor for a photon born in layer `birth` with optical thickness tau to the detector,
    // depth[l] (l >= birth) the mean free paths without coherent scattering it crosses in layer l
    // (0 for voids); depth is read for ans643 only.
    double factor(double tau, std::size_t birth, std::span<const double> depth) const;
    // How many factor() calls found a GP depth beyond GP_MAX_MFP (and took the factor at it).
    std::size_t paths_beyond_tables() const { return beyond_; }

private:
    const BuildupModel* model_ = nullptr;  // the model and the stack outlive the object
    const std::vector<Layer>* layers_ = nullptr;
    std::vector<double> coherent_;         // per layer, ans643 only
    std::vector<GpCoefficients> gp_;       // per layer (material layers; ans643 by rule only)
    std::optional<GpCoefficients> fixed_;  // ans643 with a medium or a material
    mutable std::vector<GpPathLayer> path_;
    mutable std::size_t beyond_ = 0;
};

// Dose at the outer surface per source neutron. The geometry goes to the coefficient lookups
// as given; `photon_buildup` applies to the photons born in the shield. `stop` is polled as in
// removal_diffusion_field, and once per layer and source line and per photon bin: Interrupted.
// A result that is not finite (a shield the model cannot follow) is InvalidShape, never NaN.
Result<CoupledDose> coupled_dose(const std::vector<Layer>& layers, const EnergySpec& energy, std::string_view geometry,
                                 const BuildupModel& photon_buildup, const StopToken& stop = StopToken(),
                                 HydrogenBinding hydrogen = HydrogenBinding::Free);

}  // namespace corvane
