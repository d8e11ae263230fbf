"""Draws the cross-check's cost per call against n for every routine, from its
JSON output, as an SVG image (log-log axes; n = 0 cannot be shown on them);
below it, where given, the instructions one call executes, and the latency
view's single-call estimates with their 95% intervals, and the program's own
figures over several runs (RUNS.json from sumbench-repeat-runs --json). Where
the cross-check ran with repetitions, each point is the median with a bar over
the range. A caption names the machine, the compiler and the date, from the
inputs.

RESULTS.json comes from sumbench-crosscheck --benchmark_format=json (or
--benchmark_out), INSTRUCTIONS.json from sumbench-count-instructions --json,
LATENCY.json from sumbench-latency --json. The kernels are named as the
build describes them, which the cross-check's results carry in their
context; results of an earlier build are drawn with that build's --latency
output beside them, which names the kernels too.
OUTPUT.svg must end in .svg and is never one of the inputs; an existing file
there is replaced only if it is an SVG image; - writes the image to standard
output.
"""
from xml.sax.saxutils import escape
import json
import os
import sys
import tempfile

from sumbench import model as sitting_model
from sumbench.figures import interval_text
from sumbench.markdown import latency_not_held
from sumbench.cli import (
    ArgumentParser, current_umask, hold_ending_signals, release_ending_signals)
from sumbench.errors import Failure
from sumbench.svg_panels import (
    CAPTION_HEIGHT, FONT, LEFT, PANEL_HEIGHT, STYLES, WIDTH, line_panel, log_panel)
from sumbench.version import project_version

NAME = "sumbench-plot-crosscheck"
# Where a view has one count only, as a quick report's has: what the full
# report adds.
ONE_COUNT_NOTE = "one count only: growth with n needs the full report"


def styled(kernels):
    """Each kernel's label and style, in the table's order, told apart without
    colour too: marker shape, fill and dash pattern."""
    return {k["name"]: (k["label"], *STYLES[index % len(STYLES)])
            for index, k in enumerate(kernels)}


def comparison_entries(comparisons, kernels):
    """Each of the latency view's comparisons as the other routine's cycles
    over the first routine's, with its 95% interval; none where the view
    gives none in cycles."""
    entries = []
    for comparison in comparisons:
        if comparison.get("in") != "cycles":
            continue
        names, ratio, interval = (comparison.get("kernels"), comparison.get("ratio"),
                                  comparison.get("ci95"))
        if not (isinstance(names, list) and len(names) == 2 and all(n in kernels for n in names)
                and isinstance(ratio, (int, float)) and ratio > 0 and
                isinstance(interval, list) and len(interval) == 2 and
                all(isinstance(v, (int, float)) and v > 0 for v in interval)):
            continue
        reference, other = names
        low, high = sorted(interval)
        if comparison.get("faster") == other:  # the ratio is reference over other
            ratio, low, high = 1 / ratio, 1 / high, 1 / low
        entries.append((other, comparison.get("n"), ratio, low, high,
                        interval_text(ratio, [low, high], 2, reference=1)))
    return entries


def in_cycles(figures):
    """Whether every line carries core cycles with their interval."""
    return all(isinstance(figure.get("cycles"), (int, float)) and
               isinstance(figure.get("ci95_cycles"), list) and len(figure["ci95_cycles"]) == 2
               for _, _, figure in figures)


def latency_entries(figures):
    """Each line in core cycles where the view gives them (with its ticks
    beside, as a label), else in ticks."""
    if in_cycles(figures):
        return [(kernel, n, float(f["cycles"]), *f["ci95_cycles"],
                 f"{f['cycles']:.1f} ({f['mean_ticks']:.1f} ticks)") for kernel, n, f in figures]
    return [(kernel, n, f["mean_ticks"], *f["ci95_ticks"]) for kernel, n, f in figures]


def of_view(report, view):
    """(kernel, n, figures) of every line the view measured."""
    return [(line["kernel"], line["n"], line[view]) for line in report["lines"] if line[view]]


