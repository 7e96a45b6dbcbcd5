#!/usr/bin/env python3
"""Every number of a fixed set of calculations, to show that a change of the code left them as
they were: the coupled (removal-diffusion) dose, the secondary photon dose, weight-window plans
of every importance model, radial grids and importance estimates, extended-source doses, the
dose scan and the point-kernel doses.

    python .ci/results_snapshot.py save FILE      writes the numbers (JSON, exact: float.hex)
    python .ci/results_snapshot.py compare FILE   recomputes them and prints, per family of cases,
                                                  the largest relative difference (0 when every
                                                  number is bit for bit the same) and the cases
                                                  whose outcome changed; exit 1 on any difference

Run it with the module under test installed; take the snapshot before the change.
"""

from __future__ import annotations

import json
import math
import sys
import warnings

import corvane_core as cc

WATER = cc.Material.named("Water, Liquid")
CONCRETE = cc.Material.named("Concrete, Ordinary (NBS 04)")
IRON = cc.Material.named("Iron")
POLY = cc.Material.named("Polyethylene, Non-borated")
BORATED = cc.Material.named("Polyethylene, Borated")
LEAD = cc.Material.named("Lead")

STACKS = {
    "water50": [cc.Layer(50.0, WATER)],
    "concrete100": [cc.Layer(100.0, CONCRETE)],
    "iron10": [cc.Layer(10.0, IRON)],
    "iron30_void": [cc.Layer(20.0), cc.Layer(30.0, IRON)],
    "poly50": [cc.Layer(50.0, POLY)],
    "poly_borated_lead": [cc.Layer(30.0, POLY), cc.Layer(5.0, BORATED), cc.Layer(5.0, LEAD)],
    "void_water_iron": [cc.Layer(5.0), cc.Layer(20.0, WATER), cc.Layer(3.0), cc.Layer(8.0, IRON)],
    "thin_water": [cc.Layer(0.5, WATER)],
    "concrete_water_iron": [cc.Layer(40.0, CONCRETE), cc.Layer(30.0, WATER), cc.Layer(5.0, IRON)],
}
WATT = [(e * 1e6, math.sqrt(e) * math.exp(-e / 1.0)) for e in (0.25, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0)]
NEUTRON_ENERGIES = {"0.1MeV": 1e5, "2MeV": 2e6, "6.5MeV": 6.5e6, "14MeV": 1.4e7, "watt": WATT}
PHOTON_ENERGIES = {"0.662MeV": 6.62e5, "1.25MeV": 1.25e6, "spectrum": [(1.173e6, 1.0), (1.332e6, 1.0), (3e5, 0.4)]}


