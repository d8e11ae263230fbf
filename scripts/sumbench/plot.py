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
LATENCY.json from sumbench-latency --json. The kernels are named as the
build describes them, which the cross-check's results carry in their
context; results of an earlier build are drawn with that build's --latency
output beside them, which names the kernels too.
OUTPUT.svg must end in .svg and is never one of the inputs; an existing file
there is replaced only if it is an SVG image; - writes the image to standard
output.
"""
import json
import os
import sys
import tempfile

from sumbench import contract
from sumbench import model as sitting_model
from sumbench.cli import (
    ArgumentParser, current_umask, hold_ending_signals, release_ending_signals)
from sumbench.drawing import svg
from sumbench.errors import Failure
from sumbench.version import project_version

NAME = "sumbench-plot-crosscheck"


def model_of_files(paths):
    """The model of the views in `paths` (view -> file), each given file one
    that its view printed, with a figure for n > 0."""
    raw = {view: load(path) for view, path in paths.items()}
    if "latency" in raw:
        contract.check_latency(raw["latency"], paths["latency"])
    report = sitting_model.build(raw, paths, project_version())
    growth = report["growth"]
    for view, series in (("crosscheck", growth["amortised"]),
                         ("instructions", growth["instructions"])):
        if view in paths and not any(series.values()):
            what = "ticks_per_call results" if view == "crosscheck" else "instruction counts"
            raise Failure(f"{paths[view]}: no {what} for n > 0")
    return report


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
    paths = {view: path for view, path in (
        ("crosscheck", arguments.results), ("instructions", arguments.instructions),
        ("latency", arguments.latency), ("program", arguments.program)) if path}
    image = svg(model_of_files(paths))
    if to_stdout:
        sys.stdout.write(image)
    else:
        write_image(arguments.output, image)


