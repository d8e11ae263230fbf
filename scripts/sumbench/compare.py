"""Two reports compared line by line in core cycles: for every line both
have, the old and new cycles with their intervals, the ratio new/old with its
95% interval, and a verdict, faster, slower or same."""
import json
import math
import os

from sumbench.cli import Failure
from sumbench.markdown import interval_cell
from sumbench.views import number

# How far a line's cycles move from one sitting to the next beyond what each
# sitting's own interval shows, as a fraction (a standard deviation): the
# host's states last minutes to hours, longer than any one sitting (measured
# here: docs/measuring.md).
HOST_SPREAD = 0.03
Z_975 = 1.96

def latency_cycles_of(folder):
    """(kernel, n) -> the latency view's cycles and interval, from a report
    folder's report.json."""
    path = os.path.join(folder, "report.json")
    try:
        with open(path, encoding="utf-8") as source:
            report = json.load(source)
    except OSError as error:
        raise Failure(f"{folder}: not a report ({path}: {error.strerror})") from None
    except ValueError as error:
        raise Failure(f"{folder}: not a report ({path}: not JSON: {error})") from None
    lines = report.get("lines") if isinstance(report, dict) else None
    if not isinstance(lines, list):
        raise Failure(f"{folder}: not a report (report.json has no lines)")
    found = {}
    for line in lines:
        latency = line.get("latency") if isinstance(line, dict) else None
        if not isinstance(latency, dict):
            continue
        cycles, interval = number(latency.get("cycles")), latency.get("ci95_cycles")
        if cycles is None or cycles <= 0 or not isinstance(interval, list) or \
                len(interval) != 2 or any(number(v) is None for v in interval):
            continue
        found[(line.get("kernel"), line.get("n"))] = {"cycles": cycles,
                                                     "ci95_cycles": [float(v) for v in interval]}
    if not found:
        raise Failure(f"{folder}: not a report with the latency view in core cycles "
                      "(from a version before them?)")
    return found


def relative_error(figure):
    """A figure's standard error over its value, from its 95% interval."""
    low, high = figure["ci95_cycles"]
    return (high - low) / 2 / Z_975 / figure["cycles"]


def compared(old, new):
    """The ratio new / old with its 95% interval and the verdict: each
    sitting's own interval, and the spread between sittings that no interval
    within one sitting shows (HOST_SPREAD, measured), both count."""
    ratio = new["cycles"] / old["cycles"]
    error = math.sqrt(relative_error(old) ** 2 + relative_error(new) ** 2 +
                      2 * HOST_SPREAD ** 2)
    low, high = ratio * (1 - Z_975 * error), ratio * (1 + Z_975 * error)
    verdict = "slower" if low > 1 else "faster" if high < 1 else "same"
    return ratio, [low, high], verdict


def compare_reports(old_dir, new_dir):
    old, new = latency_cycles_of(old_dir), latency_cycles_of(new_dir)
    lines = []
    for key in [k for k in old if k in new]:
        ratio, interval, verdict = compared(old[key], new[key])
        lines.append({"kernel": key[0], "n": key[1], "old": old[key], "new": new[key],
                      "ratio": round(ratio, 4), "ci95": [round(v, 4) for v in interval],
                      "verdict": verdict})
    if not lines:
        raise Failure(f"{old_dir} and {new_dir} share no line")
    return {"lines": lines}


def comparison_markdown(old_dir, new_dir, comparison):
    out = [f"# sumbench: {new_dir} against {old_dir}", "",
           "| line | old: core cycles (95% interval) | new: core cycles (95% interval) | "
           "new / old (95% interval) | verdict |", "| --- | --- | --- | --- | --- |"]
    for line in comparison["lines"]:
        old, new = line["old"], line["new"]
        out.append(f"| {line['kernel']}, n = {line['n']} | "
                   f"{interval_cell(old['cycles'], old['ci95_cycles'])} | "
                   f"{interval_cell(new['cycles'], new['ci95_cycles'])} | "
                   f"{line['ratio']:.3f} ({line['ci95'][0]:.3f} … {line['ci95'][1]:.3f}) | "
                   f"{line['verdict']} |")
    out += ["", f"Same: no change beyond what the two sittings' intervals and the host's "
            f"spread between sittings ({100 * HOST_SPREAD:.1f}% of a line, measured) allow.",
            ""]
    return "\n".join(out)
