"""A tiny photon problem through OpenMC and the bridge, read back by BuildupFit (seconds).

Skipped when OpenMC is not importable or no OpenMC data are given ($OPENMC_CROSS_SECTIONS: a
cross_sections.xml or a folder with photon/ and neutron/ HDF5 files)."""

import math
import os

import pytest

import corvane_core as cc

openmc = pytest.importorskip("openmc")
import corvane  # noqa: E402

pytestmark = pytest.mark.skipif(not os.environ.get("OPENMC_CROSS_SECTIONS"),
                                reason="OPENMC_CROSS_SECTIONS not set")

THICKNESSES_CM = (1.0, 3.0)


@pytest.fixture(scope="module")
def iron_runs(tmp_path_factory):
    """1 MeV photons through 1 and 3 cm of iron (about 0.6 and 1.8 mean free paths)."""
    iron = cc.Material({"Fe": 1.0}, 7.874)
    source = cc.Source("photon", 1e6)
    return [corvane.simulate([cc.Layer(t, iron)], source, geometries=["AP"], particles=2000,
                             batches=5, seed=7, workdir=tmp_path_factory.mktemp(f"fe{t:g}"),
                             progress=False)
            for t in THICKNESSES_CM]


def test_uncollided_tally_is_the_point_kernel(iron_runs):
    # The uncollided flux of a point source is exp(-mu t) / (4 pi R^2) exactly; the module's mu
    # comes from the same photo-atomic evaluation (ENDF/B-VIII) as OpenMC's, so the ratio is 1
    # within the Monte Carlo uncertainty (4 sigma here to keep the test quiet).
    for run in iron_runs:
        u = run.uncollided
        for key in ("flux-photon", "dose-AP-photon"):
            sigma = u.mc_std_dev[key] / u.pk[key]
            assert 0.0 < sigma < 0.05
            assert abs(u.buildup[key] - 1.0) < 4.0 * sigma


def test_buildup_grows_with_thickness_and_is_fitted(iron_runs, tmp_path):
    totals = [run.total for run in iron_runs]
    # Point-isotropic build-up of 1 MeV photons in iron stays below 3 up to 2 mean free paths
    # (Goldstein and Wilkins, NYO-3075 (1954): exposure build-up 1.87 at 1 mfp, 2.89 at 2 mfp).
    assert 1.0 < totals[0].buildup["dose-AP-photon"] < totals[1].buildup["dose-AP-photon"] < 3.5
    assert totals[0].source_strength == 1.0
    assert math.isclose(totals[1].optical_thickness,
                        cc.calculate_flux([cc.Layer(3.0, cc.Material({"Fe": 1.0}, 7.874))],
                                          cc.Source("photon", 1e6)).optical_thickness)
    cc.BuildupResult.save(totals, tmp_path / "iron.json")
    fit = cc.BuildupFit([{"iron_cm": t} for t in THICKNESSES_CM],
                        cc.BuildupResult.load(tmp_path / "iron.json"))
    assert fit.available_quantities == ["dose-AP-photon", "flux-photon"]
    b = fit.interpolate("dose-AP-photon", iron_cm=2.0).value
    assert totals[0].buildup["dose-AP-photon"] < b < totals[1].buildup["dose-AP-photon"]
    assert iron_runs[0].batches_done == 5 and iron_runs[0].openmc_version == openmc.__version__


def test_photon_only_run_gets_stand_ins_and_neutron_run_refuses_them(tmp_path):
    data = os.environ["OPENMC_CROSS_SECTIONS"]
    if not os.path.isdir(data):
        pytest.skip("stand-ins are made from a data folder, not from a cross_sections.xml")
    # Natural oxygen has O18, for which the data folder has no neutron file: a photon-only run
    # with water gets a stand-in for it, a neutron run is refused.
    written = corvane.write_cross_sections(["H1", "O16", "O18"], ["H", "O"], data,
                                           tmp_path / "cross_sections.xml",
                                           transport_neutrons=False)
    assert written["stand_ins"] == ["O18"]
    stand_in = openmc.data.IncidentNeutron.from_hdf5(tmp_path / "stand_ins" / "O18.h5")
    assert (stand_in.name, stand_in.atomic_number, stand_in.mass_number) == ("O18", 8, 18)
    with pytest.raises(corvane.DataMissingError, match="O18"):
        corvane.write_cross_sections(["H1", "O18"], ["H", "O"], data, tmp_path / "n.xml",
                                     transport_neutrons=True)