def outcome(call):
    """The value of a call, or the error it raised (type and message), warnings ignored."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return call()
        except Exception as e:  # noqa: BLE001 - the error is part of the outcome
            return {"error": f"{type(e).__name__}: {e}"}


def flat(value):
    """Numbers as exact hex strings, structures kept."""
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return value
    if isinstance(value, float):
        return float.hex(value)
    if isinstance(value, int):
        return value
    if isinstance(value, dict):
        return {str(k): flat(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)) or hasattr(value, "__iter__"):
        return [flat(v) for v in value]
    raise TypeError(type(value))


def attributes(obj, names):
    return {n: getattr(obj, n) for n in names}


def plan_attributes(plan):
    return None if plan is None else attributes(plan, PLAN)


COUPLED = ("neutron_dose", "photon_dose", "capture_photon_dose", "inelastic_photon_dose", "total_dose",
           "total_distance_cm", "photon_paths_beyond_buildup_range", "nuclides_without_photons")
SECONDARY = ("neutron_dose", "secondary_photon_dose", "total_dose", "total_distance_cm")
PLAN = ("r_grid", "energy_bounds", "lower_bounds", "tau_total")
DETECTOR = ("dose", "flux", "uncollided_flux", "buildup_factor", "line_doses", "line_fluxes", "paths", "order")
CALC = ("flux", "dose", "optical_thickness", "transmission_fraction", "buildup_factor")


def cases():
    out = {}
    for stack_name, layers in STACKS.items():
        for e_name, energy in NEUTRON_ENERGIES.items():
            source = cc.Source("neutron", energy)
            for geometry in ("AP", "ISO", "H*(10)"):
                for buildup in ("standard", None):
                    key = f"coupled/{stack_name}/{e_name}/{geometry}/{buildup}"
                    out[key] = lambda l=layers, s=source, g=geometry, b=buildup: attributes(
                        cc.calculate_coupled_dose(l, s, g, b), COUPLED)
            for geometry in ("AP", "ROT"):
                for nb in (None, cc.BuildupModel.constant(2.0)):
                    key = f"secondary/{stack_name}/{e_name}/{geometry}/{nb is not None}"
                    out[key] = lambda l=layers, s=source, g=geometry, b=nb: attributes(
                        cc.calculate_secondary_photon_dose(l, s, g, b), SECONDARY)
            for q_name, quantity in (("flux", cc.Quantity.flux()), ("dose", cc.Quantity.dose("AP")),
                                     ("secondary", cc.Quantity.secondary_photon_dose("AP"))):
                out[f"grid/{stack_name}/{e_name}/{q_name}"] = lambda l=layers, s=source, q=quantity: (
                    cc.build_radial_grid(l, s, q, 0.5, 0.2))
                out[f"importance/{stack_name}/{e_name}/{q_name}"] = lambda l=layers, s=source, q=quantity: [
                    cc.importance_at(l, s, q, r) for r in (0.3, 4.0, 17.0, 33.0)]
                for model in ("uncollided", "buildup", "coupled"):
                    for target in ("neutron", "photon"):
                        key = f"plan/{stack_name}/{e_name}/{q_name}/{model}/{target}"
                        out[key] = lambda l=layers, s=source, q=quantity, m=model, t=target: plan_attributes(
                            cc.build_weight_windows_maybe(l, s, q, t, 1.0, 0.5, m))
        for e_name, energy in PHOTON_ENERGIES.items():
            source = cc.Source("photon", energy)
            out[f"photon_dose/{stack_name}/{e_name}"] = lambda l=layers, s=source: attributes(
                cc.calculate_dose(l, s, "AP"), CALC)
            for model in ("uncollided", "buildup"):
                key = f"plan/{stack_name}/{e_name}/photon-dose/{model}"
                out[key] = lambda l=layers, s=source, m=model: plan_attributes(
                    cc.build_weight_windows_maybe(l, s, cc.Quantity.dose("AP"), "photon", 0.5, 0.2, m))
            out[f"scan/{stack_name}/{e_name}"] = lambda l=layers, s=source: [
                list(part) for part in cc.scan_dose(l, s, "AP", [1.0, 5.0, 20.0])]
    for geometry in ("AP", "ap", "Iso", "H*(10)", "h*(10)", "air-kerma", "Air-Kerma", "exposure", "bogus", ""):
        out[f"geometry/{geometry}"] = lambda g=geometry: attributes(
            cc.calculate_dose([cc.Layer(10.0, WATER)], cc.Source("photon", 1e6), g), CALC)
        out[f"geometry-neutron/{geometry}"] = lambda g=geometry: attributes(
            cc.calculate_dose([cc.Layer(10.0, WATER)], cc.Source("neutron", 1e6), g), CALC)
    lines = [(6.62e5, 0.85), (1.25e6, 1.0)]
    slab = [cc.Shield.slab(CONCRETE, 10.0, 40.0)]
    sources = {
        "line": cc.ExtendedSource.line((0, -50, 0), (0, 50, 0), lines, strength=1.0),
        "disk": cc.ExtendedSource.disk((0, 0, 0), (1, 0, 0), 30.0, lines, strength=1.0),
        "cylinder": cc.ExtendedSource.cylinder((-20, 0, 0), (0, 0, 0), 15.0, lines, strength=1.0, material=WATER),
        "sphere": cc.ExtendedSource.sphere((0, 0, 0), 8.0, lines, strength=1.0, material=IRON),
    }
    for name, source in sources.items():
        for buildup in ("standard", None):
            out[f"extended/{name}/{buildup}"] = lambda s=source, b=buildup: [
                attributes(d, DETECTOR)
                for d in cc.calculate_extended_dose(slab, s, [(60, 0, 0), (45, 20, 5)], "AP", b)
            ]
    return out


def compute():
    return {key: flat(outcome(call)) for key, call in cases().items()}


def leaves(value, path=""):
    if isinstance(value, dict):
        for k, v in sorted(value.items()):
            yield from leaves(v, f"{path}/{k}")
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from leaves(v, f"{path}[{i}]")
    else:
        yield path, value


def compare(before, after):
    worst: dict[str, float] = {}
    counts: dict[str, int] = {}
    changed = []
    for key in sorted(set(before) | set(after)):
        family = key.split("/", 1)[0]
        counts[family] = counts.get(family, 0) + 1
        worst.setdefault(family, 0.0)
        a, b = before.get(key), after.get(key)
        la, lb = list(leaves(a)), list(leaves(b))
        if [p for p, _ in la] != [p for p, _ in lb]:
            changed.append(f"{key}: {a!r} -> {b!r}")
            worst[family] = math.inf
            continue
        for (path, x), (_, y) in zip(la, lb, strict=True):
            if x == y:
                continue
            hexes = isinstance(x, str) and isinstance(y, str) and all(v.startswith(("0x", "-0x")) for v in (x, y))
            if hexes:
                # Any other bit pattern is a change (a zero of the other sign too, at difference 0).
                fx, fy = float.fromhex(x), float.fromhex(y)
                diff = abs(fx - fy) / max(abs(fx), abs(fy)) if fx != fy else 0.0
                worst[family] = max(worst[family], diff)
                changed.append(f"{key}{path}: {fx!r} -> {fy!r} (relative {diff:.3g})")
            else:
                changed.append(f"{key}{path}: {x!r} -> {y!r}")
                worst[family] = math.inf
    return worst, counts, changed


def main(argv):
    if len(argv) != 3 or argv[1] not in ("save", "compare"):
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "save":
        with open(argv[2], "w", encoding="utf-8") as f:
            json.dump(compute(), f, indent=0, sort_keys=True)
        return 0
    with open(argv[2], encoding="utf-8") as f:
        before = json.load(f)
    worst, counts, changed = compare(before, compute())
    print(f"{'family':<18} {'cases':>6}  max relative difference")
    for family in sorted(worst):
        print(f"{family:<18} {counts[family]:>6}  {worst[family]:.3g}")
    for line in changed[:50]:
        print("changed: " + line)
    print(f"{sum(counts.values())} cases, {len(changed)} numbers or outcomes changed")
    return 1 if changed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
