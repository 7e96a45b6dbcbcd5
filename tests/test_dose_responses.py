"""The responses beside the ICRP 116 geometries: "H*(10)" (ambient dose equivalent), "air-kerma"
and "exposure". Hand checks in void at tabulated energies, every dose-producing entry point taking
the three names, the photon-only rule, and the dose-rate units."""
import math

import pytest

import corvane_core as cc

WATER = cc.Material({"H2O": 1.0}, 1.0)
RESPONSES = ("H*(10)", "air-kerma", "exposure")

# Hand values per unit fluence at tabulated energies.
# ICRP 74 (1996) Table A.21 (photons) and Table A.42 (neutrons), H*(10) in pSv cm^2.
# Air kerma: E[J] x (mu_en/rho)_air x 1000 g/kg, with mu_en/rho of dry air from NIST SRD 126
# ("Air, Dry (near sea level)"): 0.02325 cm^2/g at 100 keV, 0.02789 at 1 MeV, 0.01647 at 6 MeV.
# Exposure: air kerma / (W/e x 2.58e-4 C/kg per R), W/e = 33.97 J/C.
J_PER_MEV = 1.602176634e-13
GY_PER_R = 33.97 * 2.58e-4


def kerma_pgy_cm2(mev, mu_en_rho):
    return mev * J_PER_MEV * mu_en_rho * 1e3 * 1e12


HAND = [
    # response, particle, energy eV, coefficient (p-unit cm^2), relative tolerance
    ("H*(10)", "photon", 1e6, 5.2, 1e-12),
    ("H*(10)", "photon", 6e5, 3.44, 1e-12),
    ("H*(10)", "photon", 6e6, 17.6, 1e-12),
    ("H*(10)", "neutron", 0.0253, 10.6, 1e-12),
    ("H*(10)", "neutron", 1e6, 416.0, 1e-12),
    ("H*(10)", "neutron", 1.4e7, 520.0, 1e-12),
    ("air-kerma", "photon", 1e5, kerma_pgy_cm2(0.1, 0.02325), 5e-4),
    ("air-kerma", "photon", 1e6, kerma_pgy_cm2(1.0, 0.02789), 5e-4),
    ("air-kerma", "photon", 6e6, kerma_pgy_cm2(6.0, 0.01647), 5e-4),
    ("exposure", "photon", 1e6, kerma_pgy_cm2(1.0, 0.02789) / GY_PER_R, 5e-4),
    ("exposure", "photon", 6e6, kerma_pgy_cm2(6.0, 0.01647) / GY_PER_R, 5e-4),
]


@pytest.mark.parametrize("response, particle, energy, coefficient, tolerance", HAND)
def test_dose_in_void_is_the_tabulated_coefficient_times_the_flux(response, particle, energy, coefficient,
                                                                   tolerance):
    # 1 m of void: flux = 1 / (4 pi 100^2) per source particle, dose = h x flux x 1e-12.
    r = cc.calculate_dose([cc.Layer(100.0)], cc.Source(particle, energy), response)
    assert r.dose == pytest.approx(coefficient / (4 * math.pi * 1e4) * 1e-12, rel=tolerance)


# Between tabulated energies the coefficient is the log-log interpolation of its neighbours
# (h = h0 (h1 / h0)^(ln(E / E0) / ln(E1 / E0))), which follows the power-law shape of the ICRP 116
# curves; linear interpolation would be off by 0.3 to 14 % at these points. ICRP 116 tables A.1 (photons) and
# A.5 (neutrons), pSv cm^2.
BETWEEN = [
    # particle, geometry, energy eV, (E0 MeV, h0), (E1 MeV, h1)
    ("photon", "PA", 25e3, (0.02, 0.0261), (0.03, 0.0946)),
    ("photon", "AP", 12e3, (0.01, 0.0685), (0.015, 0.156)),
    ("photon", "ISO", 2.5e5, (0.2, 0.589), (0.3, 0.932)),
    ("neutron", "AP", 4e4, (0.03, 15.7), (0.05, 23.0)),
    ("neutron", "LLAT", 1.5e4, (0.01, 3.13), (0.02, 4.21)),
]


