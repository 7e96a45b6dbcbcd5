"""Fluence-to-response tables beside the ICRP 116 effective dose, as a compiled-in table.

Reads the response folder of the shared data (`response/` under --inputs, CSV transcriptions of
the publications) and writes

    generated/responses.inc         the tables compiled into the module (C++ initialisers)
    generated/responses_sha256.csv  role, file, SHA-256 of every file read and written

The responses, per unit fluence (the module multiplies by the flux and by 1e-12):

- "H*(10)": ambient dose equivalent, ICRP Publication 74 (1996), Tables A.21 (photons, 10 keV to
  10 MeV) and A.42 (neutrons, 1 meV to 20 MeV), in pSv cm^2, copied as written.
- "air-kerma": photon (collision) air kerma K/phi = E (mu_en/rho)_air, in pGy cm^2. mu_en/rho of
  dry air near sea level is the mass-weighted sum of its elements (C 0.000124, N 0.755268,
  O 0.231781, Ar 0.012827; NIST), each element's mu_en/rho (Hubbell and Seltzer, NIST Standard
  Reference Database 126) interpolated log-log in energy on the union of the element grids. The
  argon K edge (3.2029 keV) stays a step: two points at one energy.
- "exposure": photon exposure X/phi = (K/phi) / (W/e), W/e = 33.97 J/C (ICRU Report 90 gives
  33.97 eV per ion pair in dry air), 1 R = 2.58e-4 C/kg: in pR cm^2.

E in J: E[MeV] x 1.602176634e-13 J/MeV (SI, exact). K/phi [Gy cm^2] = E[J] x mu_en/rho [cm^2/g]
x 1000 g/kg.

Usage (run by hand; the output is committed; standard library only, well under a second):
    python data/build_responses.py --inputs ../shared/data
"""
import argparse
import csv
import decimal
import hashlib
import math
import pathlib
import sys

HERE = pathlib.Path(__file__).parent
OUT = HERE / "generated"

H10_PHOTON = "response/icrp74_h10_photon.csv"
H10_NEUTRON = "response/icrp74_h10_neutron.csv"
MU_EN = "response/nist_mu_en_over_rho.csv"

# Dry air near sea level, mass fractions by Z (NIST, as in the response folder's README).
DRY_AIR = {6: 0.000124, 7: 0.755268, 8: 0.231781, 18: 0.012827}
J_PER_MEV = 1.602176634e-13  # SI: elementary charge x 1e6
W_OVER_E = 33.97  # J/C, mean energy per ion pair formed in dry air over the electron charge
C_PER_KG_PER_R = 2.58e-4  # definition of the roentgen
G_PER_KG = 1000.0
PICO = 1e12


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def read_h10(path):
    """(energies eV, values pSv cm^2) of an ICRP 74 table."""
    rows = read_rows(path)
    # The decimal text times 10^6, rounded once (2.53e-8 MeV is 0.0253 eV, not 0.025300000000000003).
    energies = [float(decimal.Decimal(r["energy_MeV"]).scaleb(6)) for r in rows]
    return energies, [float(r["H10_pSv_cm2"]) for r in rows]


def read_mu_en(path):
    """Z -> [(energy eV, mu_en/rho cm^2/g)] in file order (an edge is two rows at one energy)."""
    table = {}
    for r in read_rows(path):
        table.setdefault(int(r["Z"]), []).append((float(r["energy_eV"]), float(r["mu_en_over_rho_cm2_per_g"])))
    return table


def element_value(rows, energy, above):
    """mu_en/rho of one element at `energy`, log-log between its points; at an edge energy the
    value below it, or above it with `above`."""
    at = [v for e, v in rows if e == energy]
    if at:
        return at[-1] if above else at[0]
    for (e0, v0), (e1, v1) in zip(rows, rows[1:]):
        if e0 < energy < e1:
            t = math.log(energy / e0) / math.log(e1 / e0)
            return math.exp(math.log(v0) + t * math.log(v1 / v0))
    raise ValueError(f"energy {energy} eV outside the mu_en/rho table")


