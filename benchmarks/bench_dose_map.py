"""Time of a dose map on one and on two threads: the tank of examples/tank_behind_wall.py (Co-60
and Cs-137 in a 1 m x 2 m water tank, a steel wall and a concrete slab, air), a plan-view map at
the tank's mid-height, and the cost per map point against a call of calculate_extended_dose for
one detector.

Run:  python benchmarks/bench_dose_map.py [--n 200] [--order 4] [--rounds 2]

--n sets the map's points per side (n x n points); --order the quadrature points per dimension
(order^3 source points per map point: 64 at order 4, 4096 at the default 16, where one map point
costs about 75 ms here and a 200 x 200 map an hour on one core). The one- and two-thread maps
alternate, `rounds` times each, and the best of each is kept.

On a shared machine the scheduler gives each session an equal share of the cores (Linux
autogroups): while another session keeps a core busy, two threads get one core between them and
the speed-up reads 1.0 whatever the code does. The CPU time printed beside the wall time shows
it (the cores the process ran on). Run it alone, or, as root, give its session the priority for
the run: (echo -10 > /proc/self/autogroup; python benchmarks/bench_dose_map.py).
"""
import argparse
import os
import pathlib
import sys
import time

import corvane_core as cc

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
import tank_behind_wall as tank  # noqa: E402


def problem():
    shields = [cc.Shield.slab(tank.STEEL, 120, 122), cc.Shield.slab(tank.CONCRETE, 200, 250)]
    lines = cc.decay_photon_lines({n: a * tank.TANK_VOLUME_CM3 for n, a in tank.ACTIVITY_BQ_PER_CM3.items()},
                                  progeny=True)
    source = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 200), 100, lines, material=tank.WATER)
    return shields, source, cc.BuildupModel.ans643(rule="broder"), tank.AIR, len(lines)


def grid(n):
    xs = [-150.0 + 550.0 * i / (n - 1) for i in range(n)]
    ys = [-300.0 + 600.0 * j / (n - 1) for j in range(n)]
    return [(x, y, 100.0) for y in ys for x in xs]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--n", type=int, default=200)
    parser.add_argument("--order", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    shields, source, model, air, n_lines = problem()
    points = grid(args.n)
    command = "python benchmarks/bench_dose_map.py " + " ".join(sys.argv[1:])
    print(f"command: {command.strip()}")
    print(f"load average before: {os.getloadavg()[0]:.2f}; CPUs of this process: {len(os.sched_getaffinity(0))}")
    print(f"map: {args.n} x {args.n} = {len(points):,} points, {n_lines} photon lines, "
          f"order {args.order} ({args.order ** 3:,} source points each)")

    best = {1: float("inf"), 2: float("inf")}
    cpu = {1: float("inf"), 2: float("inf")}
    maps = {}
    for _ in range(args.rounds):
        for threads in (1, 2):
            start, start_cpu = time.perf_counter(), os.times()
            maps[threads] = cc.calculate_dose_map(shields, source, points, buildup=model, medium=air,
                                                  threads=threads, order=args.order)
            wall = time.perf_counter() - start
            end_cpu = os.times()
            used = (end_cpu.user - start_cpu.user) + (end_cpu.system - start_cpu.system)
            best[threads] = min(best[threads], wall)
            cpu[threads] = min(cpu[threads], used)
            print(f"  {threads} thread(s): {wall:8.2f} s wall, {used:8.2f} s CPU "
                  f"(the process ran on {used / wall:.2f} cores on average)", flush=True)
    assert list(maps[1]) == list(maps[2]), "the maps of one and two threads differ"

    # One detector per call, as a caller without the map would do it, against the map of the same
    # points on one thread (the points of a map differ in cost: inside the tank, behind the slab).
    sample = points[:: max(1, len(points) // 400)]
    single_cost = map_cost = float("inf")
    for _ in range(args.rounds):
        start = time.perf_counter()
        for p in sample:
            cc.calculate_extended_dose(shields, source, [p], buildup=model, medium=air, order=args.order)
        single_cost = min(single_cost, (time.perf_counter() - start) / len(sample))
        start = time.perf_counter()
        cc.calculate_dose_map(shields, source, sample, buildup=model, medium=air, threads=1, order=args.order)
        map_cost = min(map_cost, (time.perf_counter() - start) / len(sample))
    print(f"1 thread : {best[1]:8.2f} s, {best[1] / len(points) * 1e3:8.3f} ms per point")
    print(f"2 threads: {best[2]:8.2f} s, {best[2] / len(points) * 1e3:8.3f} ms per point")
    print(f"speed-up, 2 threads over 1: {best[1] / best[2]:.2f} (goal >= 1.7); maps identical bit for bit")
    print(f"CPU time, 2 threads over 1: {cpu[2] / cpu[1]:.2f} (1.00: sharing the points costs no extra work; "
          "on a busy machine the wall-clock speed-up is bounded by the cores the process gets)")
    print(f"per point, {len(sample)} points of the map: single-detector calculate_extended_dose "
          f"{single_cost * 1e3:.3f} ms per call, map on 1 thread {map_cost * 1e3:.3f} ms "
          f"(ratio {map_cost / single_cost:.2f})")
    print(f"load average after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
