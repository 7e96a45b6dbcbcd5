"""Import time and resident memory of the module, and a BuildupResult save/load round trip.

Run:  python benchmarks/bench_import_and_io.py
(Also: python -X importtime -c "import corvane_core" 2>&1 | tail -1)
"""
import os
import subprocess
import sys
import tempfile
import time

CHILD = r"""
import time, resource
def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
before = rss_kb()
t0 = time.perf_counter()
import corvane_core
t1 = time.perf_counter()
after = rss_kb()
print(f"{(t1 - t0) * 1e3:.3f} {before} {after}")
"""


def main():
    times, grow = [], []
    for _ in range(5):
        out = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, check=True).stdout.split()
        times.append(float(out[0]))
        grow.append(int(out[2]) - int(out[1]))
    print(f"import corvane_core: {min(times):.2f} ms (best of 5), resident memory +{min(grow) / 1024:.1f} MiB")

    import corvane_core as cc

    results = []
    for i in range(1000):
        r = cc.BuildupResult()
        r.mc = {f"dose-{g}-neutron": 1e-12 * (i + 1) for g in ("AP", "PA", "RLAT", "LLAT", "ROT", "ISO")}
        r.mc_std_dev = {k: v * 0.05 for k, v in r.mc.items()}
        r.pk = {k: v * 0.5 for k, v in r.mc.items()}
        r.buildup = dict.fromkeys(r.mc, 2.0)
        results.append(r)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "results.json")
        t0 = time.perf_counter()
        cc.BuildupResult.save(results, path)
        t1 = time.perf_counter()
        loaded = cc.BuildupResult.load(path)
        t2 = time.perf_counter()
        size = os.path.getsize(path)
    assert len(loaded) == 1000
    print(f"BuildupResult.save of 1000 results: {(t1 - t0) * 1e3:.1f} ms ({size / 1e6:.2f} MB file); "
          f"load: {(t2 - t1) * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
