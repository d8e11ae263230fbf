"""The image of a sitting, drawn from its model and from nothing else: the
latency view in core cycles, the routines compared, the cost of a call
against n over many calls, the instructions one call executes, the
program's own figures, and a caption naming the machine, the compiler and
the date."""
from xml.sax.saxutils import escape

from sumbench.figures import interval_text, interval_words
from sumbench.markdown import latency_not_held
from sumbench.model import comparisons_source
from sumbench.svg_panels import (
    CAPTION_HEIGHT, FONT, LEFT, PANEL_HEIGHT, STYLES, WIDTH, line_panel, log_panel)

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
        if comparison.get("lower", comparison.get("faster")) == other:
            # the ratio is reference over other
            ratio, low, high = 1 / ratio, 1 / high, 1 / low
        entries.append((other, comparison.get("n"), ratio, low, high,
                        interval_text(ratio, [low, high], 2, reference=1)))
    return entries


def in_cycles(figures):
    """Whether every line carries core cycles with their interval."""
    return all(isinstance(figure.get("cycles"), (int, float)) and
               isinstance(figure.get("ci95_cycles"), list) and len(figure["ci95_cycles"]) == 2
               for _, _, figure in figures)


def placement_text(figure):
    """How far apart the copies of a line's kernel read, for its label."""
    spread = figure.get("placement_spread")
    return "" if spread is None else f"; copies {100 * spread:.0f}% apart"


def latency_entries(figures):
    """Each line in core cycles where the view gives them (with its ticks
    and how far apart its kernel's copies read beside, as a label), else in
    ticks."""
    if in_cycles(figures):
        return [(kernel, n, float(f["cycles"]), *f["ci95_cycles"],
                 f"{f['cycles']:.1f} ({f['mean_ticks']:.1f} ticks{placement_text(f)})")
                for kernel, n, f in figures]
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
                       f"core cycles per call ({interval_words(report.get('confidence'))})"
                       if cycles else
                       f"ticks per call ({interval_words(report.get('confidence'))})",
                       "cycles follow the work; the ticks beside them, the host's clock"
                       if cycles else ""))
        compared = comparison_entries(report["comparisons"], kernels)
        if compared:
            first = next(iter(kernels))
            panels.append(("ratio", compared,
                           f"The routines compared, one call at a time{mark}",
                           f"cycles of a routine ÷ cycles of {first} "
                           f"({interval_words(report.get('confidence'))})",
                           f"below the dashed line, faster than {first}; from "
                           f"{comparisons_source(report)}"))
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
