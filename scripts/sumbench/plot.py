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
LATENCY.json from sumbench-latency --json.
OUTPUT.svg must end in .svg and is never one of the inputs; an existing file
there is replaced only if it is an SVG image; - writes the image to standard
output.
"""
from xml.sax.saxutils import escape
import json
import math
import os
import re
import statistics
import sys
import tempfile

from sumbench.cli import (
    ArgumentParser, Failure, current_umask, hold_ending_signals, release_ending_signals)


NAME = "sumbench-plot-crosscheck"

WIDTH, PANEL_HEIGHT, CAPTION_HEIGHT = 760, 440, 64
LEFT, RIGHT, TOP, BOTTOM = 86, 180, 58, 64
FONT = "DejaVu Sans, Arial, Helvetica, sans-serif"
# The kernels' styles, in the order of the cross-check's kernel table, told
# apart without colour too: marker shape, fill and dash pattern.
STYLES = (("#a93226", "circle", ""), ("#1f5f8b", "square", "7,4"),
          ("#1e8449", "diamond", "2,3"), ("#7d3c98", "triangle", "9,3,2,3"))
BENCHMARK_NAME = re.compile(r"^(\w+)/(\d+)(/|$)")
MINOR_MULTIPLES = range(2, 10)


def positive_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and \
        math.isfinite(value) and value > 0


def kernels_of(results, path):
    """The kernel table the cross-check records in its context: per kernel
    name, (benchmark name, label, colour, shape, dash), in the table's order."""
    if not isinstance(results, dict) or not isinstance(results.get("benchmarks"), list):
        raise Failure(f"{path}: not the cross-check's JSON (no \"benchmarks\" list)")
    context = results.get("context")
    names = context.get("kernels") if isinstance(context, dict) else None
    if not isinstance(names, str) or not names:
        raise Failure(f"{path}: no kernel table in the context (\"kernels\"): not the "
                      "cross-check's JSON, or from a version before it")
    kernels = {}
    for index, name in enumerate(names.split(",")):
        benchmark = context.get(f"kernel_benchmark_{name}")
        if not isinstance(benchmark, str) or not benchmark:
            raise Failure(f"{path}: no benchmark name for kernel {name!r} in the context")
        label = context.get(f"kernel_label_{name}")
        kernels[name] = (benchmark, label if isinstance(label, str) and label else name,
                         *STYLES[index % len(STYLES)])
    return kernels


def kernels_from_view(view):
    """The kernel table as the latency view and the instruction counter record
    it ("kernels": a list of name and label), with the styles in its order;
    None where the view has none."""
    listed = view.get("kernels") if isinstance(view, dict) else None
    if not isinstance(listed, list) or not listed or not all(
            isinstance(k, dict) and isinstance(k.get("name"), str) and k["name"] for k in listed):
        return None
    return {k["name"]: (None, k.get("label") if isinstance(k.get("label"), str) and k["label"]
                        else k["name"], *STYLES[index % len(STYLES)])
            for index, k in enumerate(listed)}


def points_of(results, path, kernels):
    """Per kernel, (n, median, low, high) over the repetitions of each count."""
    if not isinstance(results, dict) or not isinstance(results.get("benchmarks"), list):
        raise Failure(f"{path}: not the cross-check's JSON (no \"benchmarks\" list)")
    by_benchmark = {benchmark: name for name, (benchmark, *_) in kernels.items()}
    values = {name: {} for name in kernels}
    for run in results["benchmarks"]:
        if not isinstance(run, dict) or not isinstance(run.get("name"), str):
            raise Failure(f"{path}: a benchmark entry without a name")
        match = BENCHMARK_NAME.match(run["name"])
        if not match or run.get("run_type") != "iteration" or match.group(1) not in by_benchmark:
            continue
        n = int(match.group(2))
        if n > 0 and "ticks_per_call" in run:
            if not positive_number(run["ticks_per_call"]):
                raise Failure(f"{path}: {run['name']}: ticks_per_call is not a positive number: "
                              f"{run['ticks_per_call']!r}")
            values[by_benchmark[match.group(1)]].setdefault(n, []).append(
                float(run["ticks_per_call"]))
    return {name: [(n, statistics.median(v), min(v), max(v)) for n, v in sorted(by_n.items())]
            for name, by_n in values.items()}


