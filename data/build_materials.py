"""The materials of the PNNL compendium by name, as a compiled-in table.

R.J. McConn Jr, C.J. Gesh, R.T. Pagh, R.A. Rucker, R.G. Williams III, "Compendium of Material
Composition Data for Radiation Transport Modeling", PNNL-15870 Rev. 2, Pacific Northwest National
Laboratory, 2021: 411 materials with their densities and compositions. The tool reads the
compendium's JSON file (`materials_compendium/MaterialsCompendium.json`) from the wheel of the PyPI
package `materials-compendium` 0.1.2 (pyne, BSD-2-Clause; a data-tool input only, never a
dependency of the module) and writes

    generated/materials.inc             the table compiled into the module
    generated/materials_provenance.csv  per material: name, density, components, their sum

Per material: its name and density (g/cm^3) as the compendium writes them, and its composition as
mass fractions of the whole material (`WeightFraction_whole`): an element of natural isotopic
composition by its symbol ("Fe"), an element the compendium gives isotope by isotope (enriched
uranium, plutonium grades, heavy water, Li-6 and B-10 enriched compounds: those marked not
`NonIsotopic`) by its nuclides ("U235"), each isotope's own fraction of the whole; zero fractions
are left out (where an element's isotopes do not add up to the element, they are scaled to
it: one material, below). The module looks names up folded (lower-case letters and digits only), so the table
holds the folded names with the aliases below, sorted; the tool stops if two of them fold alike.

Usage (run by hand; the output is committed):
    pip download materials-compendium==0.1.2 --no-deps -d /tmp/compendium
    python data/build_materials.py /tmp/compendium/materials_compendium-0.1.2-py3-none-any.whl
"""
import csv
import hashlib
import json
import pathlib
import re
import sys
import zipfile

HERE = pathlib.Path(__file__).parent
JSON_PATH = "materials_compendium/MaterialsCompendium.json"

# The names people use for the materials of shielding work -> the compendium's name.
ALIASES = {
    "water": "Water, Liquid",
    "light water": "Water, Liquid",
    "heavy water": "Water, Heavy",
    "air": "Air (dry, near sea level)",
    "dry air": "Air (dry, near sea level)",
    "lead": "Lead",
    "concrete": "Concrete, Ordinary (NIST)",
    "ordinary concrete": "Concrete, Ordinary (NIST)",
    "regular concrete": "Concrete, Ordinary (NIST)",
    "barite concrete": "Concrete, Barite (Type BA)",
    "magnetite concrete": "Concrete, Magnetite",
    "portland concrete": "Concrete, Portland",
    "stainless steel": "Steel, Stainless 304",
    "ss304": "Steel, Stainless 304",
    "ss304l": "Steel, Stainless 304L",
    "ss316": "Steel, Stainless 316",
    "ss316l": "Steel, Stainless 316L",
    "stainless steel 304": "Steel, Stainless 304",
    "stainless steel 316": "Steel, Stainless 316",
    "carbon steel": "Steel, Low Carbon (1008)",
    "mild steel": "Steel, Low Carbon (1008)",
    "cast iron": "Iron, Cast (gray)",
    "polyethylene": "Polyethylene, Non-borated",
    "pe": "Polyethylene, Non-borated",
    "borated polyethylene": "Polyethylene, Borated",
    "bpe": "Polyethylene, Borated",
    "graphite": "Carbon, Graphite (reactor grade)",
    "aluminium": "Aluminum",
    "pmma": "Lucite",
    "acrylic": "Lucite",
    "perspex": "Lucite",
    "plexiglas": "Lucite",
    "plexiglass": "Lucite",
    "lead glass": "Glass, Lead",
    "pyrex": "Glass, Borosilicate (Pyrex Glass)",
    "paraffin": "Wax, Paraffin",
    "soil": "Earth, U.S. Average",
    "earth": "Earth, U.S. Average",
    "soft tissue": "Tissue, Soft (ICRP)",
    "tissue": "Tissue, Soft (ICRP)",
    "bone": "Bone, Cortical (ICRP)",
    "sea water": "Sea Water, Standard",
    "uo2": "Uranium Dioxide",
    "natural uranium": "Uranium, Natural (NU)",
    "depleted uranium": "Uranium, Depleted, Typical",
    "du": "Uranium, Depleted, Typical",
    "b4c": "Boron Carbide",
    "polystyrene": "Polystyrene (PS)",
}


def fold(name):
    return re.sub(r"[^a-z0-9]", "", name.lower())


