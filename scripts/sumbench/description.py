"""What a build says it measures (a companion's --describe), read and
checked once for every script."""
import json
import os

from sumbench import contract
from sumbench.children import how_it_ended, last_words, run_child
from sumbench.errors import Failure
from sumbench.locations import beside_program, executable, find_executable


def describe(executable, reason=last_words):
    """What a companion says is measured (its --describe): the compiler, the
    block length, the program's pause, "kernels" (name, label, symbol, growth
    and, where the build names it, benchmark) in the table's order and
    "blocks" (kernel, n), the program's timing blocks in the order it prints
    their lines. Raises Failure when it gives none; reason(stderr) picks the
    line that says why."""
    run = run_child([executable, "--describe"])
    try:
        description = json.loads(run.stdout)
    except ValueError:
        description = None
    if not isinstance(description, dict):
        raise Failure(f"{os.path.normpath(executable)} --describe gave no description "
                      f"({how_it_ended(run.returncode)}): {reason(run.stderr)}")
    contract.check(description, "description", f"{os.path.normpath(executable)} --describe")
    if not is_description(description):
        raise Failure(f"{os.path.normpath(executable)} --describe: blocks: a block names no "
                      "kernel of the table")
    return description


# What a run of the program takes beyond its settling pause: the table and
# the four blocks (measured: 0.07 s on the machine of the README).
RUN_BEYOND_THE_PAUSE_S = 0.1


def run_seconds(description):
    """About how long one run of the program takes, from its description."""
    return description["settle_pause_ms"] / 1000 + RUN_BEYOND_THE_PAUSE_S


def is_description(description):
    """Whether a description that meets its schema (description.schema.json)
    has each block naming a kernel of the table, which a schema cannot say."""
    names = {kernel["name"] for kernel in description["kernels"]}
    return all(block["kernel"] in names for block in description["blocks"])


def description_for(program, build_dir=None):
    """The description of `program`'s build: from the latency view of
    `build_dir` when given; otherwise from the one beside the program (in its
    build folder, or installed beside it), else the one at hand. Raises
    Failure naming every place it looked when it finds none."""
    if build_dir is not None:
        return describe(find_executable("sumbench-latency", build_dir))
    beside = beside_program("sumbench-latency", program)
    for view in beside:
        if executable(view):
            return describe(view)
    try:
        at_hand = find_executable("sumbench-latency")
    except Failure as failure:
        raise Failure(f"no latency view to name {os.path.normpath(program)}'s lines: none at "
                      f"{' or '.join(beside)}, and {failure}") from None
    return describe(at_hand)