def instruction_points(counts, wanted, path, kernels):
    """count-instructions --json as series like points_of's, at the counts in
    `wanted` (those the cross-check timed), or at every count above 0."""
    if not isinstance(counts, dict) or not isinstance(counts.get("counts"), list) or not all(
            isinstance(entry, dict) and entry.get("kernel") in kernels and
            isinstance(entry.get("n"), int) and positive_number(entry.get("instructions"))
            for entry in counts["counts"]):
        raise Failure(f"{path}: not count-instructions' JSON (a \"counts\" list of kernel, n "
                      "and a positive instruction count)")
    series = {name: [] for name in kernels}
    for entry in counts["counts"]:
        name = entry["kernel"]
        if entry["n"] > 0:
            value = float(entry["instructions"])
            series[name].append((entry["n"], value, value, value))
    at_wanted = {name: [p for p in points if p[0] in wanted] for name, points in series.items()}
    chosen = at_wanted if any(at_wanted.values()) else series
    return {name: sorted(points) for name, points in chosen.items()}


def latency_lines(latency, path, kernels):
    lines = latency.get("lines") if isinstance(latency, dict) else None
    if not isinstance(lines, list) or not lines or not all(
            isinstance(line, dict) and line.get("kernel") in kernels and
            isinstance(line.get("n"), int) and isinstance(line.get("ci95_ticks"), list) and
            len(line["ci95_ticks"]) == 2 and all(
                isinstance(v, (int, float)) and math.isfinite(v)
                for v in [line.get("mean_difference_ticks", None)] + line["ci95_ticks"])
            for line in lines):
        raise Failure(f"{path}: not sumbench-latency's JSON (a \"lines\" list of kernel, n, "
                      "estimate and interval)")
    return lines


def superscript_label(x, y, exponent, anchor):
    """10 with a raised exponent, as a report prints it."""
    return (f'<text x="{x:.1f}" y="{y:.1f}" text-anchor="{anchor}">10'
            f'<tspan dy="-6" font-size="10">{exponent}</tspan></text>')


def log_range(values):
    """The data's range in log10, with a margin: the axis fits the data."""
    low, high = math.log10(min(values)), math.log10(max(values))
    margin = max((high - low) * 0.06, 0.05)
    return low - margin, high + margin


def log_ticks(low, high):
    """(major decades, minor multiples) that fall inside [low, high] (log10)."""
    majors = [d for d in range(math.floor(low), math.ceil(high) + 1) if low <= d <= high]
    minors = [math.log10(m) + d for d in range(math.floor(low), math.ceil(high) + 1)
              for m in MINOR_MULTIPLES if low <= math.log10(m) + d <= high]
    return majors, minors


def marker(shape, x, y, colour):
    if shape == "diamond":
        return (f'<polygon points="{x:.1f},{y - 5:.1f} {x + 5:.1f},{y:.1f} {x:.1f},{y + 5:.1f} '
                f'{x - 5:.1f},{y:.1f}" fill="{colour}"/>')
    if shape == "triangle":
        return (f'<polygon points="{x:.1f},{y - 5:.1f} {x + 5:.1f},{y + 4:.1f} '
                f'{x - 5:.1f},{y + 4:.1f}" fill="white" stroke="{colour}" stroke-width="1.8"/>')
    if shape == "square":
        return (f'<rect x="{x - 4:.1f}" y="{y - 4:.1f}" width="8" height="8" fill="white" '
                f'stroke="{colour}" stroke-width="1.8"/>')
    return f'<circle cx="{x:.1f}" cy="{y:.1f}" r="4.2" fill="{colour}"/>'


