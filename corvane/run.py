"""Run a shield model with OpenMC and read its tallies back as BuildupResult objects."""

import os
import queue
import re
import resource
import subprocess
import sys
import tempfile
import threading
import time
import warnings
from dataclasses import dataclass, field
from pathlib import Path

from ._openmc import openmc_executable, openmc_version, require_openmc
from .cross_sections import check_library, resolve_data_location, write_cross_sections
from .model import PSV_TO_SV, build_model, tally_name
from .results import make_result, point_kernel_values, quantity_keys
from .weight_windows import apply_weight_windows, weight_window_settings

# Runs expected to take longer than this get a progress line.
PROGRESS_AFTER_S = 3.0
# A run stopped by its time budget has at least this many batches.
MIN_BATCHES = 10
_BATCH_LINE = re.compile(r"^\s*(?:Simulating batch\s+)?(\d+)(?:/\d+)?\s")
_STATEPOINT = re.compile(r"^statepoint\.(\d+)\.h5$")


class OpenMCRunError(RuntimeError):
    """OpenMC stopped with an error; the message holds the end of its output."""


@dataclass
class ShieldRun:
    """What one OpenMC run of a shield gave.

    `total` and `uncollided` are BuildupResult objects under the module's quantity keys
    (flux-{particle}, dose-{geo}-{particle}, and for a neutron source dose-{geo}-coupled-photon
    and dose-{geo}-total in `total`): Monte Carlo value and standard deviation per source
    particle, the point-kernel value, their ratio and the optical thickness.
    """

    total: object
    uncollided: object
    particles: int                   # per batch
    batches: int                     # batches requested
    batches_done: int                # batches in the results (fewer if the time budget ran out)
    seed: int
    threads: int
    transport_time_s: float          # OpenMC's own transport timer, wall clock
    openmc_version: str
    stand_ins: list = field(default_factory=list)
    tallies: dict = field(default_factory=dict)   # tally name -> (mean, std_dev), per particle
    workdir: str = ""
    process_cpu_time_s: float = 0.0  # CPU time of the OpenMC process, data reading included

    @property
    def cpu_time_s(self):
        """Transport CPU time: the wall-clock transport time times the threads used (on a busy
        machine this overstates the CPU time; process_cpu_time_s is measured, but includes
        reading the data)."""
        return self.transport_time_s * self.threads


def simulate(layers, source, geometries=None, *, particles=10_000, batches=10, threads=1,
             seed=1, time_budget_s=None, cross_sections=None, weight_windows=None,
             workdir=None, progress=None, weight_window_options=None, window_surfaces=True):
    """simulate(layers, source, geometries=None, *, particles=10000, batches=10, threads=1, seed=1, time_budget_s=None, cross_sections=None, weight_windows=None, workdir=None, progress=None, weight_window_options=None, window_surfaces=True)
    --

    Build the OpenMC model of the shield (see corvane.model) and run it. Returns a ShieldRun.

    Args:
        layers, source: the corvane_core Layer list and Source.
        geometries: dose geometries to tally (default all six); the responses "H*(10)",
            "air-kerma" and "exposure" (photon sources) may be added.
        particles, batches: particles per batch and number of batches.
        threads, seed: OpenMC threads and random number seed.
        time_budget_s: stop after this many seconds of transport and use the batches
            completed by then (never fewer than 10, or `batches` if fewer).
        cross_sections: a cross_sections.xml, or a folder with photon/ and neutron/ HDF5
            files (a library is then written, with stand-in neutron files for photon-only
            runs); default $OPENMC_CROSS_SECTIONS.
        weight_windows: a corvane_core.WeightWindowPlan (or None) for the source particle, or
            a dict {"neutron": plan, "photon": plan} (a neutron source's secondary photons get
            windows of their own that way), each applied with the OpenMC settings of
            corvane.weight_window_settings.
        workdir: folder for OpenMC's files (default: a temporary folder, removed afterwards).
        progress: True or False to show a progress line or not; None shows it once a run has
            taken more than a few seconds.
        weight_window_options: keyword arguments for weight_window_settings (upper_bound_ratio,
            survival_ratio, max_split, ...), the same for every plan; the source energy of a
            one-energy source is passed for the source particle's plan.
        window_surfaces: with weight windows, a sphere at every radial window edge inside the
            shield (build_model's surfaces_at), so that OpenMC checks the windows where a
            particle crosses their edges and not only at its collisions; False keeps one cell
            per layer.
    """  # noqa: E501 (the signature line of a text signature is one line)
    from .model import GEOMETRIES, checkpoint_radii  # noqa: PLC0415

    plans = _plans_by_particle(weight_windows, source.particle)
    radius = sum(layer.thickness for layer in layers)
    surfaces = checkpoint_radii(plans.values(), radius) if window_surfaces else ()
    shield = build_model(layers, source, GEOMETRIES if geometries is None else geometries,
                         surfaces_at=surfaces)
    for particle, plan in plans.items():
        options = dict(weight_window_options or {})
        if particle == source.particle and isinstance(source.energy, (int, float)):
            options.setdefault("source_energy", float(source.energy))
        apply_weight_windows(shield.model, plan, particle,
                             settings=weight_window_settings(plan, particle, **options))
    return run_model(shield, particles=particles, batches=batches, threads=threads, seed=seed,
                     time_budget_s=time_budget_s, cross_sections=cross_sections,
                     workdir=workdir, progress=progress)


