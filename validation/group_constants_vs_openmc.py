"""Few-group total cross sections of the removal-diffusion tables against OpenMC's pointwise data.

Run:  python validation/group_constants_vs_openmc.py [--data DIR] [--openmc DIR]
      (needs h5py; --data: the raw data, default ../shared/data beside the checkout; --openmc:
      the folder of OpenMC's neutron/*.h5, default DATA/openmc)

For the nuclides of concrete and iron, the 1/E-weighted group total the data tool computes from
the trimmed evaluations (data/build_capture_photons.py: group_constants) beside the same average of
the total cross section OpenMC transports (its HDF5 library at 294 K, resonances reconstructed by
NJOY; the sum of the partial reactions). The trimmed evaluations lack MF2: where an evaluation
keeps its resolved resonances in MF2 (LRP = 1), MF3 holds only the background there and the tool
puts hard-sphere potential scattering in its place. The table shows where that leaves the group
constants short. The evaluations differ in places (ENDF/B-VIII.1 in the tables, ENDF/B-VII.1 or
VIII.0 in OpenMC's files), which accounts for a few per cent where both are pointwise.

Writes results/group_constants_vs_openmc.md.
"""
import argparse
import glob
import sys
from pathlib import Path

import h5py
import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "data"))

import build_capture_photons as bcp  # noqa: E402

NUCLIDES = [("O16", 8), ("Si28", 14), ("Al27", 13), ("Na23", 11), ("Ca40", 20), ("Fe56", 26)]
SKIPPED_MT = {1, 3, 4, 5, 27, 101}  # sums, and the lumped reactions OpenMC stores beside their parts


def openmc_total(path, key):
    nuclide = h5py.File(path)[key]
    temperature = next(k for k in nuclide["energy"] if k != "0K")
    energy = nuclide["energy"][temperature][()]
    total = np.zeros_like(energy)
    for reaction in nuclide["reactions"].values():
        if reaction.attrs["mt"] in SKIPPED_MT or reaction.attrs["mt"] >= 200:
            continue
        xs = reaction[temperature]["xs"]
        start = xs.attrs["threshold_idx"]
        values = xs[()]
        total[start:start + len(values)] += values
    return energy, total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=next(
        (str(d) for d in (HERE.parent.parent / "shared" / "data", HERE.parent.parent.parent / "shared" / "data")
         if d.is_dir()), None), help="the raw data folder (neutrons/, thermal/, openmc/)")
    parser.add_argument("--openmc", default=None)
    args = parser.parse_args()
    openmc_dir = Path(args.openmc or Path(args.data) / "openmc") / "neutron"
    thermal = {r: v for r, (v, _) in bcp.thermal_values(args.data).items()}
    bounds = bcp.GROUP_BOUNDS
    groups = [g for g in range(len(bounds) - 1) if bounds[g + 1] >= 1e4]
    columns = ["group (MeV)"] + [f"{key} table / OpenMC (b)" for key, _ in NUCLIDES]
    cells = {g: [f"{bounds[g] / 1e6:.3g}-{bounds[g + 1] / 1e6:.3g}"] for g in groups}
    for key, z in NUCLIDES:
        symbol, mass, _ = bcp.bt.split_name(key)
        path = glob.glob(str(Path(args.data) / "neutrons" / f"n-{z:03d}_{symbol}_{mass:03d}.endf"))[0]
        constants = bcp.group_constants(path, bcp.awr_of(path), thermal, key)
        energy, total = openmc_total(openmc_dir / f"{key}.h5", key)
        for g in groups:
            hi, lo = bounds[g], bounds[g + 1]
            e = lo * (hi / lo) ** ((np.arange(4000) + 0.5) / 4000)  # 1/E weight: uniform in lethargy
            reference = float(np.interp(e, energy, total).mean())
            cells[g].append(f"{constants[g][0]:.2f} / {reference:.2f}")
    lines = ["# Group totals of the removal-diffusion tables against OpenMC's data", "",
             "1/E-weighted group averages of the total cross section, barns: the data tool's "
             "(trimmed evaluations, hard-sphere scattering where MF3 holds only the resonance "
             "background) / OpenMC's pointwise library.", "",
             "| " + " | ".join(columns) + " |", "|" + "---|" * len(columns),
             *("| " + " | ".join(cells[g]) + " |" for g in groups)]
    out = HERE / "results"
    out.mkdir(exist_ok=True)
    (out / "group_constants_vs_openmc.md").write_text("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