def error_bar(out, x, y_low, y_high, colour):
    if abs(y_high - y_low) < 1:
        return
    out.append(f'<line x1="{x:.1f}" y1="{y_low:.1f}" x2="{x:.1f}" y2="{y_high:.1f}" '
               f'stroke="{colour}" stroke-width="1.3"/>')
    for y in (y_low, y_high):
        out.append(f'<line x1="{x - 4:.1f}" y1="{y:.1f}" x2="{x + 4:.1f}" y2="{y:.1f}" '
                   f'stroke="{colour}" stroke-width="1.3"/>')


def legend(out, top, plot_w, entries):
    for index, (label, colour, shape, dash) in enumerate(entries):
        y = top + 22 + index * 24
        x = LEFT + plot_w + 18
        out.append(f'<line x1="{x}" y1="{y}" x2="{x + 30}" y2="{y}" stroke="{colour}" '
                   f'stroke-width="2" stroke-dasharray="{dash}"/>')
        out.append(marker(shape, x + 15, y, colour))
        out.append(f'<text x="{x + 38}" y="{y + 4}">{escape(label)}</text>')


def frame(out, top, plot_w, plot_h, title, y_label, x_label):
    out.append(f'<text x="{LEFT}" y="{top - 24}" font-size="15" font-weight="bold">'
               f'{escape(title)}</text>')
    out.append(f'<rect x="{LEFT}" y="{top}" width="{plot_w}" height="{plot_h}" '
               f'fill="none" stroke="black"/>')
    out.append(f'<text x="{LEFT + plot_w / 2}" y="{top + plot_h + 44}" text-anchor="middle">'
               f'{escape(x_label)}</text>')
    out.append(f'<text transform="translate(22,{top + plot_h / 2}) rotate(-90)" '
               f'text-anchor="middle">{escape(y_label)}</text>')


def log_panel(out, series, kernels, top, title, y_label, range_note):
    """One log-log plot of every kernel's series, `top` pixels down the image."""
    every = [p for points in series.values() for p in points]
    x0, x1 = log_range([n for n, *_ in every])
    y0, y1 = log_range([v for _, _, low, high in every for v in (low, high)])
    plot_w, plot_h = WIDTH - LEFT - RIGHT, PANEL_HEIGHT - TOP - BOTTOM
    top += TOP

    def x(n):
        return LEFT + (math.log10(n) - x0) / (x1 - x0) * plot_w

    def y(t):
        return top + plot_h - (math.log10(t) - y0) / (y1 - y0) * plot_h

    x_majors, x_minors = log_ticks(x0, x1)
    y_majors, y_minors = log_ticks(y0, y1)
    for d in x_minors:
        out.append(f'<line x1="{x(10**d):.1f}" y1="{top}" x2="{x(10**d):.1f}" '
                   f'y2="{top + plot_h}" stroke="#eee"/>')
    for d in y_minors:
        out.append(f'<line x1="{LEFT}" y1="{y(10**d):.1f}" x2="{LEFT + plot_w}" '
                   f'y2="{y(10**d):.1f}" stroke="#eee"/>')
    for d in x_majors:
        out.append(f'<line x1="{x(10**d):.1f}" y1="{top}" x2="{x(10**d):.1f}" '
                   f'y2="{top + plot_h}" stroke="#ccc"/>')
        out.append(superscript_label(x(10**d), top + plot_h + 20, d, "middle"))
    for d in y_majors:
        out.append(f'<line x1="{LEFT}" y1="{y(10**d):.1f}" x2="{LEFT + plot_w}" '
                   f'y2="{y(10**d):.1f}" stroke="#ccc"/>')
        out.append(superscript_label(LEFT - 8, y(10**d) + 4, d, "end"))
    if len(y_majors) < 2:
        # Data within one decade or so: the multiples between say where it
        # lies, or where there are none, the data's own bounds.
        bounds = [math.log10(v) for v in (min(p[2] for p in every), max(p[3] for p in every))]
        for d in y_minors if len(y_minors) >= 2 else sorted(set(bounds)):
            out.append(f'<text x="{LEFT - 8}" y="{y(10**d) + 4:.1f}" text-anchor="end" '
                       f'font-size="11">{10**d:.3g}</text>')
    frame(out, top, plot_w, plot_h, title, y_label, "n (count)")
    for name, (_, _, colour, shape, dash) in kernels.items():
        points = series[name]
        if not points:
            continue
        path = " ".join(f"{x(n):.1f},{y(v):.1f}" for n, v, _, _ in points)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" '
                   f'stroke-width="1.8" stroke-dasharray="{dash}"/>')
        for n, value, low, high in points:
            error_bar(out, x(n), y(low), y(high), colour)
            out.append(marker(shape, x(n), y(value), colour))
    legend(out, top, plot_w, [(label, colour, shape, dash)
                              for name, (_, label, colour, shape, dash) in kernels.items()
                              if series[name]])
    if range_note:
        out.append(f'<text x="{LEFT + plot_w + 18}" y="{top + 84}" font-size="11" '
                   f'fill="#444">{escape(range_note)}</text>')


