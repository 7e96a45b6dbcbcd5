"""cross_sections.xml for the OpenMC runs of the bridge.

The data folder holds ENDF/B HDF5 files for OpenMC in two subfolders: `photon/` with one
photo-atomic file per element (`Fe.h5`) and `neutron/` with one incident-neutron file per
nuclide (`Fe56.h5`). `write_cross_sections` registers the files a problem needs and writes the
library file.

Stand-in neutron files. OpenMC loads incident-neutron data for every nuclide of every material,
even when only photons are transported, while photon transport itself reads only the element
files. For a photon-only run a nuclide without a neutron file therefore gets a stand-in: a copy
of H1.h5 whose top group is renamed to the nuclide and whose attributes Z, A, metastable and
atomic_weight_ratio are set to the nuclide's. Materials of the bridge are given in atom
densities, so no nuclide mass is read from these files. A stand-in is refused whenever
neutrons are transported: its cross sections are those of hydrogen.
"""

import os
import re
import shutil
from pathlib import Path

from ._openmc import require_openmc

CROSS_SECTIONS_ENV = "OPENMC_CROSS_SECTIONS"
STAND_IN_TEMPLATE = "H1"
_NUCLIDE_NAME = re.compile(r"^([A-Z][a-z]?)(\d+)(?:_m(\d+))?$")


class DataMissingError(FileNotFoundError):
    """The OpenMC data a problem needs are not where the bridge was told to look."""


def split_nuclide(name):
    """("Fe", 56, 0) for "Fe56", ("Am", 242, 1) for "Am242_m1"."""
    match = _NUCLIDE_NAME.match(name)
    if match is None:
        raise ValueError(f"not a nuclide name: {name!r}")
    symbol, mass_number, metastable = match.groups()
    return symbol, int(mass_number), int(metastable or 0)


def resolve_data_location(cross_sections=None):
    """Where the OpenMC data are: `cross_sections` if given, else the environment variable
    OPENMC_CROSS_SECTIONS. Returns ("xml", path) for a cross_sections.xml file or ("folder",
    path) for a folder with photon/ and neutron/ HDF5 files; raises DataMissingError otherwise."""
    origin = "the cross_sections argument"
    if cross_sections is None:
        cross_sections = os.environ.get(CROSS_SECTIONS_ENV)
        origin = f"${CROSS_SECTIONS_ENV}"
    if not cross_sections:
        raise DataMissingError(
            "no OpenMC data given: pass cross_sections= (a cross_sections.xml, or a folder with "
            f"photon/ and neutron/ HDF5 files) or set {CROSS_SECTIONS_ENV}")
    path = Path(cross_sections)
    if path.is_file():
        return "xml", path
    if path.is_dir() and ((path / "photon").is_dir() or (path / "neutron").is_dir()):
        return "folder", path
    raise DataMissingError(
        f"OpenMC data not found at {path} (from {origin}): expected a cross_sections.xml file or "
        "a folder with photon/ and neutron/ HDF5 files")


def make_stand_in(nuclide, template, destination):
    """Write a stand-in incident-neutron file for `nuclide` at `destination`: a copy of the
    `template` file (H1.h5) with its top group renamed and its identity attributes set. Only for
    photon-only runs (see the module docstring)."""
    import h5py  # noqa: PLC0415 (comes with openmc)

    openmc = require_openmc()
    symbol, mass_number, metastable = split_nuclide(nuclide)
    shutil.copyfile(template, destination)
    with h5py.File(destination, "r+") as f:
        (old_name,) = [name for name in f if isinstance(f[name], h5py.Group)]
        f.move(old_name, nuclide)
        group = f[nuclide]
        group.attrs["Z"] = openmc.data.ATOMIC_NUMBER[symbol]
        group.attrs["A"] = mass_number
        group.attrs["metastable"] = metastable
        group.attrs["atomic_weight_ratio"] = (
            openmc.data.atomic_mass(f"{symbol}{mass_number}") / openmc.data.NEUTRON_MASS)
    return Path(destination)


def write_cross_sections(nuclides, elements, data_dir, path, transport_neutrons,
                         stand_in_dir=None):
    """write_cross_sections(nuclides, elements, data_dir, path, transport_neutrons, stand_in_dir=None)
    --

    Write a cross_sections.xml at `path` registering, from `data_dir`, the neutron file of each
    of `nuclides` and the photon file of each of `elements`. Returns a dict with the lists
    "stand_ins" (nuclides given a stand-in neutron file) and "files" (registered paths).

    With `transport_neutrons` false (a photon-only run), a nuclide without a neutron file gets a
    stand-in made from H1.h5 in `stand_in_dir` (default: beside `path`); with it true, missing
    neutron files raise DataMissingError naming them. A missing photon file always raises.
    """
    openmc = require_openmc()
    data_dir = Path(data_dir)
    path = Path(path)
    stand_in_dir = Path(stand_in_dir) if stand_in_dir is not None else path.parent / "stand_ins"
    neutron_dir, photon_dir = data_dir / "neutron", data_dir / "photon"

    missing_photon = sorted(e for e in set(elements) if not (photon_dir / f"{e}.h5").is_file())
    if missing_photon:
        raise DataMissingError(
            f"no photon data for {', '.join(missing_photon)} in {photon_dir}")
    missing_neutron = sorted(n for n in set(nuclides) if not (neutron_dir / f"{n}.h5").is_file())
    if missing_neutron and transport_neutrons:
        raise DataMissingError(
            f"no incident-neutron data for {', '.join(missing_neutron)} in {neutron_dir}; a run "
            "that transports neutrons needs real data for every nuclide (define the materials "
            "from the nuclides that folder holds)")
    template = neutron_dir / f"{STAND_IN_TEMPLATE}.h5"
    if missing_neutron and not template.is_file():
        raise DataMissingError(
            f"no incident-neutron data for {', '.join(missing_neutron)} and no {template} to make "
            "stand-ins from")

    library = openmc.data.DataLibrary()
    files = []
    for nuclide in sorted(set(nuclides)):
        source = neutron_dir / f"{nuclide}.h5"
        if nuclide in missing_neutron:
            stand_in_dir.mkdir(parents=True, exist_ok=True)
            source = make_stand_in(nuclide, template, stand_in_dir / f"{nuclide}.h5")
        files.append(source)
    files += [photon_dir / f"{e}.h5" for e in sorted(set(elements))]
    for f in files:
        library.register_file(f)
    path.parent.mkdir(parents=True, exist_ok=True)
    library.export_to_xml(path)
    return {"stand_ins": missing_neutron, "files": [str(f) for f in files]}


def check_library(xml_path, nuclides, elements):
    """Raise DataMissingError if the cross_sections.xml at `xml_path` lacks a neutron entry for
    one of `nuclides` or a photon entry for one of `elements`."""
    openmc = require_openmc()
    library = openmc.data.DataLibrary.from_xml(xml_path)
    have = {(lib["type"], m) for lib in library.libraries for m in lib["materials"]}
    missing = sorted({f"{n} (neutron)" for n in nuclides if ("neutron", n) not in have}
                     | {f"{e} (photon)" for e in elements if ("photon", e) not in have})
    if missing:
        raise DataMissingError(f"{xml_path} has no data for {', '.join(missing)}")
