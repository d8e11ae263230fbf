"""The program's exact output, as expected-output.txt beside this file holds
it (the one definition the C++ and Python harnesses share): the comparison
table literally, the cycle report with {ticks} where a figure stands."""
import os
import re

EXPECTED_OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                               "expected-output.txt")
FIGURE = "{ticks}"
# The settling pause is defined once, in the program's source.
BENCHMARK_PHASE_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src",
                                      "driver", "benchmark_phase.h")


def _expected_lines():
    with open(EXPECTED_OUTPUT, encoding="ascii") as expected:
        return expected.read().splitlines()


def _table_lines():
    lines = _expected_lines()
    return lines[:lines.index("")]


def _report_lines():
    lines = _expected_lines()
    return lines[lines.index(""):]


def expected_table(line_end):
    return b"".join(line.encode() + line_end for line in _table_lines())


def last_table_row():
    """The last row's fields, as a screen shows them: ("99", "2219", "2219")."""
    return tuple(_table_lines()[-1].replace(":", "").split("\t"))


def settle_pause_seconds():
    with open(BENCHMARK_PHASE_HEADER, encoding="ascii") as header:
        match = re.search(r"\bSETTLE_PAUSE_MS = ([0-9]+);", header.read())
    if not match:
        raise RuntimeError(f"no SETTLE_PAUSE_MS in {BENCHMARK_PHASE_HEADER}")
    return int(match.group(1)) / 1000


def report_line_count():
    return sum(FIGURE in line for line in _report_lines())


def cycle_report_pattern(line_end):
    e = re.escape(line_end)
    return re.compile(b"".join(re.escape(line.encode()).replace(re.escape(FIGURE.encode()),
                                                                rb"-?[0-9]+") + e
                               for line in _report_lines()))


def output_fault(output, line_end):
    """What is wrong with a whole run's output: "" when it is the exact table
    followed by a four-line cycle report."""
    table = expected_table(line_end)
    if output[:len(table)] != table:
        return f"the table differs: {output[:len(table)]!r}"
    if not cycle_report_pattern(line_end).fullmatch(output[len(table):]):
        return f"not the cycle report: {output[len(table):]!r}"
    return ""
