// The core's one error type and the expected-like result that carries it.
// The core never throws, prints or logs: every failure travels back as a CalcError value.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

struct CalcError {
    enum class Kind {
        InvalidThickness,
        InvalidSourceStrength,
        InvalidEnergy,
        InvalidDensity,
        UnknownNuclide,
        UnknownElement,
        EnergyOutOfRange,
        InvalidComposition,
        UnknownDoseGeometry,
        FormulaParse,
        DataLoading,
        // A spectrum weight that is negative or not finite (value: the weight; low: its energy).
        InvalidSpectrumWeight,
        // GP photon build-up (photon_buildup.hpp): outside what the tables cover.
        BuildupParticle,
        BuildupEnergyRange,
        BuildupDepthRange,
        UnknownBuildupMedium,
        // Shields and extended sources (geometry.hpp, extended_source.hpp): a shape that
        // encloses nothing or a quadrature that cannot integrate.
        InvalidShape,
        // A response defined for one particle only (air kerma, exposure: photons), asked of another.
        ResponseParticle,
        // A shield a model cannot follow to a finite answer (the removal-diffusion mesh of layers
        // far thinner or more dilute than any shield): `name` says which and why.
        ModelLimit,
        // Not data errors: an operation stopped on the caller's request (StopToken), and a size
        // that only a mistaken argument can produce, refused before anything is allocated.
        Interrupted,
        SizeLimit,
        // A broken internal invariant (a fault of the module, not of the input or the data).
        Internal,
    };

    Kind kind;
    double value = 0.0;    // thickness, strength, energy or density; the energy of EnergyOutOfRange
    double low = 0.0;      // EnergyOutOfRange only
    double high = 0.0;     // EnergyOutOfRange only
    std::string name;      // nuclide, symbol, geometry, table label, parser detail, particle or medium
    std::string expected;  // UnknownBuildupMedium: the names it accepts; ResponseParticle: the particle

    static CalcError invalid_thickness(double t) { return {Kind::InvalidThickness, t}; }
    static CalcError invalid_source_strength(double s) { return {Kind::InvalidSourceStrength, s}; }
    static CalcError invalid_energy(double e) { return {Kind::InvalidEnergy, e}; }
    static CalcError invalid_density(double d) { return {Kind::InvalidDensity, d}; }
    static CalcError unknown_nuclide(std::string n) { return {Kind::UnknownNuclide, 0, 0, 0, std::move(n)}; }
    static CalcError unknown_element(std::string s) { return {Kind::UnknownElement, 0, 0, 0, std::move(s)}; }
    static CalcError energy_out_of_range(std::string n, double e, double lo, double hi) {
        return {Kind::EnergyOutOfRange, e, lo, hi, std::move(n)};
    }
    static CalcError invalid_composition() { return {Kind::InvalidComposition}; }
    static CalcError unknown_dose_geometry(std::string g) { return {Kind::UnknownDoseGeometry, 0, 0, 0, std::move(g)}; }
    static CalcError formula_parse(std::string detail) { return {Kind::FormulaParse, 0, 0, 0, std::move(detail)}; }
    static CalcError data_loading(std::string detail) { return {Kind::DataLoading, 0, 0, 0, std::move(detail)}; }
    static CalcError invalid_spectrum_weight(double weight, double energy) {
        return {Kind::InvalidSpectrumWeight, weight, energy};
    }
    static CalcError buildup_particle(std::string particle) {
        return {Kind::BuildupParticle, 0, 0, 0, std::move(particle)};
    }
    static CalcError buildup_energy_range(double e, double lo, double hi) {
        return {Kind::BuildupEnergyRange, e, lo, hi};
    }
    static CalcError buildup_depth_range(double mfp, double hi) { return {Kind::BuildupDepthRange, mfp, 0, hi}; }
    static CalcError unknown_buildup_medium(std::string name, std::string expected) {
        return {Kind::UnknownBuildupMedium, 0, 0, 0, std::move(name), std::move(expected)};
    }

    static CalcError invalid_shape(std::string detail) { return {Kind::InvalidShape, 0, 0, 0, std::move(detail)}; }
    static CalcError response_particle(std::string response, std::string particle) {
        return {Kind::ResponseParticle, 0, 0, 0, std::move(response), std::move(particle)};
    }
    static CalcError model_limit(std::string detail) { return {Kind::ModelLimit, 0, 0, 0, std::move(detail)}; }
    static CalcError interrupted() { return {Kind::Interrupted}; }
    // `detail` says what is too large, with the requested size and the limit.
    static CalcError size_limit(std::string detail) { return {Kind::SizeLimit, 0, 0, 0, std::move(detail)}; }
    static CalcError internal(std::string detail) { return {Kind::Internal, 0, 0, 0, std::move(detail)}; }

    // The display text, the only rendering of the error.
    std::string text() const;
};

// A value or an error: a CalcError, or another error type (the fits' plain message). Small on
// purpose: ok(), operator*, operator->, error().
template <class T, class E = CalcError>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) requires(!std::is_same_v<T, E>) : v_(std::in_place_index<1>, std::move(error)) {}
    // The error, also where the value and the error have one type.
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& operator*() { return std::get<0>(v_); }
    const T& operator*() const { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    E& error() { return std::get<1>(v_); }
    const E& error() const { return std::get<1>(v_); }
    // The error where it is a plain message.
    const E& message() const requires std::is_same_v<E, std::string> { return error(); }

private:
    template <std::size_t I, class U>
    Result(std::in_place_index_t<I> tag, U&& u) : v_(tag, std::forward<U>(u)) {}
    std::variant<T, E> v_;
};

struct Ok {};
// Success without a value.
using Status = Result<Ok>;

}  // namespace corvane