def _plans_by_particle(weight_windows, source_particle):
    """{particle: plan} from simulate's weight_windows: None, a plan for the source particle or
    a dict by particle (None values dropped)."""
    if weight_windows is None:
        return {}
    if isinstance(weight_windows, dict):
        return {particle: plan for particle, plan in weight_windows.items() if plan is not None}
    return {source_particle: weight_windows}


def run_model(shield, *, particles=10_000, batches=10, threads=1, seed=1, time_budget_s=None,
              cross_sections=None, workdir=None, progress=None):
    """run_model(shield, *, particles=10000, batches=10, threads=1, seed=1, time_budget_s=None, cross_sections=None, workdir=None, progress=None)
    --

    Run a ShieldModel (from build_model, possibly changed by the caller) and return a ShieldRun;
    the arguments are those of `simulate`.
    """  # noqa: E501 (the signature line of a text signature is one line)
    require_openmc()
    resolve_data_location(cross_sections)
    if workdir is None:
        with tempfile.TemporaryDirectory(prefix="corvane-openmc-") as tmp:
            return _run_in(shield, Path(tmp), cross_sections, int(particles), int(batches),
                           int(threads), int(seed), time_budget_s, progress, keep=False)
    return _run_in(shield, Path(workdir), cross_sections, int(particles), int(batches),
                   int(threads), int(seed), time_budget_s, progress, keep=True)


@dataclass
class TallyRun:
    """The tallies of one OpenMC run: name -> (mean, std_dev) arrays per source particle, flat
    in OpenMC's filter-bin order, and how the run went."""

    tallies: dict
    batches_done: int
    runtime: dict
    stand_ins: list
    process_cpu_time_s: float = 0.0   # CPU time of the OpenMC process, data reading included


