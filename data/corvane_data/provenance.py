"""Provenance of the generated tables: the evaluation behind every key (provenance.csv) and the
SHA-256 of every input file read and of every table written (tables_sha256.csv)."""

import csv
import os

from .common import DATA, GENERATED, inputs_read, sha256, write_text

DIGESTS = "tables_sha256.csv"
# The tables whose digests are recorded, in the order they are written.
OUTPUTS = ("catalogue.inc", "tables.bin", "line_values.bin", "tables.inc", "provenance.csv")


def write_provenance(neutron_prov, photon_prov, production_prov, out_dir=GENERATED):
    lines = ["table,key,evaluation,file,taken_from_key"]
    for table, prov in (("neutron", neutron_prov), ("photon", photon_prov),
                        ("photon_production", production_prov)):
        for key in sorted(prov, key=lambda k: k.encode()):
            evaluation, file, source = prov[key]
            lines.append(f"{table},{key},{evaluation},{file},{source}")
    write_text(os.path.join(out_dir, "provenance.csv"), "\n".join(lines) + "\n")


def _relative(path, folder):
    """`path` relative to `folder` with forward slashes, or None when it lies outside."""
    rel = os.path.relpath(path, folder)
    return None if rel.startswith(os.pardir) else rel.replace(os.sep, "/")


def _row_key(row):
    return (("input", "data", "output").index(row[0]), row[1].encode())


def write_digests(inputs, out_dir=GENERATED):
    """tables_sha256.csv: role, file, SHA-256 for every input file opened by this run (role
    "input", relative to the inputs folder; "data", relative to data/) and every table written
    (role "output", relative to the folder of the tables). Rows by role, then byte order."""
    rows = []
    for path in inputs_read():
        rel = _relative(path, inputs)
        role = "input"
        if rel is None:
            rel, role = _relative(path, DATA), "data"
        if rel is None:
            raise ValueError(f"input {path} lies neither in {inputs} nor in {DATA}")
        rows.append((role, rel, sha256(path)))
    rows += [("output", name, sha256(os.path.join(out_dir, name))) for name in OUTPUTS]
    rows.sort(key=_row_key)
    write_text(os.path.join(out_dir, DIGESTS),
               "role,file,sha256\n" + "".join(f"{r},{f},{d}\n" for r, f, d in rows))
    return rows


def verify_digests(inputs, generated=GENERATED):
    """[(ok, what)] per row of tables_sha256.csv: does the file there still have that digest?"""
    folders = {"input": inputs, "data": DATA, "output": generated}
    results = []
    with open(os.path.join(generated, DIGESTS), encoding="ascii", newline="") as f:
        for row in csv.DictReader(f):
            path = os.path.join(folders[row["role"]], *row["file"].split("/"))
            if not os.path.isfile(path):
                results.append((False, f"{row['role']} {row['file']}: missing"))
                continue
            got = sha256(path)
            results.append((got == row["sha256"], f"{row['role']} {row['file']}: SHA-256 {got}"
                            + ("" if got == row["sha256"] else f", recorded {row['sha256']}")))
    return results
