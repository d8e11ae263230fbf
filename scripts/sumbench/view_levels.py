"""Where runs fall into two levels, as the latency view splits them: its
--levels splits sets of values by the rule it splits its own batches and
processes by, so that the rule is the view's alone and the A/B sitting's
runs are cut as the view cuts its own."""
import json
import math

from sumbench import contract
from sumbench.children import how_it_ended, last_words, run_child
from sumbench.errors import Failure


def splitter(latency):
    """A function from sets of sorted values to, for each, None (one level)
    or (cut, separation): the upper level's first index and how far apart
    the levels lie. None where `latency` (a build of an earlier version)
    cannot split them."""
    # Two values are one level: a view that splits says so, one of an
    # earlier build refuses the option or times a run.
    probe = run_child([latency, "--levels"], input_text="1 2\n")
    if probe.returncode != 0 or probe.stdout.strip() != '{"cut": null, "separation": null}':
        return None

    def split(sets):
        text = "".join(" ".join(repr(float(v)) for v in values) + "\n" for values in sets)
        run = run_child([latency, "--levels"], input_text=text)
        if run.returncode != 0:
            raise Failure(f"{latency} --levels {how_it_ended(run.returncode)}: "
                          f"{last_words(run.stderr)}")
        found = []
        for number, line in enumerate(run.stdout.splitlines()):
            try:
                split_at = json.loads(line)
            except ValueError:
                raise Failure(f"{latency} --levels printed no split") from None
            contract.check(split_at, "levels", f"{latency} --levels, line {number + 1}")
            cut, separation = split_at["cut"], split_at["separation"]
            found.append(None if cut is None else
                         (cut, math.inf if separation is None else separation))
        if len(found) != len(sets):
            raise Failure(f"{latency} --levels split {len(found)} sets of {len(sets)}")
        return found
    return split