# About how wide a character of the value labels (11 px) is drawn.
LABEL_CHARACTER_PX = 6.6


def line_panel(out, entries, kernels, top, title, y_label, note="", reference=None,
               x_label=lambda kernel, n: f"{kernel} {n}"):
    """One figure per line (kernel and n), each with its bar: the latency
    view's estimates with their 95% intervals, the program's medians over the
    range of its runs, or the routines' ratios. `entries` are (kernel, n,
    value, low, high[, label]); `reference`, a value drawn as a dashed line."""
    plot_w, plot_h = WIDTH - LEFT - RIGHT, PANEL_HEIGHT - TOP - BOTTOM
    top += TOP
    highest = max(max(high, value) for _, _, value, _, high, *_ in entries)
    lowest = min(low for _, _, _, low, _, *_ in entries)
    lowest = min(0.0, lowest) if reference is None else min(reference, lowest) * 0.9
    if reference is not None:
        highest = max(highest, reference)
    step = nice_step((highest - lowest) / 5)
    y_top = math.ceil(highest * 1.08 / step) * step
    y_bottom = math.floor(lowest / step) * step
    if y_top <= y_bottom:
        y_top = y_bottom + step

    def y(t):
        return top + plot_h - (t - y_bottom) / (y_top - y_bottom) * plot_h

    tick = y_bottom
    while tick <= y_top + step / 2:
        out.append(f'<line x1="{LEFT}" y1="{y(tick):.1f}" x2="{LEFT + plot_w}" '
                   f'y2="{y(tick):.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{LEFT - 8}" y="{y(tick) + 4:.1f}" text-anchor="end">'
                   f'{tick:g}</text>')
        tick += step
    if reference is not None:
        out.append(f'<line x1="{LEFT}" y1="{y(reference):.1f}" x2="{LEFT + plot_w}" '
                   f'y2="{y(reference):.1f}" stroke="#888" stroke-dasharray="4 3"/>')
    frame(out, top, plot_w, plot_h, title, y_label, "kernel and n")
    slot = plot_w / len(entries)
    for index, (kernel, n, value, low, high, *label) in enumerate(entries):
        _, _, colour, shape, _ = kernels[kernel]
        x = LEFT + slot * (index + 0.5)
        error_bar(out, x, y(low), y(high), colour)
        out.append(marker(shape, x, y(value), colour))
        figure = label[0] if label else \
            f"{value:.0f}" if float(value).is_integer() else f"{value:.1f}"
        out.append(value_label(x, y(value), figure, top, plot_w))
        out.append(f'<text x="{x:.1f}" y="{top + plot_h + 20}" text-anchor="middle">'
                   f'{escape(x_label(kernel, n))}</text>')
    shown = {kernel for kernel, *_ in entries}
    legend(out, top, plot_w, [(label, colour, shape, "")
                              for name, (_, label, colour, shape, _) in kernels.items()
                              if name in shown])
    if note:
        out.append(f'<text x="{LEFT}" y="{top + plot_h + 58}" font-size="11" fill="#444">'
                   f'{escape(note)}</text>')