def execute_model(model, workdir, *, nuclides, elements, transports_neutrons, cross_sections=None,
                  particles=10_000, batches=10, threads=1, seed=1, time_budget_s=None,
                  progress=None):
    """execute_model(model, workdir, *, nuclides, elements, transports_neutrons, cross_sections=None, particles=10000, batches=10, threads=1, seed=1, time_budget_s=None, progress=None)
    --

    Run any openmc.Model in `workdir` with a cross-section library for `nuclides` and
    `elements` (see write_cross_sections) and return a TallyRun. The building block of
    run_model, for models the bridge does not build itself.
    """  # noqa: E501 (the signature line of a text signature is one line)
    openmc = require_openmc()
    if int(batches) < 2:
        raise ValueError(f"batches must be >= 2 for a standard deviation, got {batches}")
    if int(particles) < 1 or int(threads) < 1:
        raise ValueError("particles and threads must be >= 1")
    kind, location = resolve_data_location(cross_sections)
    workdir = Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    stand_ins = []
    if kind == "folder":
        xml = workdir / "cross_sections.xml"
        written = write_cross_sections(nuclides, elements, location, xml,
                                       transport_neutrons=transports_neutrons,
                                       stand_in_dir=workdir / "stand_ins")
        stand_ins = written["stand_ins"]
    else:
        xml = location
        check_library(xml, nuclides, elements)
    for old in workdir.glob("statepoint.*.h5"):
        old.unlink()

    model.materials.cross_sections = str(Path(xml).resolve())
    settings = model.settings
    settings.particles = int(particles)
    settings.batches = int(batches)
    settings.seed = int(seed)
    settings.output = {"tallies": False, "summary": False}
    if time_budget_s is not None:
        # A statepoint after every batch: when the budget runs out, the last complete one holds
        # the results of the batches done.
        settings.statepoint = {"batches": list(range(1, int(batches) + 1))}
    model.export_to_model_xml(str(workdir / "model.xml"))

    env = dict(os.environ, OPENMC_CROSS_SECTIONS=str(Path(xml).resolve()))
    command = [openmc_executable(), "-s", str(int(threads)), "model.xml"]
    log, cpu_time = _execute(command, workdir, env, int(batches), time_budget_s, progress)
    tallies, batches_done, runtime = _read_last_statepoint(openmc, workdir, log)
    return TallyRun(tallies=tallies, batches_done=batches_done, runtime=runtime,
                    stand_ins=stand_ins, process_cpu_time_s=cpu_time)


def _run_in(shield, workdir, cross_sections, particles, batches, threads, seed, time_budget_s,
            progress, keep):
    run = execute_model(shield.model, workdir, nuclides=shield.nuclides,
                        elements=shield.elements,
                        transports_neutrons=shield.transports_neutrons,
                        cross_sections=cross_sections, particles=particles, batches=batches,
                        threads=threads, seed=seed, time_budget_s=time_budget_s,
                        progress=progress)
    tallies = {name: (float(mean[0]), float(std[0])) for name, (mean, std) in run.tallies.items()}
    total, uncollided = _results(shield, tallies)
    return ShieldRun(total=total, uncollided=uncollided, particles=particles, batches=batches,
                     batches_done=run.batches_done, seed=seed, threads=threads,
                     transport_time_s=transport_time(run.runtime),
                     openmc_version=openmc_version(), stand_ins=run.stand_ins, tallies=tallies,
                     workdir=str(workdir) if keep else "",
                     process_cpu_time_s=run.process_cpu_time_s)


def transport_time(runtime):
    """OpenMC's transport timer (wall clock, s) from a statepoint's runtime dict."""
    return float(runtime.get("transport", runtime.get("simulation", 0.0)))


def _results(shield, tallies):
    """Total and uncollided BuildupResult of a run from its tallies (per source particle)."""
    norm = shield.score_normalisation
    source_particle = shield.source.particle
    pk, optical_thickness = point_kernel_values(shield.layers, shield.source, shield.geometries)
    parts = {False: ({}, {}), True: ({}, {})}
    for particle in shield.particles:
        keys = quantity_keys(source_particle, particle, shield.geometries)
        for uncollided in ((False, True) if particle == source_particle else (False,)):
            mc, sd = parts[uncollided]
            for kind, key in keys.items():
                name = tally_name("flux" if kind == "flux" else f"dose-{kind}", particle,
                                  uncollided)
                mean, std = tallies[name]
                unit = 1.0 if kind == "flux" else PSV_TO_SV
                mc[key] = mean * unit / norm
                sd[key] = std * unit / norm
    coupled = source_particle == "neutron"
    total = make_result(*parts[False], pk, optical_thickness, coupled=coupled)
    uncollided = make_result(*parts[True], pk, optical_thickness)
    return total, uncollided


