"""Time of decay_photon_lines (equilibrium progeny, decay with ingrowth along long chains) and of
Material.named, and the size the radionuclide and material tables add to the module.

Run:  python benchmarks/bench_radionuclides.py [build tree, default ../build/<interpreter tag>]
"""
import pathlib
import sys

import corvane_core as cc
from common import per_call

YEAR_S = 365.2422 * 86400.0


def main():
    every = dict.fromkeys(("Co60", "Cs137", "Ra226", "Th232", "U238", "Am241", "Es254m", "Cf252"), 1.0)
    rows = [
        ("Co60 + Cs137, progeny", lambda: cc.decay_photon_lines({"Co60": 1e9, "Cs137": 4e9}, progeny=True)),
        ("Ra226, progeny (11 members)", lambda: cc.decay_photon_lines({"Ra226": 1.0}, progeny=True)),
        ("U238 after 1e6 y (14 members)", lambda: cc.decay_photon_lines({"U238": 1.0}, decay_time_s=1e6 * YEAR_S)),
        ("Es254m after 1 y (395 chain paths)", lambda: cc.decay_photon_lines({"Es254m": 1.0}, decay_time_s=YEAR_S)),
        ("8 heavy nuclides, progeny, after 10 y",
         lambda: cc.decay_photon_lines(every, progeny=True, decay_time_s=10 * YEAR_S)),
        ("Material.named('ordinary concrete')", lambda: cc.Material.named("ordinary concrete")),
        ("Material.named('Steel, Stainless 304')", lambda: cc.Material.named("Steel, Stainless 304")),
    ]
    print("call                                                 time/call")
    for label, fn in rows:
        print(f"{label:52s} {per_call(fn) * 1e6:9.1f} us")
    lines = cc.decay_photon_lines(every, progeny=True, decay_time_s=10 * YEAR_S)
    print(f"(the last decay call returns {len(lines)} lines)")
    build = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
        pathlib.Path(__file__).resolve().parents[1] / "build" / sys.implementation.cache_tag)
    print("object file in the build tree                        bytes (text + data)")
    for name in ("radionuclide.cpp.o", "named_material.cpp.o"):
        for path in sorted(build.rglob(name)):
            print(f"{str(path.relative_to(build)):52s} {path.stat().st_size:12,d}")


if __name__ == "__main__":
    main()