def value_label(x, y, text, top, plot_w):
    """A marker's figure beside it, up and to the right, where it stays inside
    the frame; else to the left, or below."""
    width = LABEL_CHARACTER_PX * len(text)
    right_edge = LEFT + plot_w
    if x + 9 + width <= right_edge - 4:
        x_text, anchor = x + 9, "start"
    else:
        x_text, anchor = x - 9, "end"
    y_text = y - 6 if y - 6 - 11 >= top + 2 else y + 16
    return (f'<text x="{x_text:.1f}" y="{y_text:.1f}" font-size="11" text-anchor="{anchor}">'
            f'{escape(text)}</text>')


def comparison_entries(latency, kernels):
    """Each of the latency view's comparisons as the other routine's cycles
    over the first routine's, with its 95% interval; none where the view
    gives none in cycles."""
    entries = []
    for comparison in latency.get("comparisons") or []:
        if not isinstance(comparison, dict) or comparison.get("in") != "cycles":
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
                        f"{ratio:.2f} ({low:.2f} … {high:.2f})"))
    return entries


def in_cycles(lines):
    """Whether every line carries core cycles with their interval."""
    return all(isinstance(line.get("cycles"), (int, float)) and
               isinstance(line.get("ci95_cycles"), list) and len(line["ci95_cycles"]) == 2
               for line in lines)


def latency_entries(lines):
    """Each line in core cycles where the view gives them (with its ticks
    beside, as a label), else in ticks."""
    if in_cycles(lines):
        return [(line["kernel"], line["n"], float(line["cycles"]), *line["ci95_cycles"],
                 f"{line['cycles']:.1f} ({line['mean_difference_ticks']:.1f} ticks)")
                for line in lines]
    return [(line["kernel"], line["n"], line["mean_difference_ticks"], *line["ci95_ticks"])
            for line in lines]


def program_entries(runs, path, kernels):
    """repeat-runs --json: each line's median over the range of its runs."""
    lines = runs.get("lines") if isinstance(runs, dict) else None
    if not isinstance(lines, list) or not lines or not all(
            isinstance(line, dict) and line.get("kernel") in kernels and
            isinstance(line.get("n"), int) and all(
                isinstance(line.get(key), (int, float)) for key in ("median", "min", "max"))
            for line in lines):
        raise Failure(f"{path}: not repeat-runs' JSON (a \"lines\" list of kernel, n, "
                      "median, min and max)")
    return [(line["kernel"], line["n"], float(line["median"]), float(line["min"]),
             float(line["max"])) for line in lines]


def nice_step(rough):
    """1, 2 or 5 times a power of ten, at least `rough`."""
    if rough <= 0:
        return 1
    power = 10 ** math.floor(math.log10(rough))
    return next(m * power for m in (1, 2, 5, 10) if m * power >= rough)


def caption_of(results, counts, latency):
    context = results.get("context") if isinstance(results.get("context"), dict) else {}
    machine = context.get("processor") or (latency or {}).get("processor") or "unknown processor"
    if context.get("hypervisor_present") == "yes" or (latency or {}).get("hypervisor") is True:
        machine += ", virtual machine"
    compilers = [c for c in (context.get("compiler"), (counts or {}).get("compiler"),
                             (latency or {}).get("compiler")) if isinstance(c, str) and c]
    compiler = compilers[0] if compilers else "compiler not recorded"
    date = str(context.get("date", ""))[:10] or "date not recorded"
    facts = [f"{machine}; built with {compiler}; measured {date}"]
    rate = context.get("tsc_hz")
    # The step as the report gives it: the latency view's, else the cross-check's.
    step = (latency or {}).get("quantum_ticks") or context.get("tsc_step_ticks")
    try:
        said = [f"counter {float(rate) / 1e9:.3f} GHz"] if rate else []
        said += [f"step {float(step):.2f} ticks"] if step else []
    except (TypeError, ValueError):
        said = []
    if said:
        facts.append(", ".join(said))
    return facts


