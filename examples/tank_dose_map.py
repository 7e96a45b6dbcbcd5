"""The dose-rate map around the tank of examples/tank_behind_wall.py, drawn in plan view.

Run:  python examples/tank_dose_map.py [output.png]      (default: docs/tank_dose_map.png)

A 1 m radius, 2 m high water tank holds Co-60 and Cs-137; a 2 cm steel wall stands at
x = 120 cm and a 50 cm concrete slab at x = 200 cm, in air. The map is the ambient-dose-equivalent
rate H*(10) (what a survey meter reads) at the tank's mid-height, z = 100 cm:

- calculate_dose_map computes the 61 x 45 points on every core of the machine (the threads run
  without the interpreter lock) and reports progress to corvane.progress_bar();
- corvane.plot.dose_map draws it on a log colour scale with the shields and the tank outlined and
  labelled contours at the decades and at the zone boundaries 2.5 and 7.5 µSv/h;
- `order=8` (512 source points per map point) keeps the run under a minute: outside the tank
  the map moves by a few per cent against the default order 16, far less than the zones'
  spacing; inside the tank (left blank) the quadrature would be too coarse.

Needs matplotlib (pip install 'corvane_core[plot]').
"""
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed

import corvane  # noqa: E402
import corvane.plot  # noqa: E402
import corvane_core as cc  # noqa: E402

WATER = cc.Material.named("water")
STEEL = cc.Material.named("ss304")
CONCRETE = cc.Material.named("ordinary concrete")
AIR = cc.Material.named("air")
TANK_VOLUME_CM3 = 3.141592653589793 * 100.0**2 * 200.0
ACTIVITY_BQ_PER_CM3 = {"Co60": 50.0, "Cs137": 200.0}

DEFAULT_OUTPUT = pathlib.Path(__file__).resolve().parents[1] / "docs" / "tank_dose_map.png"


def main(path):
    shields = [cc.Shield.slab(STEEL, 120, 122), cc.Shield.slab(CONCRETE, 200, 250)]
    lines = cc.decay_photon_lines({n: a * TANK_VOLUME_CM3 for n, a in ACTIVITY_BQ_PER_CM3.items()}, progeny=True)
    source = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 200), 100, lines, material=WATER)
    fig = corvane.plot.dose_map(shields, source, x=(-150, 450, 61), y=(-220, 220, 45), z=100, geometry="H*(10)",
                                buildup=cc.BuildupModel.ans643(rule="broder"), medium=AIR, path=path, order=8,
                                progress=corvane.progress_bar("dose map"),
                                title="Co-60 and Cs-137 tank behind steel and concrete, z = 100 cm")
    data = fig.corvane_map
    rates = data["rates"]
    centre_row = rates[len(data["y"]) // 2]
    for x_cm in (150, 190, 300, 400):
        i = min(range(len(data["x"])), key=lambda k: abs(data["x"][k] - x_cm))
        print(f"x = {data['x'][i]:5.0f} cm, y = 0: {centre_row[i]:10.4g} {data['unit']}")
    print(f"contours at {', '.join(f'{v:g}' for v in data['levels'])} {data['unit']}")
    print(f"wrote {path}")


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_OUTPUT)
