"""Call speed of two builds of the module side by side: the frame's cost on cheap calls, where
the stable ABI (function calls instead of the interpreter's inline macros) would show.

Run:  python benchmarks/bench_stable_abi.py A.so B.so [rounds]
      (each path a built corvane_core module for this interpreter, for example the abi3 module
      of the installed wheel and a module built with the interpreter's own ABI)

The two modules are timed in alternation, each in a child process of its own, `rounds` times
(default 5); the best time per call of each is printed with the ratio B / A.
"""
import json
import subprocess
import sys

CHILD = r'''
import importlib.util, json, sys, timeit
spec = importlib.util.spec_from_file_location("corvane_core", sys.argv[1])
cc = importlib.util.module_from_spec(spec)
sys.modules["corvane_core"] = cc
spec.loader.exec_module(cc)
water = cc.Material({"H2O": 1.0}, 1.0)
iron = cc.Material({"Fe": 1.0}, 7.874)
layers = [cc.Layer(10.0, water), cc.Layer(5.0, iron), cc.Layer(20.0, water)]
photon = cc.Source("photon", 1.25e6)
spectrum = [(1e5 * (i + 1), 1.0) for i in range(50)]
gp = cc.BuildupModel.linear(1.0)
cases = {
    "Layer(10.0, water)": lambda: cc.Layer(10.0, water),
    "Source('photon', 1.25e6)": lambda: cc.Source("photon", 1.25e6),
    "Source('photon', 50-line spectrum)": lambda: cc.Source("photon", spectrum),
    "calculate_transmission, 3 layers": lambda: cc.calculate_transmission(layers, photon),
    "calculate_dose photon, 3 layers, linear build-up": lambda: cc.calculate_dose(layers, photon, "AP", gp),
    "CalcResult.dose (attribute)": (lambda r: (lambda: r.dose))(cc.calculate_dose(layers, photon, "AP")),
}
out = {}
for name, fn in cases.items():
    n = 1
    while timeit.timeit(fn, number=n) < 0.2:
        n *= 4
    out[name] = min(timeit.repeat(fn, number=n, repeat=3)) / n
print(json.dumps(out))
'''


def main():
    a, b = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    best = {a: {}, b: {}}
    for _ in range(rounds):
        for path in (a, b):
            times = json.loads(subprocess.run([sys.executable, "-c", CHILD, path], check=True,
                                              capture_output=True, text=True).stdout)
            for name, t in times.items():
                best[path][name] = min(t, best[path].get(name, t))
    print(f"A: {a}\nB: {b}\n")
    print(f"{'call':52s} {'A, ns':>9s} {'B, ns':>9s}  B / A")
    for name in best[a]:
        ta, tb = best[a][name], best[b][name]
        print(f"{name:52s} {ta * 1e9:9.0f} {tb * 1e9:9.0f}  {tb / ta:5.2f}")


if __name__ == "__main__":
    main()
