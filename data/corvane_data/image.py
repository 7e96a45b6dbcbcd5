"""The table image (generated/tables.bin, and generated/line_values.bin for the discrete photon
lines' values) and its keyed index (generated/tables.inc)."""

import os
import struct

from .common import GENERATED, HEADER, write_text


class Image:
    """One flat array of little-endian floats (64-bit, or 32-bit with code "f"); identical arrays
    are stored once."""

    def __init__(self, code="d"):
        self.code = code
        self.chunks = []
        self.size = 0
        self.known = {}

    def add(self, values):
        data = struct.pack(f"<{len(values)}{self.code}", *values)
        found = self.known.get(data)
        if found is not None:
            return found
        ref = (self.size, len(values))
        self.known[data] = ref
        self.chunks.append(data)
        self.size += len(values)
        return ref

    def bytes(self):
        return b"".join(self.chunks)


def span(ref, macro="IMG"):
    return f"{macro}({ref[0]}, {ref[1]})"


def c_double(x):
    text = repr(float(x))
    return text if ("e" in text or "." in text or "n" in text) else text + ".0"


KEY_CODE_BYTES = 8


def key_codes(table, keys):
    """Each key's bytes as one big-endian integer, zero-padded to 8 bytes: integer order is the
    byte-wise key order, so the lookup bisects over integers and compares one key at the end."""
    assert keys == sorted(keys, key=str.encode)
    rows = []
    for key in keys:
        raw = key.encode("ascii")
        assert 0 < len(raw) <= KEY_CODE_BYTES and b"\0" not in raw, key
        rows.append(f"    0x{int.from_bytes(raw.ljust(KEY_CODE_BYTES, bytes(1)), 'big'):016x}u,")
    return [f"constinit const std::uint64_t {table}Codes[{max(len(keys), 1)}] = {{", *rows, "};", ""]


def line_window(values):
    """(first, stop): the run of a discrete line that is stored, from the grid point before its
    first non-zero value to the point after its last one. The line is zero outside the run, and
    interpolation inside it has the same neighbours as on the full grid."""
    nonzero = [i for i, v in enumerate(values) if v != 0.0]
    if not nonzero:
        return 0, 0
    return max(nonzero[0] - 1, 0), min(nonzero[-1] + 2, len(values))


def write_tables(dose, photon, neutron, production, out_dir=GENERATED):
    image = Image()
    # The discrete photon lines' values, single precision, in an image of their own.
    line_values = Image("f")
    out = [HEADER,
           "// Keyed indexes into tables.bin; IMG(offset, count) names a run of doubles there, and",
           "// LINES(offset, count) a run of the single-precision line values of line_values.bin.",
           "// Every table is sorted by byte-wise key order and searched by bisection.", ""]

    def xs_table(name, records):
        rows = []
        for key, (grid, values) in records:
            rows.append(f'    {{"{key}", {span(image.add(grid))}, {span(image.add(values))}}},')
        return [f"constinit const CrossSectionView {name}[{len(records)}] = {{", *rows, "};",
                *key_codes(name, [key for key, _ in records])]

    sizes = []
    mark = 0

    def measure(label):
        nonlocal mark
        sizes.append((label, image.size - mark))
        mark = image.size

    for particle, (grid, columns) in dose:
        out += xs_table(f"k{particle.capitalize()}DoseTable",
                        [(g, (grid, values)) for g, values in columns])
    measure("dose coefficients (2 x 6 records)")
    out += xs_table("kPhotonTable", photon)
    measure(f"photon cross sections ({len(photon)} records)")
    out += xs_table("kNeutronTable", neutron)
    measure(f"neutron removal cross sections ({len(neutron)} records)")

    # Photon production: distributions and reactions first, records last.
    distributions, reactions, windows, blocks, records = [], [], [], [], []
    continuum_size = [0]
    for key, record in production:
        first_reaction = len(reactions)
        for grid, xs, dists in record["continuum"]:
            first_dist = len(distributions)
            for incident, energies, values in dists:
                distributions.append(f"    {{{span(image.add(energies))}, {span(image.add(values))}, "
                                     f"{c_double(incident)}}},")
            reactions.append(f"    {{{span(image.add(grid))}, {span(image.add(xs))}, "
                             f"DISTS({first_dist}, {len(dists)})}},")
        continuum_size[0] += image.size - mark
        mark = image.size
        lines = record["lines"]
        if lines is None:
            block = "nullptr"
        else:
            grid, energies, per_line = lines
            first_window = len(windows)
            flat = []
            for values in per_line:
                first, stop = line_window(values)
                windows.append(f"    {{{first}, {stop - first}, {len(flat)}}},")
                flat.extend(values[first:stop])
            block = f"&kLineBlocks[{len(blocks)}]"
            blocks.append(f"    {{{span(image.add(grid))}, {span(image.add(energies))}, "
                          f"{span(line_values.add(flat), 'LINES')}, WINDOWS({first_window}, {len(per_line)})}},")
        if lines is not None:
            sizes.append(("discrete lines", image.size - mark + len(flat) / 2))
            mark = image.size
        records.append(f'    {{"{key}", REACTIONS({first_reaction}, '
                       f'{len(reactions) - first_reaction}), {block}}},')

    def array(type_name, name, rows):
        # Zero-length arrays are not C++: keep one unused element.
        if not rows:
            return [f"constinit const {type_name} {name}[1] = {{}};", ""]
        return [f"constinit const {type_name} {name}[{len(rows)}] = {{", *rows, "};", ""]

    out += array("OutgoingDistributionView", "kDistributions", distributions)
    out += array("ContinuumReactionView", "kReactions", reactions)
    out += array("LineWindow", "kLineWindows", windows)
    out += array("DiscreteLinesView", "kLineBlocks", blocks)
    out += array("PhotonProductionView", "kPhotonProductionTable", records)
    out += key_codes("kPhotonProductionTable", [key for key, _ in production])
    out.insert(4, f"inline constexpr std::size_t kPhotonProductionRecords = {len(records)};")
    out.insert(4, f"inline constexpr std::size_t kImageDoubles = {image.size};")
    out.insert(4, f"inline constexpr std::size_t kLineValueFloats = {line_values.size};")
    out.insert(7, 'extern "C" const double corvane_tables_image[kImageDoubles];')
    out.insert(8, 'extern "C" const float corvane_line_values[kLineValueFloats];\n')
    lines_size = sum(n for label, n in sizes if label == "discrete lines")
    sizes = [(label, n) for label, n in sizes if label != "discrete lines"]
    sizes.append((f"photon production, discrete lines ({len(blocks)} blocks)", lines_size))
    sizes.append((f"photon production, continuum ({len(reactions)} reactions, "
                  f"{len(distributions)} spectra)", continuum_size[0]))
    for label, n in sizes:
        print(f"{label}: {n:.0f} doubles, {n * 8 / 1e6:.2f} MB")
    with open(os.path.join(out_dir, "tables.bin"), "wb") as f:
        f.write(image.bytes())
    with open(os.path.join(out_dir, "line_values.bin"), "wb") as f:
        f.write(line_values.bytes())
    write_text(os.path.join(out_dir, "tables.inc"), "\n".join(out) + "\n")
    return image.size
