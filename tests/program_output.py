"""The program's exact output, computed independently of it, for the tests
that run it from Python."""
import re


def brute_force_sum(n):
    return sum(j for j in range(n) if j % 3 == 0 or j % 5 == 0)


def expected_table(line_end):
    return b"".join(b"%d:\t%d\t%d%s" % (i, brute_force_sum(i), brute_force_sum(i), line_end)
                    for i in range(100))


def cycle_report_pattern(line_end):
    e = re.escape(line_end)
    pair = e + rb"0\t-?[0-9]+ cycles" + e + rb"99\t-?[0-9]+ cycles" + e
    return re.compile(pair + pair)


def output_fault(output, line_end):
    """What is wrong with a whole run's output: "" when it is the exact table
    followed by a four-line cycle report."""
    table = expected_table(line_end)
    if output[:len(table)] != table:
        return f"the table differs: {output[:len(table)]!r}"
    if not cycle_report_pattern(line_end).fullmatch(output[len(table):]):
        return f"not the cycle report: {output[len(table):]!r}"
    return ""