def caption_of(report):
    machine = report["machine"]
    where = machine["processor"] if machine.get("processor") not in (None, "unknown") else \
        "unknown processor"
    if machine.get("hypervisor") is True:
        where += ", virtual machine"
    compiler = machine.get("compiler") or "compiler not recorded"
    date = str(machine.get("date") or "")[:10] or "date not recorded"
    facts = [f"{where}; built with {compiler}; measured {date}"]
    rate, step = machine.get("counter_hz"), machine.get("counter_step_ticks")
    said = [f"counter {rate / 1e9:.3f} GHz"] if rate else []
    said += [f"step {step:.2f} ticks"] if step else []
    if said:
        facts.append(", ".join(said))
    return facts


def growth_panel(series, title, y_label, note):
    """A log-log panel of the series against n; where they hold a single
    count, the kernels side by side at that count instead, with a note."""
    counts = {n for points in series.values() for n, *_ in points}
    if len(counts) > 1:
        return ("log", series, title, y_label, note)
    entries = [(name, n, value, low, high) for name, points in series.items()
               for n, value, low, high in points]
    return ("lines", entries, f"{title}, at n = {counts.pop()}", y_label, ONE_COUNT_NOTE)


def panels_of(report, kernels):
    """(kind, data, title, y label, note) of every panel the model fills:
    core cycles lead, then the routines compared in them; the views in ticks
    and the instruction counts follow."""
    panels = []
    latency = of_view(report, "latency")
    # Why is in report.md: a title has room for the mark alone.
    mark = " (did not hold in this sitting)" if latency_not_held(report) else ""
    if latency:
        cycles = in_cycles(latency)
        panels.append(("lines", latency_entries(latency),
                       f"One call at a time: the latency view{mark}",
                       "core cycles per call (95% interval)" if cycles else
                       "ticks per call (95% interval)",
                       "cycles follow the work; the ticks beside them, the host's clock"
                       if cycles else ""))
        compared = comparison_entries(report["comparisons"], kernels)
        if compared:
            first = next(iter(kernels))
            panels.append(("ratio", compared,
                           f"The routines compared, one call at a time{mark}",
                           f"cycles of a routine ÷ cycles of {first} (95% interval)",
                           f"below the dashed line, faster than {first}; from "
                           f"{sitting_model.comparisons_source(report)}"))
    amortised = {name: [tuple(p) for p in points]
                 for name, points in report["growth"]["amortised"].items()}
    wanted = {n for points in amortised.values() for n, *_ in points}
    if wanted:
        repeated = any(low != high for points in amortised.values() for _, _, low, high in points)
        panels.append(growth_panel(
            amortised, "Cost of one call against n, over many calls",
            "time-stamp-counter ticks per call", "bars: range of repetitions" if repeated else ""))
    counts = {name: [(n, v, v, v) for n, v in points]
              for name, points in report["growth"]["instructions"].items()}
    at_wanted = {name: [p for p in points if p[0] in wanted] for name, points in counts.items()}
    counts = at_wanted if any(at_wanted.values()) else counts
    if any(counts.values()):
        panels.append(growth_panel(counts, "Instructions one call executes",
                                   "instructions per call", ""))
    program = of_view(report, "program")
    if program:
        panels.append(("lines", [(kernel, n, float(f["median_ticks"]), float(f["min_ticks"]),
                                  float(f["max_ticks"])) for kernel, n, f in program],
                       "The program's own figures: CPUID-serialised minima",
                       "ticks (median, bar over the runs' range)", ""))
    return panels


