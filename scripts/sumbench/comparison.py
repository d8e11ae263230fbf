"""Two builds, or two sets of sittings, compared line by line: the A/B
sitting and the comparison of reports give one record a line (each side's
core cycles with their interval, the ratio new / old with its interval, the
verdict by the rule, or why there is none), and are drawn by one table and
one last line."""
from sumbench.figures import interval_text, interval_words
from sumbench.gate import told_summary
from sumbench.rules import verdict

# The decimals a ratio and its interval are kept to.
RATIO_DIGITS = 4


def line_label(line):
    return f"{line['kernel']} at {line['n']}"


def told(kernel, n, old, new, ratio, interval):
    """A line with a verdict, by the rule, on the interval as computed; the
    ratio and its interval kept to RATIO_DIGITS. `old` and `new` are each
    {"cycles", "ci95_cycles", ...}."""
    return {"kernel": kernel, "n": n, "old": old, "new": new,
            "ratio": round(ratio, RATIO_DIGITS),
            "ci95": [round(bound, RATIO_DIGITS) for bound in interval],
            "verdict": verdict(interval)}


def title(kind, old, new):
    """The page's title, each side named by what it is."""
    return f"# sumbench {kind}: old = {old}, new = {new}"


def table(lines, ratio_header, confidence, extra_columns=(), untold=(),
          why_text=lambda line: line["why"], turned_text=lambda line: None):
    """The lines side by side, old and new, their ratio and verdict; a line
    without a verdict says why. `extra_columns` are (header, cell of a line)
    drawn before the verdict; `untold` lines, (kernel, n, why), have no
    figures at all, and their why in the verdict's place. why_text(line)
    says why a line has no verdict; turned_text(line), what turned a line's
    verdict to same, or None."""
    each = interval_words(confidence)
    headers = ["line", f"old: core cycles ({each})", f"new: core cycles ({each})",
               ratio_header] + [header for header, _ in extra_columns] + ["verdict"]
    out = ["| " + " | ".join(headers) + " |", "|" + " --- |" * len(headers)]
    for line in lines:
        old, new = line["old"], line["new"]
        cells = [f"{line['kernel']}, n = {line['n']}",
                 interval_text(old["cycles"], old["ci95_cycles"]),
                 interval_text(new["cycles"], new["ci95_cycles"]),
                 interval_text(line["ratio"], line["ci95"], 3, reference=1)]
        cells += [cell(line) for _, cell in extra_columns]
        cells.append(verdict_cell(line, why_text, turned_text))
        out.append("| " + " | ".join(cells) + " |")
    for kernel, n, why in untold:
        out.append(f"| {kernel}, n = {n} |" + " |" * (len(headers) - 2) + f" {why} |")
    return out


def verdict_cell(line, why_text, turned_text=lambda line: None):
    """A line's verdict as the table gives it: why there is none, and where
    the interval told a change that the placement of the code turns the
    other way (or what turned_text(line) says turned it), that it is same
    for it."""
    if line["verdict"] is None:
        return f"none: {why_text(line)}"
    turned = turned_text(line) if line["verdict"] == "same" else None
    if turned:
        return f"same: {turned}"
    if line.get("placement_decides"):
        return (f"same: where the code landed decides ({100 * line['placements_slower']:.0f}% "
                "of the placements read slower)")
    return line["verdict"]


def last_line(lines, same_means, untold=()):
    """What was told, and what was not (see gate.told_summary)."""
    return told_summary([(line_label(line), line["verdict"]) for line in lines] +
                        [(f"{kernel} at {n}", None) for kernel, n, _ in untold], same_means)