# Where a view has one count only, as a quick report's has: what the full
# report adds.
ONE_COUNT_NOTE = "one count only: growth with n needs the full report"


def growth_panel(series, title, y_label, note):
    """A log-log panel of the series against n; where they hold a single
    count, the kernels side by side at that count instead, with a note."""
    counts = {n for points in series.values() for n, *_ in points}
    if len(counts) > 1:
        return ("log", series, title, y_label, note)
    entries = [(name, n, value, low, high) for name, points in series.items()
               for n, value, low, high in points]
    return ("lines", entries, f"{title}, at n = {counts.pop()}", y_label, ONE_COUNT_NOTE)


def svg(results, results_path, counts=None, counts_path=None, latency=None, latency_path=None,
        program=None, program_path=None):
    """The image of every view given; `results` (the cross-check's) may be
    None where the other views carry the kernel table."""
    panels, cross_check_panels = [], []
    if results is not None:
        kernels = kernels_of(results, results_path)
        series = points_of(results, results_path, kernels)
        if not any(series.values()):
            raise Failure(f"{results_path}: no ticks_per_call results for n > 0")
        repeated = any(low != high for points in series.values() for _, _, low, high in points)
        cross_check_panels.append(growth_panel(
            series, "Cost of one call against n, over many calls",
            "time-stamp-counter ticks per call", "bars: range of repetitions" if repeated else ""))
        wanted = {n for points in series.values() for n, *_ in points}
    else:
        kernels = kernels_from_view(latency) or kernels_from_view(counts)
        if kernels is None:
            raise Failure("no view names the kernels: give the cross-check's results, or the "
                          "latency view's or the instruction counter's JSON")
        wanted = set()
    # Core cycles lead, then the routines compared in them; the views in
    # ticks and the instruction counts follow.
    if latency is not None:
        lines = latency_lines(latency, latency_path, kernels)
        panels.append(("lines", latency_entries(lines), "One call at a time: the latency view",
                       "core cycles per call (95% interval)" if in_cycles(lines) else
                       "ticks per call (95% interval)",
                       "cycles follow the work; the ticks beside them, the host's clock"
                       if in_cycles(lines) else ""))
        compared = comparison_entries(latency, kernels)
        if compared:
            names = list(kernels)
            panels.append(("ratio", compared, "The routines compared, one call at a time",
                           f"cycles of a routine ÷ cycles of {names[0]} (95% interval)",
                           f"below the dashed line, faster than {names[0]}; from the latency "
                           "view's paired batches"))
    panels += cross_check_panels
    if counts is not None:
        instructions = instruction_points(counts, wanted, counts_path, kernels)
        if not any(instructions.values()):
            raise Failure(f"{counts_path}: no instruction counts for n > 0")
        panels.append(growth_panel(instructions, "Instructions one call executes",
                                   "instructions per call", ""))
    if program is not None:
        panels.append(("lines", program_entries(program, program_path, kernels),
                       "The program's own figures: CPUID-serialised minima",
                       "ticks (median, bar over the runs' range)", ""))
    caption = caption_of(results or {}, counts, latency)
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
    results = load(arguments.results)
    counts = load(arguments.instructions) if arguments.instructions else None
    latency = load(arguments.latency) if arguments.latency else None
    program = load(arguments.program) if arguments.program else None
    image = svg(results, arguments.results, counts, arguments.instructions, latency,
                arguments.latency, program, arguments.program)
    if to_stdout:
        sys.stdout.write(image)
    else:
        write_image(arguments.output, image)