def nuclide_key(isotope):
    """'U-235' or 'U235' -> 'U235'."""
    m = re.fullmatch(r"([A-Z][a-z]?)-?(\d+)", isotope)
    assert m, isotope
    return m.group(1) + m.group(2)


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def components(material):
    out = []
    for element in material["Elements"]:
        whole = element["WeightFraction_whole"]
        if element.get("NonIsotopic"):
            if whole > 0:
                out.append((element["Element"], whole))
            continue
        isotopes = [(nuclide_key(i["Isotope"]), i["WeightFraction_whole"]) for i in element["Isotopes"]]
        total = sum(f for _, f in isotopes)
        if abs(total - whole) > 1e-6 * whole:
            # One material (sodium iodide with lithium) gives Li6 and Li7 shares summing to 0.9598
            # of its lithium: they are scaled to the element's fraction, which the densities and
            # the other elements agree with.
            print(f"{material['Name']}: isotopes of {element['Element']} sum to {total:.6g} of the material, "
                  f"the element to {whole:.6g}; scaled to the element")
            isotopes = [(k, f * whole / total) for k, f in isotopes]
        out.extend((k, f) for k, f in isotopes if f > 0)
    return out


def main(wheel):
    with zipfile.ZipFile(wheel) as z:
        raw = z.read(JSON_PATH)
    data = json.loads(raw)["data"]
    materials = sorted(data, key=lambda m: m["Name"].encode())
    names = [m["Name"] for m in materials]
    index = {n: i for i, n in enumerate(names)}
    keys = {}
    for i, n in enumerate(names):
        if fold(n) in keys:
            sys.exit(f"{n} folds as {names[keys[fold(n)]]} does")
        keys[fold(n)] = i
    shown = {fold(a): a for a in ALIASES}
    for alias, target in ALIASES.items():
        if fold(alias) in keys and keys[fold(alias)] != index[target]:
            sys.exit(f"alias {alias} folds as {names[keys[fold(alias)]]}")
        keys[fold(alias)] = index[target]
    rows, comps, provenance = [], [], []
    for m in materials:
        c = components(m)
        if not (m["Density"] > 0 and c):
            sys.exit(f"{m['Name']}: density {m['Density']}, {len(c)} components")
        rows.append((m["Name"], float(m["Density"]), len(comps), len(c)))
        comps.extend(c)
        provenance.append((m["Name"], repr(float(m["Density"])), len(c), f"{sum(f for _, f in c):.9f}",
                           " ".join(f"{k}:{f!r}" for k, f in c)))
    out = HERE / "generated" / "materials.inc"
    with out.open("w") as f:
        f.write("// Generated by data/build_materials.py from the PNNL Compendium of Material Composition Data\n")
        f.write("// for Radiation Transport Modeling (PNNL-15870 Rev. 2) as PyPI materials-compendium 0.1.2 ships\n")
        f.write("// it (BSD-2-Clause); do not edit.\n")
        digest = hashlib.sha256(pathlib.Path(wheel).read_bytes()).hexdigest()
        f.write(f"// Input (SHA-256): {pathlib.Path(wheel).name} {digest}\n")
        f.write(f"//                  {JSON_PATH} {hashlib.sha256(raw).hexdigest()}\n")
        f.write("// Components: {element symbol or nuclide, mass fraction of the whole material}.\n")
        f.write("constexpr NamedMaterialComponent kNamedMaterialComponents[] = {\n")
        for k, frac in comps:
            f.write(f"    {{{c_string(k)}, {frac!r}}},\n")
        f.write("};\n")
        f.write("// name, density (g/cm^3), first component, component count; byte order of the names.\n")
        f.write("constexpr NamedMaterialRecord kNamedMaterials[] = {\n")
        for n, rho, first, count in rows:
            f.write(f"    {{{c_string(n)}, {rho!r}, {first}, {count}}},\n")
        f.write("};\n")
        f.write("// Folded names and aliases (lower-case letters and digits), index into kNamedMaterials, the\n")
        f.write("// alias as written (empty for a name); byte order of the folded forms.\n")
        f.write("constexpr NamedMaterialKey kNamedMaterialKeys[] = {\n")
        for k in sorted(keys):
            f.write(f"    {{{c_string(k)}, {keys[k]}, {c_string(shown.get(k, ''))}}},\n")
        f.write("};\n")
    with (HERE / "generated" / "materials_provenance.csv").open("w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["name", "density_g_cm3", "components", "mass_fraction_sum", "composition"])
        w.writerows(provenance)
        for alias in sorted(ALIASES):
            w.writerow([f"alias: {alias}", "", "", "", ALIASES[alias]])
    print(f"wrote {out} ({len(rows)} materials, {len(comps)} components, {len(keys)} names and aliases)")


if __name__ == "__main__":
    if len(sys.argv) != 2 or not sys.argv[1].endswith(".whl"):
        sys.exit(__doc__)
    main(sys.argv[1])
