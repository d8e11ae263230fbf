"""What a build says it measures (its companions' --describe), as the tests of
a real build expect its lines: every kernel of its table at every count of the
program's timing blocks, and the program's own lines among them."""
import json
import subprocess

TIMEOUT_S = 60


def description_of(command, env=None):
    """The description `command` + ["--describe"] prints (a latency view,
    under Wine where the command says so)."""
    run = subprocess.run(command + ["--describe"], stdin=subprocess.DEVNULL, capture_output=True,
                         env=env, timeout=TIMEOUT_S, check=True)
    return json.loads(run.stdout)


def program_lines(description):
    """(kernel, n) of each of the program's lines, in its order."""
    return [(block["kernel"], block["n"]) for block in description["blocks"]]


def program_counts(description):
    """The counts the program's blocks time, each once, in the order they
    first time them."""
    return list(dict.fromkeys(n for _, n in program_lines(description)))


def every_line(description):
    """Every kernel of the table at every count the program times."""
    return [(kernel["name"], n) for kernel in description["kernels"]
            for n in program_counts(description)]
