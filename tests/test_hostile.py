"""Hostile callers: Python code run in the middle of a call, types tampered with, sizes that only a
mistake produces, allocation failure, strings the UTF-8 codec refuses, sub-interpreters.

Use-after-free faults happen inside the interpreter's own memory, where the sanitizers do not look:
test_under_debug_allocator reruns this file with PYTHONMALLOC=debug, which poisons freed blocks.
"""
import functools
import operator
import os
import subprocess
import sys
import textwrap

import pytest

import corvane_core as cc

WATER = cc.Material({"H2O": 1.0}, 1.0)


def run_python(code, env=None, timeout=120):
    """Runs code in a fresh interpreter; a crash there fails the calling test instead of the run."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, env={**os.environ, **(env or {})})


def test_under_debug_allocator():
    if os.environ.get("PYTHONMALLOC"):
        pytest.skip("this run chose its allocator")
    out = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", __file__,
                          "-k", "not under_debug_allocator and not allocation_failure"],
                         capture_output=True, text=True, timeout=600, env={**os.environ, "PYTHONMALLOC": "debug"})
    assert out.returncode == 0, out.stdout[-3000:] + out.stderr[-3000:]


# --- Python code that empties or replaces the dict being read ------------------------------------

class Clears:
    """A float-like value whose conversion empties (or replaces) a container first."""

    def __init__(self, action, result=2.0):
        self.action, self.result = action, result

    def __float__(self):
        self.action()
        return self.result


def result_with(field, value):
    r = cc.BuildupResult()
    getattr(r, field).update({"a": 1.0, "hostile": value, "z": 3.0})
    return r


@pytest.mark.parametrize("field", ["mc", "mc_std_dev", "pk"])
@pytest.mark.parametrize("how", ["clear", "replace"])
def test_scale_reads_a_snapshot_of_each_live_dict(field, how):
    # Keys made at run time and large ints: nothing else holds them, so once the dict lets them go
    # their memory is really freed (and poisoned by the debug allocator).
    r = cc.BuildupResult()
    act = {"clear": lambda: getattr(r, field).clear(), "replace": lambda: setattr(r, field, {"new": 1.0})}[how]
    entries = {f"key-{i}": 1000 + i for i in range(20)}
    entries[f"key-{5}"] = Clears(act, 1005.0)
    getattr(r, field).update(entries)
    del entries
    scaled = r.scale(2.0)
    # The new result holds the values the dict had when scale began.
    assert getattr(scaled, field) == {f"key-{i}": 2.0 * (1000 + i) for i in range(20)}


def test_synthesize_totals_holds_the_dicts_it_writes():
    r = cc.BuildupResult()
    r.mc.update({"dose-AP-neutron": Clears(lambda: setattr(r, "mc", {})), "dose-AP-coupled-photon": 1.0})
    r.pk["dose-AP-neutron"] = Clears(lambda: setattr(r, "pk", {}), 4.0)
    held_mc, held_pk = r.mc, r.pk
    r.synthesize_dose_totals()
    assert held_mc["dose-AP-total"] == 3.0 and held_pk["dose-AP-total"] == 4.0


def test_float_check_of_a_setter_survives_a_value_emptying_the_dict():
    r = cc.BuildupResult()
    d = {}
    d.update({"a": Clears(d.clear), "b": "not a float"})
    with pytest.raises(TypeError, match="BuildupResult.mc value at key 'b' must be float, got str"):
        r.mc = d


def test_buildup_resolution_holds_the_value_it_converts():
    r = cc.BuildupResult()
    r.buildup["dose-AP-photon"] = Clears(lambda: r.buildup.clear(), 2.0)
    layers = [cc.Layer(5.0, WATER)]
    with_result = cc.calculate_dose(layers, cc.Source("photon", 1e6), "AP", r)
    plain = cc.calculate_dose(layers, cc.Source("photon", 1e6), "AP", cc.BuildupModel.constant(2.0))
    assert with_result.dose == plain.dose


@pytest.mark.parametrize("key", ["optical_thickness", "source_strength"])
def test_from_dict_holds_an_item_whose_conversion_empties_the_payload(key):
    d = {"mc": {"a": 1.0}}
    d[key] = Clears(d.clear, result="not a float")  # __float__ returning a str is a TypeError
    with pytest.raises(TypeError, match="__float__ returned non-float"):
        cc.BuildupResult.from_dict(d)
    d = {"mc": {"a": 1.0}}
    d[key] = Clears(d.clear, result=5.0)
    r = cc.BuildupResult.from_dict(d)
    assert getattr(r, key) == 5.0


def test_fit_inputs_emptied_while_they_are_read():
    points = [{"t": 1.0}, {"t": 2.0}, {"t": 3.0}]
    results = [cc.BuildupResult.from_dict({"buildup": {"flux-neutron": b}, "pk": {"flux-neutron": 1.0}})
               for b in (2.0, 3.0, 4.0)]
    points[1]["t"] = Clears(lambda: (points.clear(), results.clear()), 2.0)
    results[2].buildup["flux-neutron"] = Clears(lambda: results[0].buildup.clear() if results else None, 4.0)
    fit = cc.BuildupFit(points, results)
    assert fit.axis_names == ["t"] and fit.available_quantities == ["flux-neutron"]


PHOTONS = cc.Source("photon", [(6.6e5, 0.85), (1.25e6, 1.0)])
# Each makes its call with c(container, value) as one item: Clears(container.clear, value), whose
# float() empties the container being read, or the plain value. Both calls must answer alike.
NEW_ENTRY_INPUTS = {
    "decay_photon_lines": lambda c: cc.decay_photon_lines(
        (lambda d: d.update({"Co60": c(d, 1e9), "Cs137": 2e9, "Ir192": 3e9}) or d)({})),
    "ExtendedSource lines": lambda c: cc.calculate_extended_dose(
        [], cc.ExtendedSource.point((0, 0, 0), (lambda l: l.extend([(6.6e5, c(l, 0.85)), (1.25e6, 1.0)]) or l)([])),
        [(50.0, 0.0, 0.0)])[0].dose,
    "detectors": lambda c: [d.dose for d in cc.calculate_extended_dose(
        [cc.Shield.slab(WATER, 5.0, 10.0)], cc.ExtendedSource.point((0, 0, 0), 1e6),
        (lambda l: l.extend([(c(l, 20.0), 0.0, 0.0), (30.0, 1.0, 0.0)]) or l)([]))],
    "scan_dose values": lambda c: [list(curve) for curve in cc.scan_dose(
        [cc.Layer(5.0, WATER)], PHOTONS, "AP", (lambda l: l.extend([1.0, c(l, 2.0), 3.0]) or l)([]))],
    "relative_weighted points": lambda c: cc.BuildupFit.relative_weighted(
        [{"t": 1.0}, (lambda d: d.update({"t": c(d, 2.0)}) or d)({}), {"t": 3.0}],
        [cc.BuildupResult.from_dict({"buildup": {"flux-photon": b}}) for b in (1.5, 2.0, 3.0)])
    .interpolate(t=2.5).value,
}


@pytest.mark.parametrize("name", sorted(NEW_ENTRY_INPUTS))
def test_geometry_scan_and_fit_inputs_emptied_while_they_are_read(name):
    make = NEW_ENTRY_INPUTS[name]
    assert make(lambda container, value: Clears(container.clear, value)) == make(lambda container, value: value)


# --- Tampered classes ------------------------------------------------------------------------------

CLASSES = [cc.Material, cc.Layer, cc.CalcResult, cc.BuildupModel, cc.SecondaryGammaResult, cc.Source,
           cc.BuildupResult, cc.InterpolationResult, cc.BuildupFit, cc.Quantity, cc.WeightWindowPlan,
           cc.GridDiagnostics, cc.CoupledDoseResult, cc.Shield, cc.ExtendedSource, cc.DetectorDose]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_classes_are_immutable(cls):
    with pytest.raises(TypeError, match="immutable type"):
        cls.buildup = property(lambda self: [1.0])
    with pytest.raises(TypeError, match="immutable type"):
        cls.extra = 1
    with pytest.raises(TypeError):
        class Sub(cls):  # noqa: F841 - no class accepts subclasses, so none can override a property
            pass


def test_instance_attributes_stay_settable():
    r = cc.BuildupResult()
    r.mc, r.optical_thickness = {"a": 1.0}, 2.5
    i = cc.InterpolationResult(1.0, 0.1)
    i.value, i.sigma, i.is_extrapolated, i.extrapolated_axes = 2.0, 0.2, True, {"t": (1.0, 2.0, 3.0)}
    assert (r.mc, r.optical_thickness, i.value, i.is_extrapolated) == ({"a": 1.0}, 2.5, 2.0, True)


# --- Sizes that only a mistake produces ------------------------------------------------------------

def fit_inputs(n_points, n_axes):
    points = [{f"x{j}": float(i + j) for j in range(n_axes)} for i in range(n_points)]
    results = [cc.BuildupResult.from_dict({"buildup": {"flux-neutron": 2.0}})] * n_points
    return points, results


@pytest.mark.parametrize("n_points, n_axes, message", [
    # 20,000 two-axis points: a dense system of 20,003 unknowns, 3.2 GB per copy.
    (20_000, 2, "BuildupFit: a thin-plate-spline fit over 20000 points on 2 axes needs a dense system of "
                "20003 unknowns, more than the limit of 4096"),
    # Two points with 60,000 axes: a few MB of input asking for tens of GB.
    (2, 60_000, "BuildupFit: a thin-plate-spline fit over 2 points on 60000 axes needs a dense system of "
                "60003 unknowns, more than the limit of 4096"),
    # One axis needs no dense system, but each restart of the 1D fit walks every point.
    (20_001, 1, "BuildupFit: 20001 points on 1 axes are 20001 coordinates, more than the limit of 20000"),
])
def test_fit_refuses_a_system_it_cannot_hold(n_points, n_axes, message):
    points, results = fit_inputs(n_points, n_axes)
    with pytest.raises(ValueError) as e:
        cc.BuildupFit(points, results)
    assert str(e.value) == message


def test_radial_grid_refuses_more_bins_than_its_limit():
    layers = [cc.Layer(1.0, WATER)]
    neutrons = cc.Source("neutron", 2e6)
    with pytest.raises(ValueError, match=r"^size limit exceeded: a radial grid with log_ratio_per_bin 1e-7 and "
                                         r"min_bin_width_cm 0.0 could have .* bins, more than the limit of 100000$"):
        cc.build_radial_grid(layers, neutrons, cc.Quantity.flux(), 1e-7, 0.0)
    with pytest.raises(ValueError, match="more than the limit of 100000"):
        cc.build_weight_windows_maybe(layers, neutrons, cc.Quantity.flux(), "neutron", 1e-7, 0.0)
    # The merge bounds the bins as well: 1 cm in bins of at least 0.001 cm is within the limit.
    grid = cc.build_radial_grid(layers, neutrons, cc.Quantity.flux(), 1e-7, 0.001)
    assert 2 <= len(grid) <= 1002


@pytest.mark.parametrize("source", ["/dev/zero", "big"])
def test_load_reads_at_most_its_limit(tmp_path, source):
    path = source
    if source == "big":
        path = tmp_path / "big.json"
        with open(path, "wb") as f:
            f.truncate((256 << 20) + 1)  # sparse: nothing is written to the disk
    with pytest.raises(OSError, match=r"^BuildupResult.load reads at most 268435456 bytes \(256 MiB\); "
                                      r"the file is larger$"):
        cc.BuildupResult.load(path)


def test_allocation_failure_is_memory_error():
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("AddressSanitizer reserves more address space than the limit leaves")
    # Under an address-space limit the dense system of a 4,000-point fit (4003^2 doubles, 128 MB,
    # held about three times) cannot be allocated: MemoryError, and the process goes on.
    out = run_python("""
        import resource
        import corvane_core as cc
        points = [{"a": float(i), "b": float(i % 7)} for i in range(4000)]
        results = [cc.BuildupResult.from_dict({"buildup": {"flux-neutron": 2.0 + i * 1e-3}}) for i in range(4000)]
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + (200 << 20), resource.RLIM_INFINITY))
        try:
            cc.BuildupFit(points, results)
        except MemoryError:
            print("MemoryError")
        print(cc.BuildupResult.from_dict({"mc": {"a": 1.0}}).scale(2.0).mc)
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:2] == ["MemoryError", "{'a': 2.0}"]


