"""The panels of an SVG image, each PANEL_HEIGHT pixels high: a log-log
panel of series against n, and a panel of one figure per line, each with its
bar. `kernels` maps each kernel's name to (label, colour, marker shape,
dash pattern), in the table's order."""
from xml.sax.saxutils import escape
import math

WIDTH, PANEL_HEIGHT, CAPTION_HEIGHT = 760, 440, 64
LEFT, RIGHT, TOP, BOTTOM = 86, 180, 58, 64
FONT = "DejaVu Sans, Arial, Helvetica, sans-serif"
# The kernels' styles, in the order of the cross-check's kernel table, told
# apart without colour too: marker shape, fill and dash pattern.
STYLES = (("#a93226", "circle", ""), ("#1f5f8b", "square", "7,4"),
          ("#1e8449", "diamond", "2,3"), ("#7d3c98", "triangle", "9,3,2,3"))
MINOR_MULTIPLES = range(2, 10)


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
    for name, (_, colour, shape, dash) in kernels.items():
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
                              for name, (label, colour, shape, dash) in kernels.items()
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
        _, colour, shape, _ = kernels[kernel]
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
                              for name, (label, colour, shape, _) in kernels.items()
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


def nice_step(rough):
    """1, 2 or 5 times a power of ten, at least `rough`."""
    if rough <= 0:
        return 1
    power = 10 ** math.floor(math.log10(rough))
    return next(m * power for m in (1, 2, 5, 10) if m * power >= rough)
