"""Reading ENDF-6 files: numbers, TAB1 records, sections and their interpolation laws."""

import bisect
import math

from .common import open_input


def endf_float(field):
    text = field.strip()
    if not text:
        return 0.0
    try:
        return float(text)
    except ValueError:
        pass
    text = text.replace(" ", "")
    # FORTRAN shorthand without the exponent letter: 1.234567+5, -2.5-3.
    for i in range(len(text) - 1, 0, -1):
        if text[i] in "+-" and text[i - 1] not in "eE":
            return float(text[:i] + "e" + text[i:])
    return float(text)


def endf_int(field):
    text = field.strip()
    return int(text) if text else 0


class Tab1:
    """An ENDF TAB1 record: C1, C2, L1, L2, interpolation regions and (x, y) pairs."""

    __slots__ = ("c1", "c2", "l1", "l2", "nbt", "laws", "x", "y")

    def __init__(self, c1, c2, l1, l2, nbt, laws, x, y):
        self.c1, self.c2, self.l1, self.l2 = c1, c2, l1, l2
        self.nbt, self.laws, self.x, self.y = nbt, laws, x, y

    def law_of_interval(self, i):
        """Interpolation law of the interval between points i and i+1 (0-based)."""
        for nbt, law in zip(self.nbt, self.laws):
            if i + 1 < nbt:  # NBT is the 1-based index of the last point of the region
                return law
        return self.laws[-1]

    def at(self, x, side="right", outside=0.0):
        """The value at x; on a repeated abscissa the first point for side "left", the last
        for side "right"."""
        if side == "left" and self.x and self.x[0] <= x <= self.x[-1]:
            k = bisect.bisect_left(self.x, x)
            if self.x[k] == x:
                return self.y[k]
        return self(x, outside)

    def __call__(self, x, outside=0.0):
        """The value at x by the record's own interpolation laws; on a repeated abscissa the
        later point (upper side of the step); `outside` beyond the ends."""
        xs = self.x
        n = len(xs)
        if n == 0 or x < xs[0] or x > xs[-1]:
            return outside
        i = bisect.bisect_right(xs, x) - 1
        if i >= n - 1:
            # x equals the last point: take its value (the last of any repeated points).
            return self.y[-1]
        return interpolate_law(self.law_of_interval(i), xs[i], xs[i + 1], self.y[i], self.y[i + 1], x)


def interpolate_law(law, x0, x1, y0, y1, x):
    if x == x0 or x1 == x0:
        return y0
    if law == 1:
        return y0
    if law == 2:
        return y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    if law == 3 and x0 > 0 and x > 0:
        return y0 + (y1 - y0) * math.log(x / x0) / math.log(x1 / x0)
    if law == 4 and y0 > 0 and y1 > 0:
        return y0 * math.exp(math.log(y1 / y0) * (x - x0) / (x1 - x0))
    if law == 5 and x0 > 0 and x > 0 and y0 > 0 and y1 > 0:
        return y0 * math.exp(math.log(y1 / y0) * math.log(x / x0) / math.log(x1 / x0))
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0)


class Section:
    """Sequential reader over the 66-column data part of one ENDF section."""

    def __init__(self, lines):
        self.lines = lines
        self.pos = 0

    def _line(self):
        line = self.lines[self.pos]
        self.pos += 1
        return line

    def cont(self):
        line = self._line()
        return (endf_float(line[0:11]), endf_float(line[11:22]), endf_int(line[22:33]),
                endf_int(line[33:44]), endf_int(line[44:55]), endf_int(line[55:66]))

    def _numbers(self, count, convert):
        values = []
        while len(values) < count:
            line = self._line()
            for k in range(6):
                if len(values) == count:
                    break
                values.append(convert(line[11 * k:11 * k + 11]))
        return values

    def _regions(self, nr):
        pairs = self._numbers(2 * nr, endf_int)
        return pairs[0::2], pairs[1::2]

    def tab1(self):
        c1, c2, l1, l2, nr, npts = self.cont()
        nbt, laws = self._regions(nr)
        xy = self._numbers(2 * npts, endf_float)
        return Tab1(c1, c2, l1, l2, nbt, laws, xy[0::2], xy[1::2])

    def tab2(self):
        c1, c2, l1, l2, nr, nz = self.cont()
        self._regions(nr)
        return c1, c2, l1, l2, nz

    def list_record(self):
        c1, c2, l1, l2, npl, n2 = self.cont()
        return (c1, c2, l1, l2, npl, n2), self._numbers(npl, endf_float)


def read_endf(path, wanted):
    """Sections of an ENDF-6 file as {(MF, MT): [data lines]} for the MF numbers in `wanted`."""
    sections = {}
    with open_input(path, encoding="ascii", errors="replace") as f:
        for line in f:
            if len(line) < 75:
                continue
            mf = line[70:72].strip()
            mt = line[72:75].strip()
            if not mf or not mt:
                continue
            mf, mt = int(mf), int(mt)
            if mt == 0 or mf not in wanted:
                continue
            sections.setdefault((mf, mt), []).append(line[:66])
    return sections


def mf3(sections, mt):
    """The MF3 cross section of a reaction as a Tab1, or None."""
    lines = sections.get((3, mt))
    if lines is None:
        return None
    sec = Section(lines)
    sec.cont()
    return sec.tab1()