@pytest.mark.parametrize("particle, geometry, energy, low, high", BETWEEN)
def test_coefficients_between_tabulated_energies_are_log_log(particle, geometry, energy, low, high):
    (e0, h0), (e1, h1) = low, high
    h = h0 * (h1 / h0) ** (math.log(energy / 1e6 / e0) / math.log(e1 / e0))
    r = cc.calculate_dose([cc.Layer(100.0)], cc.Source(particle, energy), geometry)
    assert r.dose == pytest.approx(h / (4 * math.pi * 1e4) * 1e-12, rel=1e-9)


def test_one_roentgen_is_8_76_mGy_of_air_kerma():
    source, void = cc.Source("photon", 1.25e6), [cc.Layer(50.0)]
    kerma = cc.calculate_dose(void, source, "air-kerma").dose
    exposure = cc.calculate_dose(void, source, "exposure").dose
    assert kerma / exposure == pytest.approx(8.764e-3, rel=1e-4)


def test_the_table_is_what_the_calculations_interpolate():
    energies, values = cc.dose_response_table("air-kerma", "photon")
    assert (energies[0], energies[-1]) == (1e3, 2e7)
    # The argon K edge (3.2029 keV) is a step: two entries at one energy.
    edge = [i for i in range(len(energies) - 1) if energies[i] == energies[i + 1]]
    assert len(edge) == 1 and energies[edge[0]] == pytest.approx(3202.9) and values[edge[0] + 1] > values[edge[0]]
    n_energies, n_values = cc.dose_response_table("H*(10)", "neutron")
    assert (len(n_energies), n_values[n_energies.index(1e6)]) == (47, 416.0)
    assert cc.dose_response_table("AP", "photon")[0][0] > 0


# --- every dose-producing entry point takes the three names ------------------------------------

LAYERS = [cc.Layer(10.0, WATER)]
PHOTONS = cc.Source("photon", 1e6)
NEUTRONS = cc.Source("neutron", 1e6)


def _extended(name):
    return cc.calculate_extended_dose([cc.Shield.slab(WATER, 10, 20)], cc.ExtendedSource.point((0, 0, 0), 1e6),
                                      [(50, 0, 0)], geometry=name)[0].dose


# name -> (call with a response name giving a float, source particle it runs)
ENTRY_POINTS = {
    "calculate_dose": (lambda g: cc.calculate_dose(LAYERS, PHOTONS, g).dose, "photon"),
    "calculate_photon_dose_rate": (lambda g: cc.calculate_photon_dose_rate(LAYERS, 1e6, g).dose, "photon"),
    "calculate_neutron_dose_rate": (lambda g: cc.calculate_neutron_dose_rate(LAYERS, 1e6, g).dose, "neutron"),
    "scan_dose": (lambda g: cc.scan_dose(LAYERS, PHOTONS, g, [5.0, 10.0])[1][1], "photon"),
    "calculate_extended_dose": (_extended, "photon"),
    "calculate_coupled_dose": (lambda g: cc.calculate_coupled_dose(LAYERS, NEUTRONS, g).total_dose, "neutron"),
    "calculate_secondary_photon_dose": (
        lambda g: cc.calculate_secondary_photon_dose(LAYERS, NEUTRONS, g).total_dose, "neutron"),
    "importance_at": (lambda g: cc.importance_at(LAYERS, PHOTONS, cc.Quantity.dose(g), 5.0), "photon"),
    "build_radial_grid": (lambda g: cc.build_radial_grid(LAYERS, PHOTONS, cc.Quantity.dose(g))[-1], "photon"),
    "build_weight_windows_maybe": (
        lambda g: cc.build_weight_windows_maybe([cc.Layer(60.0, WATER)], PHOTONS, cc.Quantity.dose(g),
                                                "photon").tau_total, "photon"),
    "importance_at (neutrons)": (
        lambda g: cc.importance_at(LAYERS, NEUTRONS, cc.Quantity.dose(g), 5.0), "neutron"),
}


