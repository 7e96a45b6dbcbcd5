"""Shields and the call timer shared by the benchmark scripts (run from this folder's scripts)."""
import timeit

import corvane_core as cc

WATER = cc.Material({"H2O": 1.0}, 1.0)
POLYETHYLENE = cc.Material({"H": 0.143716, "C": 0.856284}, 0.94)
CONCRETE = cc.Material({"H": 0.01, "C": 0.001, "O": 0.529107, "Na": 0.016, "Mg": 0.002, "Al": 0.033872,
                        "Si": 0.337021, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.3)
IRON = cc.Material({"Fe": 1.0}, 7.874)
STEEL = cc.Material({"Fe": 0.70, "Cr": 0.19, "Ni": 0.09, "Mn": 0.02}, 7.9)


def per_call(fn, seconds=0.5, repeat=3):
    """Seconds per call: calls per repeat grow by 4 until a repeat lasts `seconds`; best repeat."""
    number = 1
    while True:
        t = timeit.timeit(fn, number=number)
        if t > seconds:
            return min(timeit.repeat(fn, number=number, repeat=repeat)) / number
        number *= 4
