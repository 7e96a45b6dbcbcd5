"""Monte Carlo tallies of a shield run as corvane_core.BuildupResult objects.

Pure functions on plain numbers (no OpenMC), so that the key scheme and the point-kernel side
can be checked without running a transport code.
"""

from math import sqrt

import corvane_core as cc


def quantity_keys(source_particle, particle, geometries):
    """The module's quantity keys of the tallies of `particle` for a `source_particle` source:
    {"flux": "flux-photon", "AP": "dose-AP-photon", ...}. Photons of a neutron source are the
    coupled photons: only their doses have keys ("dose-AP-coupled-photon")."""
    if particle == source_particle:
        keys = {"flux": f"flux-{particle}"}
        keys.update({g: f"dose-{g}-{particle}" for g in geometries})
        return keys
    return {g: f"dose-{g}-coupled-photon" for g in geometries}


def point_kernel_values(layers, source, geometries):
    """Uncollided point-kernel flux and doses of the source particle at the outer surface, keyed
    like the tallies, and the optical thickness."""
    flux = cc.calculate_flux(layers, source)
    values = {f"flux-{source.particle}": flux.flux}
    for g in geometries:
        values[f"dose-{g}-{source.particle}"] = cc.calculate_dose(layers, source, g).dose
    return values, flux.optical_thickness


def make_result(mc, mc_std_dev, pk, optical_thickness, coupled=False):
    """A BuildupResult with mc, mc_std_dev, the pk values of the keys in `mc` and buildup =
    mc / pk. With `coupled` (a neutron source), the neutron + coupled-photon totals are added
    by synthesize_dose_totals (both relative to the neutron point kernel)."""
    result = cc.BuildupResult()
    result.mc = dict(mc)
    result.mc_std_dev = dict(mc_std_dev)
    result.pk = {k: pk[k] for k in mc if k in pk}
    result.buildup = {k: mc[k] / pk[k] for k in result.pk if pk[k] > 0.0}
    result.optical_thickness = optical_thickness
    if coupled:
        result.synthesize_dose_totals()
    return result


def relative_std_dev(result, key):
    """mc_std_dev / mc of one quantity (inf for a zero tally)."""
    mc = result.mc[key]
    return result.mc_std_dev[key] / mc if mc else float("inf")


def ratio_with_sigma(numerator, numerator_std, denominator):
    """numerator / denominator and its standard deviation from the numerator's."""
    return numerator / denominator, numerator_std / abs(denominator)


def sum_in_quadrature(*values):
    return sqrt(sum(v * v for v in values))
