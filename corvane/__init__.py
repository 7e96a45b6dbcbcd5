"""corvane: the Monte Carlo side of corvane_core.

Builds OpenMC models of corvane_core shields, runs them and returns the tallies as
corvane_core.BuildupResult objects under the module's quantity keys; writes OpenMC
cross-section libraries (with stand-in neutron files for photon-only runs); attaches
weight-window plans. OpenMC itself is optional: `pip install corvane_core[openmc]`.
Nothing here imports OpenMC until it is needed.

Beside the bridge: results as tables (result_rows, results_table: pandas when installed), a
progress bar for the long calls' progress callbacks (progress_bar), and pictures in
corvane.plot (matplotlib, `pip install corvane_core[plot]`).
"""

from importlib import metadata as _metadata

from ._openmc import OpenMCMissingError, openmc_version, require_openmc
from .cross_sections import DataMissingError, resolve_data_location, write_cross_sections
from .extended_model import (
    ExtendedModel,
    attach_mesh_weight_windows,
    build_extended_model,
    mesh_lower_bounds,
    plan_mesh_weight_windows,
)
from .model import GEOMETRIES, RESPONSES, ShieldModel, build_model, checkpoint_radii
from .progress import ProgressBar, progress_bar
from .results import make_result, point_kernel_values, quantity_keys
from .run import OpenMCRunError, ShieldRun, TallyRun, execute_model, run_model, simulate, transport_time
from .tables import result_rows, results_table
from .weight_windows import (
    WeightWindowArguments,
    WeightWindowSettings,
    apply_weight_windows,
    weight_window_arguments,
    weight_window_settings,
)

try:
    __version__ = _metadata.version("corvane_core")
except _metadata.PackageNotFoundError:  # the package imported from a source tree
    __version__ = "unknown"

__all__ = [
    "GEOMETRIES", "RESPONSES", "DataMissingError", "OpenMCMissingError", "OpenMCRunError", "ProgressBar", "ShieldModel",
    "ShieldRun", "TallyRun", "WeightWindowArguments", "WeightWindowSettings", "execute_model",
    "transport_time",
    "apply_weight_windows", "build_model", "checkpoint_radii", "make_result",
    "openmc_version", "point_kernel_values", "progress_bar", "quantity_keys", "require_openmc", "result_rows",
    "results_table",
    "resolve_data_location", "run_model", "simulate", "weight_window_arguments",
    "weight_window_settings", "write_cross_sections",
    "ExtendedModel", "attach_mesh_weight_windows", "build_extended_model", "mesh_lower_bounds",
    "plan_mesh_weight_windows",
]