def _execute(command, cwd, env, batches, time_budget_s, progress):
    """Run OpenMC, showing a progress line on stderr when asked (or once the run has taken
    PROGRESS_AFTER_S), and stop it when the time budget is spent. The budget counts from the
    start of transport (after the data are read) and a run is not stopped before MIN_BATCHES
    batches have been written, for a standard deviation worth the name. Returns its output lines."""
    cpu_before = _children_cpu_time()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, bufsize=1)
    lines = queue.Queue()

    def reader():
        for line in process.stdout:
            lines.put(line)
        lines.put(None)

    threading.Thread(target=reader, daemon=True).start()
    start = time.monotonic()
    log, done_batches, shown, stopped, last_shown = [], 0, False, False, None
    transport_start = None
    while True:
        try:
            line = lines.get(timeout=0.2)
        except queue.Empty:
            line = ""
        if line is None:
            break
        if line:
            log.append(line)
            match = _BATCH_LINE.match(line)
            if match and int(match.group(1)) <= batches:
                done_batches = max(done_batches, int(match.group(1)))
        elapsed = time.monotonic() - start
        wanted = progress or (progress is None and elapsed > PROGRESS_AFTER_S)
        if wanted and (done_batches, int(elapsed)) != last_shown:
            last_shown = (done_batches, int(elapsed))
            budget = f" of {time_budget_s:.0f} s" if time_budget_s is not None else ""
            sys.stderr.write(f"\rOpenMC: batch {done_batches}/{batches}, {elapsed:.0f} s{budget} ")
            sys.stderr.flush()
            shown = True
        if transport_start is None and "TRANSPORT SIMULATION" in (line or ""):
            transport_start = time.monotonic()
        if (time_budget_s is not None and not stopped and transport_start is not None
                and time.monotonic() - transport_start > time_budget_s
                and any(int(m.group(1)) >= min(MIN_BATCHES, batches) for p in Path(cwd).iterdir()
                        if (m := _STATEPOINT.match(p.name)))):
            process.terminate()
            stopped = True
    process.wait()
    cpu_time = _children_cpu_time() - cpu_before
    if shown:
        sys.stderr.write("\n")
    if process.returncode != 0 and not stopped:
        tail = "".join(log[-25:])
        raise OpenMCRunError(f"OpenMC failed (exit status {process.returncode}):\n{tail}")
    return log, cpu_time


def _children_cpu_time():
    """User + system CPU seconds of the finished child processes of this process."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def _read_last_statepoint(openmc, workdir, log):
    """Tallies {name: (mean, std_dev)}, batches and runtime of the statepoint of the last complete
    batch. A run stopped by its time budget may have been writing the newest statepoint: a file
    that does not open or read completely is skipped for the one before it."""
    found = sorted(((int(m.group(1)), p) for p in workdir.iterdir()
                    if (m := _STATEPOINT.match(p.name))), reverse=True)
    for _, path in found:
        try:
            with warnings.catch_warnings():
                # Reading tallies back re-creates filters under the ids of the model's filters.
                warnings.simplefilter("ignore", category=openmc.IDWarning)
                with openmc.StatePoint(str(path), autolink=False) as sp:
                    tallies = {t.name: (t.mean.ravel().copy(), t.std_dev.ravel().copy())
                               for t in sp.tallies.values()}
                    return (tallies, int(sp.current_batch),
                            {k: float(v) for k, v in sp.runtime.items()})
        except Exception:  # noqa: BLE001 (a truncated file fails in h5py in various ways)
            continue
    tail = "".join(log[-25:])
    raise OpenMCRunError(f"OpenMC wrote no readable statepoint; end of its output:\n{tail}")
