"""What a comparison of two builds or two sets of sittings tells, as its
last line and as the status a CI gate reads (--fail-on-slower): slower where
a line is slower; untold where no line is slower but some line got no
verdict (a loaded sitting, a line not compared, levels in other shares), so
that a gate never passes on nothing; else passed."""

# The statuses of --fail-on-slower.
EXIT_PASSED = 0
EXIT_SLOWER = 3
EXIT_UNTOLD = 4


def gate_status(verdicts):
    """The status for the lines' verdicts: "faster", "slower", "same", or
    None where a line got no verdict."""
    verdicts = list(verdicts)
    if "slower" in verdicts:
        return EXIT_SLOWER
    if None in verdicts:
        return EXIT_UNTOLD
    return EXIT_PASSED


def told_summary(lines, same_means):
    """The last line: what was told and what was not, from (label, verdict)
    pairs; `same_means` says what "same" rests on. Never "same" where a line
    is not, nor where no line was told."""
    changed = [f"{label} {verdict}" for label, verdict in lines
               if verdict not in (None, "same")]
    untold = [label for label, verdict in lines if verdict is None]
    if len(untold) == len(lines):
        return "No verdict on any line: nothing was told (each line says why)."
    parts = [f"Changed: {', '.join(changed)}"] if changed else []
    if untold:
        parts.append(f"{'n' if parts else 'N'}o verdict on {', '.join(untold)}")
    if len(changed) + len(untold) < len(lines):
        parts.append("every other line is the same" if parts else
                     f"Same on every line: {same_means}")
    return "; ".join(parts) + "."