@pytest.mark.parametrize("response", RESPONSES)
@pytest.mark.parametrize("entry", list(ENTRY_POINTS))
def test_every_dose_entry_point_takes_the_responses(entry, response):
    call, particle = ENTRY_POINTS[entry]
    if particle == "neutron" and response != "H*(10)":
        with pytest.raises(ValueError, match=rf"response {response} is defined for photons only, not for a neutron"):
            call(response)
        return
    value = call(response)
    assert math.isfinite(value) and value > 0


def test_a_photon_dose_scales_with_the_coefficient_through_each_entry_point():
    # Mono-energetic 1 MeV, no build-up: the dose of a response over that of AP is the ratio of
    # the coefficients, whatever the entry point (ICRP 116 photon AP at 1 MeV: 4.49 pSv cm^2).
    expected = kerma_pgy_cm2(1.0, 0.02789) / GY_PER_R / 4.49
    for entry in ("calculate_dose", "calculate_photon_dose_rate", "scan_dose", "calculate_extended_dose",
                  "importance_at"):
        call, _ = ENTRY_POINTS[entry]
        assert call("exposure") / call("AP") == pytest.approx(expected, rel=2e-3), entry


def test_the_names_are_exact_in_the_calculations_and_case_blind_in_a_quantity():
    with pytest.raises(ValueError, match=r"invalid geometry h\*\(10\)"):
        cc.calculate_dose(LAYERS, PHOTONS, "h*(10)")
    assert cc.importance_at(LAYERS, PHOTONS, cc.Quantity.dose("EXPOSURE"), 5.0) == pytest.approx(
        cc.importance_at(LAYERS, PHOTONS, cc.Quantity.dose("exposure"), 5.0))
    assert repr(cc.Quantity.dose("H*(10)")) == 'Quantity.dose("H*(10)")'
    with pytest.raises(ValueError, match="response air-kerma is defined for photons only"):
        cc.dose_response_table("air-kerma", "neutron")


# --- dose-rate units --------------------------------------------------------------------------------

def exposure_result():
    return cc.calculate_dose([cc.Layer(100.0)], PHOTONS, "exposure").scale(1e10)  # photons/s


@pytest.mark.parametrize("response, unit, per_base_per_s", [
    ("AP", None, 3600.0),
    ("AP", "mSv/h", 3.6e6),
    ("H*(10)", "uSv/h", 3.6e9),
    ("H*(10)", "\u00b5Sv/h", 3.6e9),  # micro sign
    ("H*(10)", "\u03bcSv/h", 3.6e9),  # Greek small mu
    ("H*(10)", "mrem/h", 3.6e8),
    ("H*(10)", "pSv/s", 1e12),
    ("air-kerma", None, 3600.0),
    ("air-kerma", "nGy/s", 1e9),
    ("air-kerma", "mrad/h", 3.6e8),
    ("air-kerma", "mR/h", 3.6e6 / GY_PER_R),
    ("exposure", None, 3600.0),
    ("exposure", "mR/h", 3.6e6),
    ("exposure", "\u03bcR/h", 3.6e9),
    ("exposure", "Gy/s", GY_PER_R),
])
def test_dose_rate_converts_from_the_dose_per_second(response, unit, per_base_per_s):
    r = cc.calculate_dose([cc.Layer(100.0)], PHOTONS, response).scale(1e10)
    assert r.dose_rate(unit) == pytest.approx(r.dose * per_base_per_s, rel=1e-12)
    d = cc.calculate_extended_dose([], cc.ExtendedSource.point((0, 0, 0), 1e6, strength=1e10), [(100, 0, 0)],
                                   geometry=response)[0]
    assert d.dose_rate(unit) == pytest.approx(d.dose * per_base_per_s, rel=1e-12)
    assert d.line_dose_rates(unit) == pytest.approx([d.dose * per_base_per_s], rel=1e-12)


