#include "materials/composition.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "data/nuclide_data.hpp"

namespace corvane {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The UTF-8 sequence of the character that starts at byte `at` (a lone or truncated byte
// stands for itself).
std::string_view character_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    length = std::min(length, text.size() - at);
    return text.substr(at, length);
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    out.append(text);
    out.push_back('\'');
    return out;
}

// A run of digits and points read as a decimal number: at least one digit, at most one point.
// Out of the double range it reads as the rounding gives it: inf above, 0 below (the key is then
// refused for its mass, not for its syntax).
std::optional<double> parse_count(std::string_view run) {
    const auto points = std::count(run.begin(), run.end(), '.');
    if (points > 1 || points == static_cast<std::ptrdiff_t>(run.size())) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
    if (end != run.data() + run.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        const std::string_view whole = run.substr(0, run.find('.'));
        const bool overflow = whole.find_first_not_of('0') != std::string_view::npos;
        return overflow ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Appends the element's isotopes with weight abundance x mass x count.
Status append_element(double count, const std::vector<IsotopeAbundance>& isotopes, std::vector<ExpansionEntry>& out) {
    for (const auto& iso : isotopes) {
        auto mass = nuclide_mass(iso.nuclide);
        if (!mass) return std::move(mass.error());
        out.push_back({std::string(iso.nuclide), iso.abundance * *mass * count});
    }
    return Ok{};
}

}  // namespace

Result<std::vector<FormulaGroup>> parse_formula(std::string_view key) {
    std::vector<FormulaGroup> groups;
    std::size_t at = 0;  // before any failure every consumed character is ASCII: bytes = characters
    while (at < key.size()) {
        if (!is_upper(key[at])) {
            return CalcError::formula_parse("unexpected character " + quoted(character_at(key, at)) + " at position " +
                                            std::to_string(at) + " in " + quoted(key));
        }
        const std::size_t symbol_start = at++;
        while (at < key.size() && is_lower(key[at])) ++at;
        const std::string_view symbol = key.substr(symbol_start, at - symbol_start);
        if (!is_element_symbol(symbol)) return CalcError::unknown_element(std::string(symbol));

        double count = 1.0;
        if (at < key.size() && (is_digit(key[at]) || key[at] == '.')) {
            const std::size_t run_start = at;
            while (at < key.size() && (is_digit(key[at]) || key[at] == '.')) ++at;
            const std::string_view run = key.substr(run_start, at - run_start);
            const auto parsed = parse_count(run);
            if (!parsed) return CalcError::formula_parse("invalid number " + quoted(run) + " in " + quoted(key));
            count = *parsed;
        }
        groups.push_back({std::string(symbol), count});
    }
    if (groups.empty()) return CalcError::formula_parse("empty formula: " + quoted(key));
    return groups;
}

Result<std::vector<ExpansionEntry>> expand_element(std::string_view symbol) {
    const auto* isotopes = natural_isotopes_view(symbol);
    if (isotopes == nullptr) return CalcError::unknown_element(std::string(symbol));
    std::vector<ExpansionEntry> out;
    out.reserve(isotopes->size());
    if (auto s = append_element(1.0, *isotopes, out); !s) return std::move(s.error());
    return out;
}

Result<std::vector<ExpansionEntry>> expand_composition_key(std::string_view key) {
    if (is_known_nuclide(key)) {
        auto mass = nuclide_mass(key);
        if (!mass) return std::move(mass.error());
        return std::vector<ExpansionEntry>{{std::string(key), *mass}};
    }
    if (is_element_symbol(key)) return expand_element(key);

    auto groups = parse_formula(key);
    if (!groups) return std::move(groups.error());
    std::vector<ExpansionEntry> out;
    for (const auto& group : *groups) {
        const auto* isotopes = natural_isotopes_view(group.symbol);
        if (isotopes == nullptr) return CalcError::unknown_element(group.symbol);
        if (auto s = append_element(group.count, *isotopes, out); !s) return std::move(s.error());
    }
    return out;
}

Result<NuclideFractions> nuclide_mass_fractions(const Composition& composition, std::string_view fraction) {
    for (const auto& [key, f] : composition) {
        if (!(f > 0.0)) return CalcError::invalid_composition();
    }
    const bool by_mass = fraction == "mass";
    if (!by_mass && fraction != "atom") return CalcError::invalid_composition();

    NuclideFractions values;
    for (const auto& [key, f] : composition) {
        auto expansion = expand_composition_key(key);
        if (!expansion) return std::move(expansion.error());
        double total = 0.0;
        for (const auto& entry : *expansion) total += entry.weight;
        if (!(total > 0.0) || !std::isfinite(total)) return CalcError::invalid_composition();
        for (auto& entry : *expansion) {
            const double share = (f * entry.weight) / total;
            values.emplace_back(std::move(entry.nuclide), by_mass ? share : share * total);
        }
    }

    double sum = 0.0;
    for (const auto& v : values) sum += v.second;
    if (!by_mass && (values.empty() || sum <= 0.0)) return CalcError::invalid_composition();
    if (!std::isfinite(sum)) return CalcError::invalid_composition();
    for (auto& v : values) v.second /= sum;

    // Equal names are merged in list order: a stable sort keeps that order among them.
    std::stable_sort(values.begin(), values.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    NuclideFractions merged;
    merged.reserve(values.size());
    for (auto& v : values) {
        if (!merged.empty() && merged.back().first == v.first) {
            merged.back().second += v.second;
        } else {
            merged.push_back(std::move(v));
        }
    }
    return merged;
}

Material::Material(Composition composition, std::string fraction, double density)
    : data_(std::make_shared<const Data>(std::move(composition), std::move(fraction), density)) {}

const Material::Resolution& Material::resolution() const {
    std::call_once(data_->once, [this] {
        auto fractions = nuclide_mass_fractions(data_->composition, data_->fraction);
        auto resolution = std::make_unique<Resolution>(Resolution{std::move(fractions), {}});
        if (resolution->fractions) {
            const NuclideFractions& list = *resolution->fractions;
            resolution->nuclides.reserve(list.size());
            for (const auto& [name, w] : list) {
                EngineNuclide n;
                n.name = name;
                n.mass_fraction = w;
                if (auto mass = nuclide_mass(name)) {
                    n.mass = *mass;
                    n.mass_known = true;
                }
                n.neutron = find_neutron_record(name);
                n.photon = find_photon_record(element_of_nuclide(name));
                resolution->nuclides.push_back(n);
            }
        }
        data_->resolution = std::move(resolution);
    });
    return *data_->resolution;
}

const Result<NuclideFractions>& Material::resolved() const { return resolution().fractions; }

const std::vector<EngineNuclide>* Material::engine_nuclides() const {
    const Resolution& r = resolution();
    return r.fractions ? &r.nuclides : nullptr;
}

namespace {

std::size_t memo_hash(Particle particle, std::uint64_t energy_bits) {
    // Fibonacci hashing: the high bits of the product depend on every bit of the energy, also
    // for round energies whose low mantissa bits are all zero.
    const std::uint64_t h =
        (energy_bits ^ (particle == Particle::Photon ? 0x5bd1e995ull : 0ull)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32);
}

}  // namespace

std::optional<double> Material::remembered_cross_section(Particle particle, double energy_ev) const {
    const auto bits = std::bit_cast<std::uint64_t>(energy_ev);
    std::lock_guard<std::mutex> lock(data_->memo_mutex);
    const std::vector<MemoSlot>& memo = data_->memo;
    if (memo.empty()) return std::nullopt;
    const std::size_t mask = memo.size() - 1;
    for (std::size_t k = memo_hash(particle, bits) & mask;; k = (k + 1) & mask) {
        const MemoSlot& slot = memo[k];
        if (!slot.used) return std::nullopt;  // the table is never full: a probe always ends
        if (slot.particle == particle && slot.energy_bits == bits) return slot.sigma;
    }
}

void Material::remember_cross_section(Particle particle, double energy_ev, double sigma) const {
    const auto bits = std::bit_cast<std::uint64_t>(energy_ev);
    std::lock_guard<std::mutex> lock(data_->memo_mutex);
    std::vector<MemoSlot>& memo = data_->memo;
    auto place = [](std::vector<MemoSlot>& table, const MemoSlot& entry) {
        const std::size_t mask = table.size() - 1;
        for (std::size_t k = memo_hash(entry.particle, entry.energy_bits) & mask;; k = (k + 1) & mask) {
            MemoSlot& slot = table[k];
            if (!slot.used) {
                slot = entry;
                return true;
            }
            if (slot.particle == entry.particle && slot.energy_bits == entry.energy_bits) {
                slot.sigma = entry.sigma;
                return false;
            }
        }
    };
    // Keep at most 3/4 of the slots in use: double the table, or start afresh at the largest size.
    if (memo.empty()) {
        memo.assign(kMemoMinSlots, MemoSlot{});
    } else if (4 * (data_->memo_used + 1) > 3 * memo.size()) {
        if (memo.size() < kMemoMaxSlots) {
            std::vector<MemoSlot> larger(2 * memo.size());
            for (const MemoSlot& slot : memo) {
                if (slot.used) place(larger, slot);
            }
            memo.swap(larger);
        } else {
            std::fill(memo.begin(), memo.end(), MemoSlot{});
            data_->memo_used = 0;
        }
    }
    if (place(memo, MemoSlot{true, particle, bits, sigma})) ++data_->memo_used;
}

Status validate_material(const Composition& composition, double density) {
    if (!(density > 0.0)) return CalcError::invalid_density(density);
    if (composition.empty()) return CalcError::invalid_composition();
    for (const auto& [key, f] : composition) {
        if (!(f > 0.0)) return CalcError::invalid_composition();
    }
    return Ok{};
}

namespace {

Status check_mix_fractions(double frac_a, double frac_b) {
    if (!std::isfinite(frac_a) || !std::isfinite(frac_b) || frac_a < 0.0 || frac_b < 0.0 || !(frac_a + frac_b > 0.0)) {
        return CalcError::invalid_composition();
    }
    return Ok{};
}

// The checks both mixes make, in order: the fractions, then each side's resolution.
Status check_mix(const Material& a, double frac_a, const Material& b, double frac_b) {
    if (auto s = check_mix_fractions(frac_a, frac_b); !s) return s;
    if (const auto& fa = a.resolved(); !fa) return fa.error();
    if (const auto& fb = b.resolved(); !fb) return fb.error();
    return Ok{};
}

// Adds scale_a x w of a's nuclides, then scale_b x w of b's, to an initially empty map (both lists
// are sorted and unique, so a merge walk is that map); entries that end at 0 are left out.
Composition combine(const NuclideFractions& a, double scale_a, const NuclideFractions& b, double scale_b) {
    Composition out;
    out.reserve(a.size() + b.size());
    auto push = [&out](const std::string& name, double value) {
        if (value != 0.0) out.emplace_back(name, value);
    };
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i].first < b[j].first)) {
            push(a[i].first, a[i].second * scale_a);
            ++i;
        } else if (i == a.size() || b[j].first < a[i].first) {
            push(b[j].first, b[j].second * scale_b);
            ++j;
        } else {
            push(a[i].first, a[i].second * scale_a + b[j].second * scale_b);
            ++i;
            ++j;
        }
    }
    return out;
}

// The mixture of two checked materials with mass fractions x_a and x_b, of `density` g/cm3.
Material mass_weighted(const Material& a, double x_a, const Material& b, double x_b, double density) {
    return Material(combine(*a.resolved(), x_a, *b.resolved(), x_b), "mass", density);
}

}  // namespace

Result<Material> volume_mix(const Material& a, double frac_a, const Material& b, double frac_b) {
    if (auto checked = check_mix(a, frac_a, b, frac_b); !checked) return std::move(checked.error());
    const double s = frac_a + frac_b;
    const double m_a = frac_a / s * a.density();
    const double m_b = frac_b / s * b.density();
    return mass_weighted(a, m_a / (m_a + m_b), b, m_b / (m_a + m_b), m_a + m_b);
}

Result<Material> mass_mix(const Material& a, double frac_a, const Material& b, double frac_b) {
    if (auto checked = check_mix(a, frac_a, b, frac_b); !checked) return std::move(checked.error());
    const double s = frac_a + frac_b;
    const double w_a = frac_a / s;
    const double w_b = frac_b / s;
    return mass_weighted(a, w_a, b, w_b, 1.0 / (w_a / a.density() + w_b / b.density()));
}

}  // namespace corvane
