"""Time of one removal-diffusion coupled dose call against the secondary-gamma model it sits beside.

Run:  python benchmarks/bench_coupled_dose.py

Each row times calculate_coupled_dose and calculate_secondary_photon_dose on the same shield and
2 MeV source, Python call included, and prints their ratio (the target is at most 2). The coupled
call runs the secondary-gamma model itself for its inelastic photons, so the ratio is 1 plus the
removal-diffusion field and the capture photons over the secondary-gamma call. The last column
times the coupled call with the GP photon build-up (BuildupModel.ans643()) over the call without
photon build-up.
"""
import corvane_core as cc
from common import CONCRETE, IRON, POLYETHYLENE, STEEL, WATER, per_call


def main():
    neutron = cc.Source("neutron", 2e6)
    shields = [
        ("concrete 50 + steel 10 + water 20 cm", [cc.Layer(50, CONCRETE), cc.Layer(10, STEEL), cc.Layer(20, WATER)]),
        ("concrete 100 cm", [cc.Layer(100, CONCRETE)]),
        ("iron 30 cm", [cc.Layer(30, IRON)]),
        ("polyethylene 30 cm", [cc.Layer(30, POLYETHYLENE)]),
    ]
    gp = cc.BuildupModel.ans643()
    print("shield, 2 MeV neutrons                     coupled ms   secondary ms   ratio (target <= 2)"
          "   ans643 / none")
    for label, layers in shields:
        coupled = per_call(lambda: cc.calculate_coupled_dose(layers, neutron, "AP", None), seconds=0.3, repeat=5)
        secondary = per_call(lambda: cc.calculate_secondary_photon_dose(layers, neutron, "AP"), seconds=0.3, repeat=5)
        with_gp = per_call(lambda: cc.calculate_coupled_dose(layers, neutron, "AP", gp), seconds=0.3, repeat=5)
        print(f"{label:42s} {coupled * 1e3:10.3f} {secondary * 1e3:14.3f} {coupled / secondary:8.2f}"
              f" {with_gp / coupled:15.2f}")
    # A spectrum source, which the secondary-gamma model does not take: 20 lines from 0.1 to 15 MeV.
    spectrum = cc.Source("neutron", [(1e5 * 150 ** ((k + 0.5) / 20), 1.0) for k in range(20)])
    layers = shields[0][1]
    t = per_call(lambda: cc.calculate_coupled_dose(layers, spectrum, "AP", None))
    print(f"{'20-line spectrum, ' + shields[0][0]:42s} {t * 1e3:10.3f}")


if __name__ == "__main__":
    main()
