"""A water drum with Co-60 spread through it, seen from its side: the adaptive quadrature order.

Run:  python examples/water_cylinder_source.py

Water (the compendium's liquid water, 0.997 g/cm^3) fills a cylinder of radius 50 cm and height
100 cm (axis along z) and carries 1000 Bq/cm^3 of Co-60, uniformly; space around it is void.
Detectors stand at mid-height at 6 cm to 2 m from the side. The water is the source's own
`material`: photons born deep in the drum are attenuated on their way out, with the GP build-up
of water for each ray.

- `decay_photon_lines` turns the activity into the 1173 and 1332 keV lines (ICRP 107): with the
  default strength of 1 the doses come out per second.
- `tolerance=0.01` starts each detector at order 16 (16^3 source points) and doubles it until
  the dose changes by less than 1 % between two orders: the far detectors stop at 32, the one
  6 cm from the side needs 64 (orders 16, 32 and 64 give 0.996, 1.007 and 1.000 of order 128
  there). Closer still, the orders alternate about the answer and 128 (2 million points, some
  2 s per detector) is reached: 5 cm away, 16, 32 and 64 give 0.992, 1.010 and 1.000.
  The table shows the order each detector used and the dose of the default order 16 beside it.
- The last column is the exposure rate a shielding code would quote (`geometry="exposure"`, the
  same build-up; `dose_rate("mR/h")`).
"""
import math

import corvane_core as cc

WATER = cc.Material.named("water")
RADIUS, HEIGHT = 50.0, 100.0  # cm
BQ_PER_CM3 = 1000.0


def main():
    activity = BQ_PER_CM3 * math.pi * RADIUS**2 * HEIGHT
    source = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, HEIGHT), RADIUS, cc.decay_photon_lines({"Co60": activity}),
                                        material=WATER)
    gaps = [6.0, 20.0, 50.0, 100.0, 200.0]  # cm from the side
    detectors = [(RADIUS + g, 0.0, HEIGHT / 2) for g in gaps]
    model = cc.BuildupModel.ans643(medium="water")
    adaptive = cc.calculate_extended_dose([], source, detectors, buildup=model, tolerance=0.01)
    fixed = cc.calculate_extended_dose([], source, detectors, buildup=model)
    exposure = cc.calculate_extended_dose([], source, detectors, geometry="exposure", buildup=model,
                                          tolerance=0.01)
    print(f"Co-60, {activity:.3e} Bq in a water drum (r {RADIUS:g} cm, h {HEIGHT:g} cm), detectors at mid-height")
    print(f"{'from side (cm)':>14} {'uSv/h':>10} {'build-up':>9} {'order':>6} {'converged':>10} "
          f"{'change':>8} {'order 16 / adaptive':>20} {'mR/h':>9}")
    for g, a, f, x in zip(gaps, adaptive, fixed, exposure):
        print(f"{g:14.0f} {a.dose_rate('uSv/h'):10.4g} {a.buildup_factor:9.3f} {a.order:6d} {str(a.converged):>10} "
              f"{a.relative_change:8.1e} {f.dose / a.dose:20.4f} {x.dose_rate('mR/h'):9.4g}")


if __name__ == "__main__":
    main()
