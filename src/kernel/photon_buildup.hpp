// Geometric-progression (GP) photon build-up factors of ANSI/ANS-6.4.3-1991: the compiled-in
// coefficients of 26 media, their interpolation in energy and, for a material that is not in
// the table, in equivalent atomic number; and the coherent and incoherent photon cross sections
// that count mean free paths the way the GP tables count them.
//
// References:
//   ANSI/ANS-6.4.3-1991, "Gamma-Ray Attenuation Coefficients and Buildup Factors for
//     Engineering Materials", American Nuclear Society (withdrawn 2001; data as DLC-129).
//   Y. Harima, Y. Sakamoto, S. Tanaka, M. Kawai, "Validity of the geometric-progression formula
//     in approximating gamma-ray buildup factors", Nucl. Sci. Eng. 94 (1986) 24-35.
//   Y. Harima, "An historical review and current status of buildup factor calculations and
//     applications", Radiat. Phys. Chem. 41 (1993) 631-672.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "data/data.hpp"
#include "materials/composition.hpp"
#include "support/calc_error.hpp"

namespace corvane {

// The tables' range: 15 keV to 15 MeV, 0 to 40 mean free paths.
inline constexpr double GP_LOW_EV = 15e3;
inline constexpr double GP_HIGH_EV = 15e6;
inline constexpr double GP_MAX_MFP = 40.0;

// The five coefficients of the GP formula at one energy.
struct GpCoefficients {
    double b = 1.0, c = 1.0, a = 0.0, xk = 1.0, d = 0.0;
};

// The GP exposure build-up factor at a depth of `mfp` mean free paths:
//   K(x) = c x^a + d (tanh(x/Xk - 2) - tanh(-2)) / (1 - tanh(-2))
//   B(x) = 1 + (b - 1)(K^x - 1)/(K - 1), or 1 + (b - 1) x when K = 1.
// Evaluated as written for any coefficients and depth (no range check); B(0) = 1.
double gp_buildup(const GpCoefficients& g, double mfp) noexcept;

// The media of the table by name ("air", "aluminum", ... "water"), in byte order of the names.
std::size_t gp_medium_count() noexcept;
std::string_view gp_medium_name(std::size_t medium) noexcept;
// The index of a medium, or UnknownBuildupMedium listing the names.
Result<std::size_t> find_gp_medium(std::string_view name);

// Coefficients of a tabulated medium at an energy (eV), or BuildupEnergyRange outside
// [GP_LOW_EV, GP_HIGH_EV]. Between two tabulated energies each coefficient is linear in
// log energy; between the two rows that stand beside a K edge there is no interpolation: an
// energy below the edge takes the row below it, an energy at or above the edge the row above.
Result<GpCoefficients> gp_coefficients(std::size_t medium, double energy_ev);

// Coefficients for a material at an energy, from its equivalent atomic number. R is the ratio
// of Compton (incoherent) to total attenuation without coherent scattering (incoherent plus
// photo-electric plus pair production), of the material and of each element medium of the table. Scanning the element
// media in ascending Z, the first two neighbours whose R bracket the material's give
//   Z_eq = (Z1 (ln R2 - ln R) + Z2 (ln R - ln R1)) / (ln R2 - ln R1)
// and each coefficient P = (P1 (ln Z2 - ln Z_eq) + P2 (ln Z_eq - ln Z1)) / (ln Z2 - ln Z1)
// (ANSI/ANS-6.4.3-1991; Harima 1993, section on equivalent atomic numbers). A material whose R
// no neighbours bracket (lighter than beryllium or heavier than uranium in this sense) takes
// the coefficients of the element medium with the nearest R. Near the K edges of the heavy
// elements R is not monotonic in Z and the first bracketing pair is a convention; a material of
// one element of the table takes that element's coefficients directly. Errors: the material's own
// (resolution, cross-section lookups) and BuildupEnergyRange.
Result<GpCoefficients> gp_material_coefficients(const Material& material, double energy_ev);

// Coherent (Rayleigh, MT502) cross section per atom of an element, barns, from 10 keV to 20 MeV
// (log-log within 0.1 % of the evaluation). nullptr for an unknown symbol. The incoherent and
// absorption tables beside it serve gp_material_coefficients only.
const CrossSectionView* find_coherent_record(std::string_view symbol);

// The coherent part of a material's linear attenuation coefficient, 1/cm: density x the sum
// over its nuclides of sigma_coherent x BARN_CM2 x w x AVOGADRO / A (the element's cross section,
// the nuclide's mass, as the photon total). Subtracted from the total it gives the attenuation
// the GP tables count mean free paths with. Errors: the material's resolution, UnknownElement,
// EnergyOutOfRange of the coherent table.
Result<double> coherent_attenuation(const Material& material, double energy_ev);
// The incoherent (Compton) part, 1/cm, the same way from the incoherent table (bound electrons:
// below the Klein-Nishina value by the incoherent scattering function, a few tenths of a percent
// at 0.5 MeV in light elements). Errors as coherent_attenuation's, naming the incoherent table.
Result<double> incoherent_attenuation(const Material& material, double energy_ev);

// Memo of the per-material work of an ans643 model at one energy: the coherent attenuation and
// the equivalent-Z coefficients. One memo is shared by a model and all its copies (the Python
// object and the values each calculation copies from it), so repeated calculations on the same
// materials skip the table lookups. A slot holds a copy of its material, which keeps the
// material's identity from being reused while the slot lives. Values are stored as computed, so
// a hit returns them bit for bit; failures are not stored. 16 slots, replaced round robin.
class GpMemo {
public:
    Result<double> coherent_attenuation(const Material& material, double energy_ev);
    Result<GpCoefficients> material_coefficients(const Material& material, double energy_ev);

private:
    struct Slot {
        std::optional<Material> material;
        std::uint64_t energy_bits = 0;
        std::optional<double> coherent;
        std::optional<GpCoefficients> coefficients;
    };
    Slot& slot_for(const Material& material, double energy_ev);  // under the lock
    std::mutex mutex_;
    std::array<Slot, 16> slots_{};
    std::size_t next_ = 0;
};

}  // namespace corvane
