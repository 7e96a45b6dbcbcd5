#!/usr/bin/env python3
"""Build the compiled-in nuclear data tables of corvane_core from evaluated data files.

Run by hand from the repository root:

    python data/build_tables.py --inputs ../shared/data            # write data/generated/
    python data/build_tables.py --inputs ../shared/data --check    # cross-check the tables

Outputs (all under data/generated/, byte-for-byte reproducible from the same inputs):

    catalogue.inc      element symbols, natural isotopic compositions, nuclide masses
    tables.bin         one little-endian array of 64-bit floats holding every grid and value
    line_values.bin    the discrete photon lines' values, little-endian 32-bit floats
    tables.inc         the keyed indexes into tables.bin and line_values.bin (keys, offsets and lengths)
    provenance.csv     the evaluation behind every neutron and photon-production key
    tables_sha256.csv  the SHA-256 of every input file read and of every table above

The work is done by the package corvane_data beside this file; see data/README.md for what each
table holds and where its numbers come from.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from corvane_data.cli import main  # noqa: E402

if __name__ == "__main__":
    main(description=__doc__.splitlines()[0])
