// Response names and records, and the dose-rate unit conversion.
#include "data/dose_response.hpp"

#include <iterator>
#include <span>

namespace corvane {

namespace {

#include "generated/responses.inc"

const CrossSectionView kH10Photon{"H*(10)", kH10PhotonEnergy, kH10PhotonValue};
const CrossSectionView kH10Neutron{"H*(10)", kH10NeutronEnergy, kH10NeutronValue};
const CrossSectionView kAirKermaPhoton{"air-kerma", kAirKermaPhotonEnergy, kAirKermaPhotonValue};
const CrossSectionView kExposurePhoton{"exposure", kExposurePhotonEnergy, kExposurePhotonValue};

struct UnitPart {
    std::string_view text;
    double value;  // in Sv for Sv and rem, in Gy for Gy, rad and R; the prefix's multiple; seconds
};

constexpr UnitPart EQUIVALENT_BASES[] = {{"Sv", 1.0}, {"rem", 0.01}};
constexpr UnitPart AIR_BASES[] = {{"Gy", 1.0}, {"rad", 0.01}, {"R", GRAY_PER_ROENTGEN}};
constexpr UnitPart PREFIXES[] = {{"", 1.0},        {"m", 1e-3}, {"u", 1e-6}, {"\u00b5", 1e-6},
                                 {"\u03bc", 1e-6}, {"n", 1e-9}, {"p", 1e-12}};
constexpr UnitPart TIMES[] = {{"s", 1.0}, {"h", 3600.0}};

const UnitPart* find_part(std::span<const UnitPart> parts, std::string_view text) {
    for (const UnitPart& p : parts) {
        if (p.text == text) return &p;
    }
    return nullptr;
}

// The base of `quantity` among `bases` ("mrem" -> rem with the prefix "m"); nullptr when none.
const UnitPart* split_base(std::span<const UnitPart> bases, std::string_view quantity, const UnitPart*& prefix) {
    for (const UnitPart& base : bases) {
        if (quantity.size() >= base.text.size() && quantity.ends_with(base.text)) {
            prefix = find_part(PREFIXES, quantity.substr(0, quantity.size() - base.text.size()));
            if (prefix != nullptr) return &base;
        }
    }
    return nullptr;
}

// Whether `text` equals `name` with `name`'s ASCII letters upper-cased (and, with `fold_text`,
// `text`'s too).
bool same_upper(std::string_view name, std::string_view text, bool fold_text) {
    if (name.size() != text.size()) return false;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (upper(name[i]) != (fold_text ? upper(text[i]) : text[i])) return false;
    }
    return true;
}

}  // namespace

const DoseResponse* find_dose_response(std::string_view name) {
    for (const DoseResponse& r : DOSE_RESPONSES) {
        if (name == r.name) return &r;
    }
    return nullptr;
}

const DoseResponse* find_dose_response_upper(std::string_view upper) {
    for (const DoseResponse& r : DOSE_RESPONSES) {
        if (same_upper(r.name, upper, false)) return &r;
    }
    return nullptr;
}

const CrossSectionView* find_response_record(Particle particle, const DoseResponse& response) {
    const std::string_view name = response.name;
    if (particle == Particle::Neutron) return response.photon_only ? nullptr : &kH10Neutron;
    if (name == "H*(10)") return &kH10Photon;
    return name == "air-kerma" ? &kAirKermaPhoton : &kExposurePhoton;
}

DoseUnit dose_unit_of(std::string_view name) {
    // Any letter case, as the coefficient lookup takes it; no allocation (a per-call path).
    for (const DoseResponse& r : DOSE_RESPONSES) {
        if (same_upper(r.name, name, true)) return r.unit;
    }
    return DoseUnit::Sievert;
}

Result<double, std::string> dose_rate_factor(DoseUnit dose_unit, std::string_view unit) {
    const std::size_t slash = unit.rfind('/');
    const UnitPart* time = slash == std::string_view::npos ? nullptr : find_part(TIMES, unit.substr(slash + 1));
    const std::string_view quantity = unit.substr(0, slash == std::string_view::npos ? 0 : slash);
    const UnitPart* prefix = nullptr;
    const UnitPart* base = split_base(EQUIVALENT_BASES, quantity, prefix);
    const bool equivalent = base != nullptr;
    if (!equivalent) base = split_base(AIR_BASES, quantity, prefix);
    if (time == nullptr || base == nullptr) {
        return Result<double, std::string>::failure(
            "unknown dose-rate unit " + std::string(unit) +
            ": write [prefix]unit/time with unit Sv, rem, Gy, rad or R, prefix p, n, \u00b5 (or u), m or none, "
            "and time s or h (e.g. \"mSv/h\", \"mR/h\", \"\u00b5Gy/h\")");
    }
    const bool dose_is_equivalent = dose_unit == DoseUnit::Sievert;
    if (equivalent != dose_is_equivalent) {
        return Result<double, std::string>::failure(
            "cannot give a dose in " + std::string(dose_unit_symbol(dose_unit)) + " in " + std::string(unit) +
            (dose_is_equivalent ? ": Sv and rem measure dose equivalent, Gy, rad and R air kerma or exposure; "
                                  "calculate with the response \"air-kerma\" or \"exposure\" for Gy, rad or R"
                                : ": Gy, rad and R measure air kerma or exposure, Sv and rem dose equivalent; "
                                  "calculate with a geometry or \"H*(10)\" for Sv or rem"));
    }
    const double dose_in_si = dose_unit == DoseUnit::Roentgen ? GRAY_PER_ROENTGEN : 1.0;
    return dose_in_si / (base->value * prefix->value) * time->value;
}

}  // namespace corvane
