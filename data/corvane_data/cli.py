"""The command line of data/build_tables.py: write the tables, or cross-check them."""

import argparse
import os
import sys

from .catalogue import catalogue, write_catalogue
from .checks import check
from .common import GENERATED, HERE, forget_inputs
from .dose import dose_tables
from .image import write_tables
from .photon import photon_table
from .production import photon_production_table
from .provenance import write_digests, write_provenance
from .removal import neutron_table

INPUT_FOLDERS = ("neutrons", "photoatomic", "dose", "masses")
INPUTS_HELP = ("data/README.md ('Inputs and provenance', 'Regenerating') lists the files each "
               "subfolder needs and where they come from")


def build(inputs, out_dir=GENERATED):
    """Reads the evaluated files under `inputs` and writes every table into `out_dir`."""
    forget_inputs()
    abund, masses = catalogue(inputs)
    write_catalogue(abund, masses, out_dir)
    dose = [(p, dose_tables(inputs, p)) for p in ("photon", "neutron")]
    photon, photon_prov = photon_table(inputs)
    neutron, neutron_prov = neutron_table(inputs)
    production, production_prov = photon_production_table(inputs, neutron_prov)
    doubles = write_tables(dose, photon, neutron, production, out_dir)
    write_provenance(neutron_prov, photon_prov, production_prov, out_dir)
    write_digests(inputs, out_dir)
    print(f"tables.bin: {doubles} doubles, {doubles * 8} bytes")


def run(inputs, check_only):
    if check_only:
        sys.exit(0 if check(inputs) else 1)
    build(inputs)


def main(argv=None, description=None):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--inputs", default=os.path.join(HERE, "..", "..", "shared", "data"),
                        help="folder with neutrons/, photoatomic/, dose/ and masses/")
    parser.add_argument("--check", action="store_true",
                        help="cross-check the generated tables instead of writing them")
    args = parser.parse_args(argv)
    inputs = os.path.abspath(args.inputs)
    missing = [d for d in INPUT_FOLDERS if not os.path.isdir(os.path.join(inputs, d))]
    if missing:
        parser.error(f"the evaluated input files are not in {inputs} (no {', '.join(d + '/' for d in missing)}): "
                     f"give their folder with --inputs; {INPUTS_HELP}")
    try:
        run(inputs, args.check)
    except FileNotFoundError as e:
        parser.error(f"input file missing: {e.filename}; {INPUTS_HELP}")