@pytest.mark.parametrize("response, unit, text", [
    ("exposure", "mSv/h", "cannot give a dose in R in mSv/h: Gy, rad and R measure air kerma or exposure"),
    ("air-kerma", "rem/h", "cannot give a dose in Gy in rem/h"),
    ("H*(10)", "mR/h", "cannot give a dose in Sv in mR/h: Sv and rem measure dose equivalent"),
    ("AP", "Gy/h", "cannot give a dose in Sv in Gy/h"),
    ("AP", "Sv/min", "unknown dose-rate unit Sv/min: write [prefix]unit/time"),
    ("AP", "kSv/h", "unknown dose-rate unit kSv/h"),
    ("AP", "msv/h", "unknown dose-rate unit msv/h"),
])
def test_dose_rate_refuses_unknown_units_and_the_other_kind_of_dose(response, unit, text):
    r = cc.calculate_dose([cc.Layer(100.0)], PHOTONS, response)
    with pytest.raises(ValueError) as caught:
        r.dose_rate(unit)
    assert str(caught.value).startswith(text)


def test_dose_rate_of_a_flux_result_is_none_and_the_unit_is_still_checked():
    flux = cc.calculate_flux([cc.Layer(100.0)], PHOTONS)
    assert flux.dose_rate() is None
    with pytest.raises(ValueError, match="unknown dose-rate unit"):
        flux.dose_rate("furlongs")
    with pytest.raises(TypeError):
        flux.dose_rate(3)


# --- the data tool ------------------------------------------------------------------------------------

ROOT = __import__("pathlib").Path(__file__).resolve().parents[1]
RESPONSE_INPUTS = ROOT.parent / "shared" / "data"


@pytest.mark.skipif(not (RESPONSE_INPUTS / "response").is_dir(), reason="../shared/data/response is not here")
def test_the_response_tables_are_reproduced_byte_for_byte(tmp_path):
    import subprocess
    import sys
    subprocess.run([sys.executable, str(ROOT / "data" / "build_responses.py"), "--inputs", str(RESPONSE_INPUTS),
                    "--output", str(tmp_path)], check=True, capture_output=True)
    for name in ("responses.inc", "responses_sha256.csv"):
        assert (tmp_path / name).read_bytes() == (ROOT / "data" / "generated" / name).read_bytes(), name


# --- the OpenMC bridge (no OpenMC needed) ---------------------------------------------------------------

def test_the_bridge_tallies_the_responses_with_the_module_table():
    import corvane
    from corvane import model
    assert corvane.RESPONSES == RESPONSES
    energies, values = model.dose_coefficients(None, "photon", "exposure")
    assert [list(energies), list(values)] == [list(t) for t in cc.dose_response_table("exposure", "photon")]
    pk, _ = corvane.point_kernel_values(LAYERS, PHOTONS, ["AP", "H*(10)", "exposure"])
    assert pk["dose-exposure-photon"] == cc.calculate_dose(LAYERS, PHOTONS, "exposure").dose
    with pytest.raises(ValueError, match="response air-kerma is defined for photons only"):
        model.build_model(LAYERS, NEUTRONS, ["AP", "air-kerma"])
    with pytest.raises(ValueError, match=r"invalid geometry H\*10"):
        model.build_model(LAYERS, PHOTONS, ["H*10"])


def test_neutron_and_coupled_photon_h10_add_up_to_a_total():
    r = cc.BuildupResult()
    r.mc = {"dose-H*(10)-neutron": 3.0, "dose-H*(10)-coupled-photon": 1.0}
    r.mc_std_dev = {"dose-H*(10)-neutron": 0.3, "dose-H*(10)-coupled-photon": 0.4}
    r.pk = {"dose-H*(10)-neutron": 2.0}
    r.synthesize_dose_totals()
    assert r.mc["dose-H*(10)-total"] == 4.0
    assert r.mc_std_dev["dose-H*(10)-total"] == pytest.approx(0.5)
    assert r.buildup["dose-H*(10)-total"] == 2.0