def test_extended_source_points_beyond_memory_are_memory_error():
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("AddressSanitizer reserves more address space than the limit leaves")
    # A box source at order 128 is integrated over 2,097,152 points of 32 bytes (67 MB): under a
    # limit of 40 MB more they cannot be allocated, and the process goes on.
    out = run_python("""
        import resource
        import corvane_core as cc
        box = cc.ExtendedSource.box((-1, -1, -1), (1, 1, 1), 1e6)
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + (40 << 20), resource.RLIM_INFINITY))
        try:
            cc.calculate_extended_dose([], box, [(5.0, 0.0, 0.0)], "AP", None, 128)
        except MemoryError:
            print("MemoryError")
        print(len(cc.calculate_extended_dose([], box, [(5.0, 0.0, 0.0)], "AP", None, 4)))
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:2] == ["MemoryError", "1"]


# --- Strings the UTF-8 codec refuses ---------------------------------------------------------------

LONE = "\udc80"


def test_lone_surrogates_get_the_module_messages():
    cases = [
        (lambda: cc.Source(LONE, 1e6), ValueError, f"particle must be 'neutron' or 'photon', got '{LONE}'"),
        (lambda: cc.calculate_dose([cc.Layer(1.0)], cc.Source("photon", 1e6), LONE), ValueError,
         f'invalid geometry {LONE}: must be one of ["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]'),
        (lambda: cc.auto_energy_bounds(cc.Source("photon", 1e6), "\ud800"), ValueError,
         "target_particle must be 'neutron' or 'photon', got '\ud800'"),
        (lambda: cc.Material({"H2O": 1.0}, 1.0, LONE).nuclide_mass_fractions(), ValueError,
         "invalid composition: fractions must be > 0"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind) as e:
            call()
        assert str(e.value) == message


def test_lone_surrogates_are_stored_as_given():
    assert cc.Material({"H2O": 1.0}, 1.0, LONE).fraction == LONE
    assert repr(cc.Quantity.dose(LONE)) == f'Quantity.dose("{LONE}")'
    assert repr(cc.Quantity.secondary_photon_dose("\ud800x")) == 'Quantity.secondary_photon_dose("\ud800x")'
    odd = cc.Material({LONE: 1.0}, 1.0)
    assert odd.composition == {LONE: 1.0}
    with pytest.raises(ValueError, match="failed to parse chemical formula|unknown element"):
        odd.nuclide_mass_fractions()
    r = cc.BuildupResult.from_dict({"buildup": {LONE: 1.0}})
    with pytest.raises(ValueError) as e:
        cc.calculate_flux([cc.Layer(1.0)], cc.Source("photon", 1e6), r)
    assert str(e.value) == f"BuildupResult doesn't contain 'flux-photon'. Available: [\"{LONE}\"]"


# --- Interpreters ----------------------------------------------------------------------------------

def test_sub_interpreter_importing_first_leaves_the_main_one_free():
    pytest.importorskip("_xxsubinterpreters")
    out = run_python("""
        import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import corvane_core")
        except Exception as e:
            print("refused:", type(e).__name__, e)
        import corvane_core
        print("main:", corvane_core.Layer(1.0).thickness)
    """)
    assert out.returncode == 0, out.stderr
    assert "refused:" in out.stdout and "ImportError" in out.stdout
    assert "main: 1.0" in out.stdout


def test_spectrum_transmission_stays_within_its_range():
    # Weights divided by their sum can add up to one rounding step above 1; through void the
    # transmission is exactly 1.
    spectrum = [(1e6, 0.1), (2e6, 2.5), (3e6, 0.7), (4e6, 0.05), (5e6, 0.05)]
    # Added left to right in plain double arithmetic, as the engine does (Python 3.12's sum()
    # compensates its rounding, so it is not used here).
    total = functools.reduce(operator.add, (w for _, w in spectrum))
    assert functools.reduce(operator.add, (w / total for _, w in spectrum)) > 1.0
    void = [cc.Layer(1.0)]
    assert cc.calculate_photon_transmission_fraction(void, spectrum) == 1.0
    assert cc.calculate_transmission(void, cc.Source("photon", spectrum)) == 1.0
    assert cc.calculate_flux(void, cc.Source("photon", spectrum)).transmission_fraction == 1.0


# --- Files -----------------------------------------------------------------------------------------

def sample_results(n=3):
    return [cc.BuildupResult.from_dict({"mc": {"flux-neutron": 1.5 * i, "dose-AP-neutron": 2e-12},
                                        "buildup": {"flux-neutron": 1.0 + i}, "optical_thickness": 0.5 * i})
            for i in range(n)]


def test_save_writes_the_json_format_and_keeps_permissions_and_links(tmp_path):
    import json
    results = sample_results()
    path = tmp_path / "r.json"
    path.write_text("old")
    path.chmod(0o640)
    link = tmp_path / "link.json"
    link.symlink_to(path)
    cc.BuildupResult.save(results, link)
    assert link.is_symlink() and oct(path.stat().st_mode & 0o7777) == "0o640"
    assert path.read_text() == json.dumps([r.to_dict() for r in results], indent=2)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.json", "r.json"]  # no temporary file left
    fresh = tmp_path / "new.json"
    cc.BuildupResult.save([], fresh)
    umask = os.umask(0)
    os.umask(umask)
    assert fresh.read_text() == "[]" and fresh.stat().st_mode & 0o777 == 0o666 & ~umask


def test_failed_save_leaves_the_previous_file_intact(tmp_path):
    # A file-size limit stops the write midway (as a full disk would): the old file survives whole.
    out = run_python(f"""
        import os, resource
        import corvane_core as cc
        path = {str(tmp_path / "r.json")!r}
        good = [cc.BuildupResult.from_dict({{"mc": {{"flux-neutron": 1.0}}}})]
        cc.BuildupResult.save(good, path)
        before = open(path).read()
        big = [cc.BuildupResult.from_dict({{"mc": {{f"key-{{i}}": float(i) for i in range(500)}}}})]
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
        try:
            cc.BuildupResult.save(big, path)
        except OSError as e:
            print("error:", e)
        print("intact:", open(path).read() == before, cc.BuildupResult.load(path)[0].mc)
        print("files:", sorted(os.listdir(os.path.dirname(path))))
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["error: File too large (os error 27)",
                                       "intact: True {'flux-neutron': 1.0}", "files: ['r.json']"]


def test_save_into_a_directory_without_write_access_reports_the_os_error(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root writes everywhere")
    locked = tmp_path / "locked"
    locked.mkdir()
    locked.chmod(0o500)
    try:
        with pytest.raises(PermissionError, match=r"^Permission denied \(os error 13\)$"):
            cc.BuildupResult.save([], locked / "r.json")
    finally:
        locked.chmod(0o700)


def test_save_and_load_through_a_fifo(tmp_path):
    import threading
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(open(fifo).read()))
    reader.start()  # it can run only while save waits for it without the interpreter lock
    cc.BuildupResult.save(sample_results(2), fifo)
    reader.join(30)
    assert [r.to_dict() for r in cc.BuildupResult.load(_write_back(tmp_path, received[0]))] == \
        [r.to_dict() for r in sample_results(2)]
    writer = threading.Thread(target=lambda: open(fifo, "w").write(received[0]))
    writer.start()
    loaded = cc.BuildupResult.load(fifo)
    writer.join(30)
    assert [r.to_dict() for r in loaded] == [r.to_dict() for r in sample_results(2)]


def _write_back(tmp_path, text):
    path = tmp_path / "copy.json"
    path.write_text(text)
    return path


@pytest.mark.parametrize("call", ["save", "load"])
def test_ctrl_c_interrupts_a_fifo_without_peer(tmp_path, call):
    # open() of a FIFO blocks until a peer comes; Ctrl-C must surface as KeyboardInterrupt. The
    # signal is sent by another thread, which can run only if the call waits without the lock.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    action = f"cc.BuildupResult.save([], {str(fifo)!r})" if call == "save" else f"cc.BuildupResult.load({str(fifo)!r})"
    out = run_python(f"""
        import signal, threading
        import corvane_core as cc
        # Python leaves SIGINT alone when it starts with the signal ignored (a background job of a
        # shell without job control): install the handler Ctrl-C normally has.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        main = threading.get_ident()
        threading.Timer(0.2, lambda: signal.pthread_kill(main, signal.SIGINT)).start()
        try:
            {action}
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
    """, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "KeyboardInterrupt\n"


# --- Long computations poll for signals ------------------------------------------------------------

POLL_COUNT = """
    import signal
    import corvane_core as cc
    calls = 0
    def handler(signum, frame):
        global calls
        calls += 1
    signal.signal(signal.SIGALRM, handler)
    {setup}
    signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
    {call}
    signal.setitimer(signal.ITIMER_REAL, 0)
    print(calls)
    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGALRM, stop)
    signal.setitimer(signal.ITIMER_REAL, 0.05)
    try:
        {call}
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
"""

LONG_CALLS = {
    # 800 two-axis points and 20 quantities: 20 dense solves of 803 unknowns.
    "fit": ("points = [{'a': float(i % 37), 'b': float(i // 37)} for i in range(800)]\n"
            "    results = [cc.BuildupResult.from_dict({'buildup': {f'q{k}': 2.0 + 0.01 * i + k for k in range(20)}})"
            " for i in range(800)]",
            "cc.BuildupFit(points, results)"),
    # The same with a progress callback, which the polls take the lock back to call.
    "fit with progress": ("points = [{'a': float(i % 37), 'b': float(i // 37)} for i in range(800)]\n"
                          "    results = [cc.BuildupResult.from_dict({'buildup': {f'q{k}': 2.0 + 0.01 * i + k "
                          "for k in range(20)}}) for i in range(800)]",
                          "cc.BuildupFit(points, results, progress=lambda done, total: None)"),
    # 90,000 radial bins, each an importance estimate.
    "plan": ("concrete = cc.Material({'H': 0.01, 'O': 0.53, 'Si': 0.34, 'Ca': 0.044, 'Al': 0.034, 'Fe': 0.014, "
             "'Na': 0.016, 'K': 0.013}, 2.3)",
             "cc.build_weight_windows_maybe([cc.Layer(200.0, concrete)], cc.Source('neutron', 2e6), "
             "cc.Quantity.dose('AP'), 'neutron', 13.0 / 90000, 0.0)"),
    # A box source at order 96 (884,736 source points) seen from 8 detectors behind water.
    "extended source": ("water = cc.Material({'H2O': 1.0}, 1.0)\n"
                        "    box = cc.ExtendedSource.box((-1, -1, -1), (1, 1, 1), 1e6)",
                        "cc.calculate_extended_dose([cc.Shield.slab(water, 2.0, 5.0)], box, "
                        "[(10.0, float(k), 0.0) for k in range(8)], 'AP', None, 96)"),
    # The same box doubling its order from 32 to 128 (2.4 million points) for 4 detectors 1 mm
    # off its faces, where no two orders agree to the tolerance.
    "adaptive extended source": ("box = cc.ExtendedSource.box((-1, -1, -1), (1, 1, 1), 1e6)",
                                 "cc.calculate_extended_dose([], box, [(1.001, 0.0, 0.0), (-1.001, 0.0, 0.0), "
                                 "(0.0, 1.001, 0.0), (0.0, -1.001, 0.0)], 'AP', None, 32, tolerance=1e-12)"),
}


@pytest.mark.parametrize("kind", sorted(LONG_CALLS))
def test_long_computations_run_signal_handlers_and_stop_on_keyboard_interrupt(kind):
    # A timer signal every 10 ms: a handler that returns is run by every poll inside the call (a
    # call that never polls runs it once, after it returns); one that raises stops the call.
    setup, call = LONG_CALLS[kind]
    out = run_python(POLL_COUNT.format(setup=setup, call=call))
    assert out.returncode == 0, out.stderr
    polled, interrupted = out.stdout.split("\n")[:2]
    assert int(polled) >= 5 and interrupted == "KeyboardInterrupt"