def air_mu_en(table):
    """(energies eV, mu_en/rho of dry air cm^2/g) on the union of the element grids."""
    elements = {z: table[z] for z in DRY_AIR}
    low = max(rows[0][0] for rows in elements.values())
    high = min(rows[-1][0] for rows in elements.values())
    grid = sorted({e for rows in elements.values() for e, _ in rows if low <= e <= high})
    edges = {e for rows in elements.values() for (e, _), (f, _) in zip(rows, rows[1:]) if e == f}
    energies, values = [], []
    for e in grid:
        for above in ((False, True) if e in edges else (False,)):
            energies.append(e)
            # Added in order, one rounding each: sum() of floats compensates from Python 3.12 on,
            # and the table must come out the same whichever Python runs the tool.
            value = 0.0
            for z, w in DRY_AIR.items():
                value += w * element_value(elements[z], e, above)
            values.append(value)
    return energies, values


def air_kerma(energies, mu_en_air):
    """pGy cm^2 per photon at each energy."""
    return [e * 1e-6 * J_PER_MEV * mu * G_PER_KG * PICO for e, mu in zip(energies, mu_en_air)]


def exposure(kerma_pgy):
    """pR cm^2 per photon: collision air kerma over W/e, in roentgen."""
    gy_per_r = W_OVER_E * C_PER_KG_PER_R
    return [k / gy_per_r for k in kerma_pgy]


def number(x):
    return repr(float(x))


def array_text(name, values):
    body = ",\n".join("    " + ", ".join(number(v) for v in values[i:i + 6]) for i in range(0, len(values), 6))
    return f"constexpr double {name}[] = {{\n{body},\n}};\n"


def write_inc(tables, path):
    parts = [
        "// Generated by data/build_responses.py from the response folder of the shared data; do not\n"
        "// edit. Energies in eV; H*(10) in pSv cm^2 (ICRP 74), air kerma in pGy cm^2 and exposure in\n"
        "// pR cm^2 (E x mu_en/rho of dry air, NIST SRD 126; W/e = 33.97 J/C, 1 R = 2.58e-4 C/kg).\n",
    ]
    for name, (energies, values) in tables.items():
        parts.append(array_text(f"k{name}Energy", energies))
        parts.append(array_text(f"k{name}Value", values))
    path.write_text("".join(parts))


def build(inputs, out=OUT):
    """Writes responses.inc and responses_sha256.csv into `out`; returns the tables."""
    inputs, out = pathlib.Path(inputs), pathlib.Path(out)
    inc, digests = out / "responses.inc", out / "responses_sha256.csv"
    h10_photon = read_h10(inputs / H10_PHOTON)
    h10_neutron = read_h10(inputs / H10_NEUTRON)
    energies, mu = air_mu_en(read_mu_en(inputs / MU_EN))
    kerma = air_kerma(energies, mu)
    tables = {
        "H10Photon": h10_photon,
        "H10Neutron": h10_neutron,
        "AirKermaPhoton": (energies, kerma),
        "ExposurePhoton": (energies, exposure(kerma)),
    }
    out.mkdir(exist_ok=True)
    write_inc(tables, inc)
    rows = [("input", p, sha256(inputs / p)) for p in (H10_NEUTRON, H10_PHOTON, MU_EN)]
    rows.append(("output", inc.name, sha256(inc)))
    with open(digests, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(("role", "file", "sha256"))
        w.writerows(rows)
    return tables


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inputs", default=str(HERE.parent.parent / "shared" / "data"),
                        help="the shared data folder holding response/ (default ../shared/data)")
    parser.add_argument("--output", default=str(OUT), help="where to write (default data/generated)")
    args = parser.parse_args(argv)
    tables = build(args.inputs, args.output)
    for name, (energies, _) in tables.items():
        print(f"{name}: {len(energies)} points, {energies[0]:g} to {energies[-1]:g} eV")
    print(f"wrote responses.inc and responses_sha256.csv in {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
