"""Time of the mesh weight-window plans (build_mesh_weight_windows) on one core.

    python benchmarks/bench_mesh_weight_windows.py

Problem: a Co-60 water drum (radius 30 cm, 90 cm tall, its own water body) behind a 1 m concrete
wall, one detector 50 cm behind the wall; regular meshes of n^3 voxels over the box around them
(the default 8 energy bins of the Co-60 lines), and one cylindrical mesh. The planner runs on
the calling thread only; the figures are process CPU times (best of three), which include the
forward dose of the detector (calculate_extended_dose at order 16, a few milliseconds).
"""
import time

import corvane_core as cc

CONCRETE = cc.Material({"H": 0.0221, "C": 0.002484, "O": 0.57493, "Na": 0.015208, "Mg": 0.001266,
                        "Al": 0.019953, "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435}, 2.3)
WATER = cc.Material({"H2O": 1.0}, 1.0)


def best_cpu(call, repeats=3):
    times = []
    for _ in range(repeats):
        start = time.process_time()
        result = call()
        times.append(time.process_time() - start)
    return min(times), result


def main():
    lines = cc.decay_photon_lines({"Co60": 1.0})
    drum = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 90), 30.0, lines, material=WATER)
    shields = [cc.Shield.slab(CONCRETE, 50.0, 150.0)]
    detectors = [(200.0, 0.0, 45.0)]
    low, high = (-90.0, -90.0, -60.0), (270.0, 90.0, 150.0)
    print("mesh                         voxels   bins   kernels    CPU (s)   per kernel (ns)")
    for n in (20, 30, 50, 70):
        seconds, plan = best_cpu(lambda n=n: cc.build_mesh_weight_windows(shields, drum, detectors, low, high,
                                                                           (n, n, n)))
        bins = len(plan["energy_bounds"]) - 1
        kernels = n ** 3 * bins
        print(f"regular {n}^3{'':<17} {n ** 3:>7} {bins:>6} {kernels:>9} {seconds:>10.3f} "
              f"{1e9 * seconds / kernels:>16.0f}")
    seconds, plan = best_cpu(lambda: cc.build_mesh_weight_windows(shields, drum, detectors * 2 + [(200.0, 40.0, 20.0)],
                                                                  low, high, (50, 50, 50)))
    print(f"regular 50^3, 3 detectors    {50 ** 3:>7} {len(plan['energy_bounds']) - 1:>6} "
          f"{3 * 50 ** 3 * (len(plan['energy_bounds']) - 1):>9} {seconds:>10.3f}")
    r_grid = [5.0 * k for k in range(41)]
    z_grid = [-60.0 + 5.25 * k for k in range(41)]
    phi = [2 * 3.141592653589793 * k / 64 for k in range(65)]
    seconds, plan = best_cpu(lambda: cc.build_cylindrical_mesh_weight_windows(shields, drum, detectors, r_grid, z_grid,
                                                                              phi_grid=phi))
    print(f"cylindrical 40 x 64 x 40     {40 * 64 * 40:>7} {len(plan['energy_bounds']) - 1:>6} "
          f"{40 * 64 * 40 * (len(plan['energy_bounds']) - 1):>9} {seconds:>10.3f}")


if __name__ == "__main__":
    main()
