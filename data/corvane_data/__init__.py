"""The data tool of corvane_core: reads evaluated nuclear data files and writes the tables the
module compiles in (data/generated/). data/build_tables.py is its command line.

Modules:

    common      paths, output writing, SHA-256, the record of the input files a run opens
    catalogue   element symbols, natural compositions (data/natural_abundances.csv), AME2020 masses
    endf6       ENDF-6 reading: numbers, TAB1 records, sections, interpolation laws
    removal     neutron removal cross sections (MF3 with the forward fraction of MF4/MT2)
    photon      photon cross sections (MT501), thinned for log-log interpolation
    dose        ICRP 116 dose coefficients
    production  neutron-induced photon production (MF12, MF13, MF15)
    image       tables.bin and its keyed index tables.inc
    provenance  provenance.csv and tables_sha256.csv
    checks      --check: the tables read back as the module reads them, against an independent
                reading of the evaluated files and the recorded digests
    cli         the command line
"""
