"""A design study spread over processes, then over a Dask cluster, with the same function.

Run:  python examples/design_study.py [--dask]

The question: how thick must the concrete slab in front of the tank of tank_behind_wall.py be,
and does a steel wall help, for the dose rate 3 m from the tank to stay below 0.25 µSv/h? Each
configuration is one call of `dose_at_the_door(config)`; its inputs (Material, Shield,
ExtendedSource, BuildupModel) and its result (DetectorDose) pickle, so the calls go to other
processes or machines as they are:

- concurrent.futures.ProcessPoolExecutor: every core of this machine;
- Dask (`pip install 'corvane_core[dask]'`, with --dask): a distributed.Client's workers, here a
  LocalCluster of this machine; given a scheduler's address (Client("tcp://host:8786")) the same
  code spreads over machines.

corvane.results_table turns the results and the design variables into one table (a pandas
DataFrame when pandas is installed).
"""
import concurrent.futures
import itertools
import sys

import corvane
import corvane_core as cc

WATER = cc.Material.named("water")
STEEL = cc.Material.named("ss304")
CONCRETE = cc.Material.named("ordinary concrete")
AIR = cc.Material.named("air")
TANK_VOLUME_CM3 = 3.141592653589793 * 100.0**2 * 200.0
LINES = cc.decay_photon_lines({"Co60": 50.0 * TANK_VOLUME_CM3, "Cs137": 200.0 * TANK_VOLUME_CM3}, progeny=True)
TANK = cc.ExtendedSource.cylinder((0, 0, 0), (0, 0, 200), 100, LINES, material=WATER)
DOOR = (400.0, 0.0, 100.0)  # 3 m from the tank's side
LIMIT_USV_H = 0.25

CONFIGS = [{"concrete_cm": t, "steel_cm": s} for t, s in itertools.product((10.0, 20.0, 30.0, 40.0), (0.0, 2.0))]


def dose_at_the_door(config):
    """The dose at the door for one configuration: everything it needs comes in `config` and the
    module's constants, and what it returns pickles."""
    shields = [cc.Shield.slab(CONCRETE, 200.0, 200.0 + config["concrete_cm"])]
    if config["steel_cm"] > 0:
        shields.append(cc.Shield.slab(STEEL, 120.0, 120.0 + config["steel_cm"]))
    [result] = cc.calculate_extended_dose(shields, TANK, [DOOR], geometry="H*(10)",
                                          buildup=cc.BuildupModel.ans643(rule="broder"), medium=AIR, order=8)
    return result


def with_processes(configs, workers=None):
    with concurrent.futures.ProcessPoolExecutor(workers) as pool:
        return list(pool.map(dose_at_the_door, configs))


def with_dask(configs, client):
    futures = client.map(dose_at_the_door, configs)
    return client.gather(futures)


def report(configs, results):
    table = corvane.results_table(results, concrete_cm=[c["concrete_cm"] for c in configs],
                                  steel_cm=[c["steel_cm"] for c in configs])
    for config, result in zip(configs, results):
        rate = result.dose_rate("uSv/h")
        verdict = "ok" if rate < LIMIT_USV_H else "too high"
        print(f"concrete {config['concrete_cm']:4.0f} cm, steel {config['steel_cm']:3.0f} cm: "
              f"{rate:9.4g} µSv/h  {verdict}")
    return table


def main(argv):
    results = with_processes(CONFIGS)
    print("concurrent.futures, every core of this machine:")
    table = report(CONFIGS, results)
    columns = list(table.columns) if hasattr(table, "columns") else list(table[0])
    print(f"table: {len(table)} rows, columns {', '.join(columns[:4])}, ...")
    if "--dask" in argv:
        from dask.distributed import Client, LocalCluster

        with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            on_dask = with_dask(CONFIGS, client)
        print("Dask (a local cluster of 2 worker processes): the same results" if on_dask == results
              else "Dask: the results differ")


if __name__ == "__main__":
    main(sys.argv[1:])