def svg(report):
    """The image of every view the model of a sitting holds."""
    kernels = styled(report["kernels"])
    panels = panels_of(report, kernels)
    caption = caption_of(report)
    height = PANEL_HEIGHT * len(panels) + CAPTION_HEIGHT
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
           f'viewBox="0 0 {WIDTH} {height}" font-family="{FONT}" font-size="12">',
           f'<rect width="{WIDTH}" height="{height}" fill="white"/>']
    for index, (kind, data, title, y_label, note) in enumerate(panels):
        if kind == "log":
            log_panel(out, data, kernels, index * PANEL_HEIGHT, title, y_label, note)
        elif kind == "ratio":
            reference = next(iter(kernels))
            line_panel(out, data, kernels, index * PANEL_HEIGHT, title, y_label, note,
                       reference=1.0, x_label=lambda kernel, n: f"{kernel} ÷ {reference} {n}")
        else:
            line_panel(out, data, kernels, index * PANEL_HEIGHT, title, y_label, note)
    caption_top = PANEL_HEIGHT * len(panels) + 8
    for index, text in enumerate(caption):
        out.append(f'<text x="{LEFT}" y="{caption_top + 18 * index}" font-size="12" '
                   f'fill="#333">{escape(text)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def model_of_files(paths):
    """The model of the views in `paths` (view -> file), each given file one
    that its view printed, with a figure for n > 0."""
    raw = {view: load(path) for view, path in paths.items()}
    report = sitting_model.build(raw, paths, project_version())
    growth = report["growth"]
    for view, series in (("crosscheck", growth["amortised"]),
                         ("instructions", growth["instructions"])):
        if view in paths and not any(series.values()):
            what = "ticks_per_call results" if view == "crosscheck" else "instruction counts"
            raise Failure(f"{paths[view]}: no {what} for n > 0")
    return report


def load(path):
    try:
        with open(path, encoding="utf-8") as source:
            return json.load(source)
    except OSError as error:
        raise Failure(f"{path}: {error.strerror}") from None
    except ValueError as error:
        raise Failure(f"{path}: not JSON: {error}") from None


def is_svg(path):
    try:
        with open(path, "rb") as existing:
            start = existing.read(4096)
    except OSError as error:
        raise Failure(f"{path}: {error.strerror}") from None
    return b"<svg" in start and b"http://www.w3.org/2000/svg" in start


def check_output_path(output, inputs):
    """The image may replace neither an input nor a file that is not an SVG."""
    for given in inputs:
        if os.path.realpath(given) == os.path.realpath(output) or (
                os.path.exists(output) and os.path.samefile(given, output)):
            raise Failure(f"{output}: is one of the inputs; give the image another name")
    folder = os.path.dirname(output) or "."
    if not os.path.isdir(folder):
        raise Failure(f"{output}: no folder {folder}")
    if os.path.exists(output) and (not os.path.isfile(output) or not is_svg(output)):
        raise Failure(f"{output}: exists and is not an SVG image; not replaced")


def write_image(output, image):
    """Whole or not at all: the image goes to a new file beside the output,
    which then takes the output's name."""
    folder = os.path.dirname(output) or "."
    # No ending signal between the file's making and the clean-up's knowing it.
    held = hold_ending_signals()
    temporary = None
    try:
        descriptor, temporary = tempfile.mkstemp(prefix=".plot-crosscheck-", suffix=".svg",
                                                 dir=folder)
        release_ending_signals(held)
        with os.fdopen(descriptor, "w", encoding="utf-8") as target:
            target.write(image)
        os.chmod(temporary, 0o644 & ~current_umask())
        os.replace(temporary, output)
    except BaseException as error:
        # The clean-up whole, then a signal that came meanwhile.
        hold_ending_signals()
        if temporary and os.path.exists(temporary):
            os.unlink(temporary)
        release_ending_signals(held)
        if isinstance(error, OSError):
            raise Failure(f"{output}: {error.strerror}") from None
        raise


def main():
    parser = ArgumentParser(NAME, __doc__)
    parser.add_argument("results", metavar="RESULTS.json", help="the cross-check's results")
    parser.add_argument("output", metavar="OUTPUT.svg",
                        help="the image to write, or - for standard output")
    parser.add_argument("instructions", metavar="INSTRUCTIONS.json", nargs="?",
                        help="instruction counts, drawn as a panel of their own")
    parser.add_argument("--latency", metavar="LATENCY.json",
                        help="sumbench-latency --json, drawn as a panel of its own")
    parser.add_argument("--program", metavar="RUNS.json",
                        help="sumbench-repeat-runs --json, the program's spread, drawn as a "
                             "panel of its own")
    arguments = parser.parse_args()
    inputs = [path for path in (arguments.results, arguments.instructions, arguments.latency,
                                arguments.program) if path]
    to_stdout = arguments.output == "-"
    if not to_stdout and not arguments.output.endswith(".svg"):
        parser.error(f"OUTPUT.svg must end in .svg, or be - for standard output: "
                     f"{arguments.output!r}")
    if not to_stdout:
        check_output_path(arguments.output, inputs)
    paths = {view: path for view, path in (
        ("crosscheck", arguments.results), ("instructions", arguments.instructions),
        ("latency", arguments.latency), ("program", arguments.program)) if path}
    image = svg(model_of_files(paths))
    if to_stdout:
        sys.stdout.write(image)
    else:
        write_image(arguments.output, image)


