/*
 * Renders a CalcError as one line of display text. The wording is chosen by kind, and the line is
 * filled from whichever of value, low, high, name and expected that kind sets. Numbers go through
 * format_plain, so they appear in shortest fixed notation, and non-finite ones appear as NaN, inf
 * or -inf.
 */
#include "support/calc_error.hpp"

#include "support/number_format.hpp"

namespace corvane {

std::string CalcError::text() const {
    switch (kind) {
        case Kind::InvalidThickness:
            // A thickness of -0.5 reads "invalid layer thickness: -0.5 (must be > 0)"; the three
            // cases after it differ only in label and unit.
            return "invalid layer thickness: " + format_plain(value) + " (must be > 0)";
        case Kind::InvalidSourceStrength:
            return "invalid source strength: " + format_plain(value) + " (must be > 0)";
        case Kind::InvalidEnergy:
            return "invalid energy: " + format_plain(value) + " eV (must be > 0)";
        case Kind::InvalidDensity:
            return "invalid density: " + format_plain(value) + " g/cm\u00b3 (must be > 0)";
        case Kind::UnknownNuclide:
            return "unknown nuclide: " + name;
        case Kind::UnknownElement:
            return "unknown element: " + name;
        case Kind::EnergyOutOfRange:
            // Uses all three numbers plus name: value is the requested energy, and low and high
            // are the table's bounds.
            return "energy " + format_plain(value) + " eV is outside data range [" + format_plain(low) + ", " +
                   format_plain(high) + "] for nuclide " + name;
        case Kind::InvalidComposition:
            return "invalid composition: fractions must be > 0";
        case Kind::UnknownDoseGeometry:
            return "unknown dose geometry: " + name + " (expected AP, PA, RLAT, LLAT, ROT, or ISO)";
        case Kind::FormulaParse:
            return "failed to parse chemical formula: " + name;
        case Kind::DataLoading:
            return "data loading error: " + name;
        case Kind::InvalidSpectrumWeight:
            // Here low carries the energy of the bad weight, not a range bound.
            return "invalid spectrum weight: " + format_plain(value) + " at " + format_plain(low) +
                   " eV (must be finite and >= 0)";
        case Kind::BuildupParticle:
            return "GP build-up factors are for photons, not for a " + name + " source";
        case Kind::BuildupEnergyRange:
            return "energy " + format_plain(value) + " eV is outside the GP build-up range [" + format_plain(low) +
                   ", " + format_plain(high) + "] eV";
        case Kind::BuildupDepthRange:
            // The lower bound is written as a fixed 0, so low is not read.
            return "depth of " + format_plain(value) + " mean free paths is outside the GP build-up range [0, " +
                   format_plain(high) + "]";
        case Kind::UnknownBuildupMedium:
            return "unknown build-up medium: " + name + " (expected " + expected + ")";
        case Kind::InvalidShape:
            return "invalid shape: " + name;
        case Kind::ResponseParticle:
            // Here name is the response and expected is the particle, which is not how
            // UnknownBuildupMedium uses expected.
            return "response " + name + " is defined for photons only, not for a " + expected +
                   " source (a neutron dose takes \"H*(10)\" or a geometry: AP, PA, RLAT, LLAT, ROT, ISO)";
        case Kind::ModelLimit:
            // The detail text is the whole message, with no prefix.
            return name;
        case Kind::Interrupted:
            return "interrupted";
        case Kind::SizeLimit:
            return "size limit exceeded: " + name;
        case Kind::Internal:
            return "internal error: " + name;
    }
    // Every enumerator returns above, so this line is reached only for a kind value outside the
    // enumeration.
    return "unknown error";
}

}  // namespace corvane
