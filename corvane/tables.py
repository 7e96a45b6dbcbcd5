"""Results as rows: a list of corvane_core results (DetectorDose, CalcResult, CoupledDoseResult,
BuildupResult, ...) as a table, one row per result, one column per property.

    rows = corvane.result_rows(results)        # list of dicts
    table = corvane.results_table(results)     # a pandas DataFrame when pandas is installed
"""


def _flatten(prefix, value, row):
    # A dict-valued property (BuildupResult.mc, .pk, ...) becomes one column per key: "mc.flux-photon".
    if isinstance(value, dict):
        for key, item in value.items():
            _flatten(f"{prefix}.{key}", item, row)
    else:
        row[prefix] = value


def result_rows(results, **columns):
    """One dict per result: its to_dict(), dict-valued properties spread into "name.key" columns.

    `columns` adds columns of your own, each a sequence as long as `results` (the design
    variables of a study: result_rows(results, thickness_cm=thicknesses)); they come first.
    Plain dicts are taken as rows as they are. Raises TypeError for an item that has no to_dict().
    """
    results = list(results)
    for name, values in columns.items():
        if len(values) != len(results):
            raise ValueError(f"column {name!r} has {len(values)} values for {len(results)} results")
    rows = []
    for k, result in enumerate(results):
        row = {name: values[k] for name, values in columns.items()}
        if isinstance(result, dict):
            data = result
        elif callable(getattr(result, "to_dict", None)):
            data = result.to_dict()
        else:
            raise TypeError(f"result {k} ({type(result).__name__}) has no to_dict(): not a corvane_core result")
        for name, value in data.items():
            _flatten(name, value, row)
        rows.append(row)
    return rows


def results_table(results, **columns):
    """result_rows(results, **columns) as a pandas DataFrame when pandas is installed, else the
    list of dicts itself (which pandas.DataFrame, csv.DictWriter or json take as it is)."""
    rows = result_rows(results, **columns)
    try:
        import pandas
    except ImportError:
        return rows
    return pandas.DataFrame(rows)
