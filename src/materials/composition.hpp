// Compositions: resolving element, nuclide and formula keys into nuclide mass fractions,
// and the immutable Material value with volume and mass mixing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/data.hpp"
#include "support/calc_error.hpp"

namespace corvane {

using Composition = std::vector<std::pair<std::string, double>>;       // (key, fraction), user order
using NuclideFractions = std::vector<std::pair<std::string, double>>;  // sorted by name, sums to 1

struct ExpansionEntry {
    std::string nuclide;
    double weight;  // mass in u contributed to one unit of the key
};

struct FormulaGroup {
    std::string symbol;
    double count;
};

Result<std::vector<ExpansionEntry>> expand_composition_key(std::string_view key);
Result<std::vector<ExpansionEntry>> expand_element(std::string_view symbol);
Result<std::vector<FormulaGroup>> parse_formula(std::string_view key);
// Keys whose weights do not add up to a positive finite mass (a formula such as C0, or counts
// so large that the mass overflows) are rejected as InvalidComposition: they carry no atoms.
Result<NuclideFractions> nuclide_mass_fractions(const Composition& composition, std::string_view fraction);

// One nuclide of a resolved material together with the table records the engine reads for it,
// so that a calculation walks pointers instead of hashing names. A missing record is nullptr;
// the engine then asks the keyed lookup, which reports the error exactly as it always does.
struct EngineNuclide {
    std::string_view name;  // into the material's fraction list
    double mass_fraction = 0.0;
    double mass = 0.0;  // u, when mass_known
    bool mass_known = false;
    const CrossSectionView* neutron = nullptr;  // removal cross section of the nuclide
    const CrossSectionView* photon = nullptr;   // photon cross section of the nuclide's element
};

// An immutable material. Copies share the same data, so handing a Material to the engine
// costs a reference count; the resolved nuclide fractions are computed once per data block
// and reused by every later calculation (a failing resolution is remembered as its error,
// so a bad key still fails every calculation with the same error, never at construction).
class Material {
public:
    Material(Composition composition, std::string fraction, double density);

    const Composition& composition() const { return data_->composition; }
    const std::string& fraction() const { return data_->fraction; }
    double density() const { return data_->density; }

    // Same result and same error as nuclide_mass_fractions(composition(), fraction()).
    const Result<NuclideFractions>& resolved() const;
    // The resolved nuclides in fraction order with their records; nullptr when resolution fails.
    const std::vector<EngineNuclide>* engine_nuclides() const;

    // Identity of the shared data: equal for a material and all its copies, stable while any
    // copy lives. Caches of derived work (secondary gamma) key on it.
    const void* identity() const { return data_.get(); }

    // Memo of macroscopic cross sections already computed for this material, by particle and
    // energy (exact bits). The value stored is the one the computation gave, so a hit returns it
    // bit for bit; failures are not stored. An open-addressing table that starts with 64 slots
    // and doubles as it fills, up to kMemoMaxSlots, so that it holds every line of a large
    // spectrum; once full, it starts afresh (an energy forgotten is simply computed again).
    std::optional<double> remembered_cross_section(Particle particle, double energy_ev) const;
    void remember_cross_section(Particle particle, double energy_ev, double sigma) const;

private:
    struct Resolution {
        Result<NuclideFractions> fractions;
        std::vector<EngineNuclide> nuclides;  // empty when fractions failed
    };
    struct MemoSlot {
        bool used = false;
        Particle particle = Particle::Neutron;
        std::uint64_t energy_bits = 0;
        double sigma = 0.0;
    };
    static constexpr std::size_t kMemoMinSlots = 64;
    // 24 bytes a slot: at most 384 KB per material, for spectra of up to 12,288 lines per particle
    // pair at the 3/4 load the table grows at.
    static constexpr std::size_t kMemoMaxSlots = 16384;
    struct Data {
        Data(Composition c, std::string f, double d) : composition(std::move(c)), fraction(std::move(f)), density(d) {}
        Composition composition;
        std::string fraction;
        double density;
        mutable std::once_flag once;
        mutable std::unique_ptr<Resolution> resolution;  // filled on first use
        mutable std::mutex memo_mutex;
        mutable std::vector<MemoSlot> memo;  // empty until the first entry; a power of two slots
        mutable std::size_t memo_used = 0;
    };
    const Resolution& resolution() const;
    std::shared_ptr<const Data> data_;
};

// Validation of the constructor, in order: density, empty composition, non-positive fraction.
// NaN fails the "> 0" tests like a non-positive value (a NaN density cannot describe matter).
Status validate_material(const Composition& composition, double density);

// Mixes. Mix fractions must be finite, not negative and add up to more than 0. A side with
// fraction 0 contributes nothing, and the mix lists no nuclide with fraction 0, so it stays
// usable in calculations. The composition is listed in ascending byte order of nuclide names.
Result<Material> volume_mix(const Material& a, double frac_a, const Material& b, double frac_b);
Result<Material> mass_mix(const Material& a, double frac_a, const Material& b, double frac_b);

}  // namespace corvane
