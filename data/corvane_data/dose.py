"""ICRP 116 dose coefficients per fluence."""

import os
import re
from decimal import Decimal

from .common import open_input

DOSE_FILE_COLUMNS = ("AP", "PA", "LLAT", "RLAT", "ROT", "ISO")


def dose_tables(inputs, particle):
    path = os.path.join(inputs, "dose", f"icrp116_{particle}s.txt")
    grid, columns = [], {g: [] for g in DOSE_FILE_COLUMNS}
    with open_input(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) != 7 or not re.match(r"^[0-9.]", parts[0]):
                continue
            grid.append(float(Decimal(parts[0]) * 1000000))
            for g, text in zip(DOSE_FILE_COLUMNS, parts[1:]):
                columns[g].append(float(text))
    return grid, sorted(columns.items(), key=lambda kv: kv[0].encode())
