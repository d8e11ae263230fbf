"""Runs, in one sitting and pinned to one processor, every view of what one
call of each routine costs that this machine can give, and writes one report
of them side by side: the program itself N times (without a terminal), the
latency view (as 10 processes one after another, 6 with --quick, so that no
one layout of code and data decides its figures; their rounds take every
processor in turn, unless --cpu is given), the cross-check over many calls,
and the exact instruction counts (where Valgrind is installed), with the
machine's facts and what to trust here.

It writes OUT_DIR/report.md (also printed on standard output), report.svg,
report.json, and the raw output of every view in OUT_DIR/raw/. OUT_DIR must
not exist or be empty; the report is written whole into a new folder beside
it, which then takes its name, or not at all. The whole sitting takes about
two and a half minutes; --quick, about 25 seconds, with shorter runs of every
view. Progress goes to standard error when it is a terminal.

With --from-raw RAW_DIR it runs nothing, and makes the report from the raw
outputs of an earlier one; advice on a view that is missing is about this
machine and its build folder as they are now.

report.json holds the model of the sitting whole (every view's lines, the
kernels, their growth with n, the machine's facts and which views held and
why); report.md and report.svg are drawn from it alone.

With --compare OLD_DIR NEW_DIR (or several sittings a side, OLD_DIR... --
NEW_DIR...) it runs nothing either: for every line, the old and new core
cycles with their intervals, the ratio new/old with its 95% interval, and a
verdict, faster, slower or same, where same means no change beyond what the
sittings' intervals and the spread between sittings (measured where a side
has several, else as measured for their time apart, or, further apart than
that or on other machines, assumed) allow. Lines that cannot be compared are named;
reports of another processor are refused unless --any-machine. Markdown on
standard output; --json for JSON.

With --ab OLD NEW OUT_DIR it runs two builds' latency views (build folders or
installed prefixes) in one sitting, in turn on one processor, old, new, new,
old and new, old, old, new, block after block, each run a process of its
own, about 60 seconds (25 with --quick), and writes ab.md and ab.json: per
line, each build's cycles, the ratio new/old in core cycles with an interval
that holds for all lines and their contexts together, and a verdict, slower
or faster only where the isolated call tells it and every layout of the code
and every way of calling it (a stream of calls) read so, none where other
programs took the
processor (loaded) or where the builds' runs fall into two levels in other
shares.
--fail-on-slower makes --ab and --compare a gate: status 3 where a line is
slower, or, with --ab, where one of its contexts is (the line is then same,
and the last line names the context); 4 where no line is slower but some
line got no verdict (a loaded sitting, a line not compared, levels in other
shares); 0 only where every line got a verdict and none is slower.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

from sumbench import ab as before_after
from sumbench import ab_markdown
from sumbench import compare, contract, markdown, model, sitting
from sumbench.gate import EXIT_SLOWER, EXIT_UNTOLD, gate_status
from sumbench.plan import FULL, QUICK
from sumbench.views import RAW_OUTPUTS
from sumbench import drawing
from sumbench.cli import (
    ArgumentParser, MAX_RUNS, allowed_processor, current_umask, hold_ending_signals,
    positive_count, release_ending_signals)
from sumbench.errors import Failure
from sumbench.version import project_version

NAME = sitting.NAME
# What the -- between the old and the new reports of --compare becomes, so
# that the options around it are still read as options.
AGAINST = "--compared-against"


def against_marked(arguments):
    """The command line with the -- after --compare's old reports marked."""
    if "--compare" in arguments and "--" in arguments[arguments.index("--compare"):]:
        at = arguments.index("--", arguments.index("--compare"))
        return arguments[:at] + [AGAINST] + arguments[at + 1:]
    return arguments


def check_output_folder(path):
    if os.path.lexists(path) and not os.path.isdir(path):
        raise Failure(f"{path}: exists and is not a folder")
    if os.path.isdir(path) and os.listdir(path):
        raise Failure(f"{path}: holds files already; give a new or empty folder")
    if os.path.isdir(path) and os.path.samefile(path, os.getcwd()):
        raise Failure(f"{path}: is the current folder, which the report cannot take the place "
                      "of; give a new folder")
    # The report takes the place of an empty folder at its end: neither a
    # mount point (busy) nor a link to a folder can be replaced so.
    if os.path.islink(path):
        raise Failure(f"{path}: is a symbolic link, which the report cannot take the place of; "
                      "give a new folder")
    if os.path.isdir(path) and os.path.ismount(path):
        raise Failure(f"{path}: is a mount point, which the report cannot take the place of; "
                      "give a new folder inside it")
    parent = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(parent):
        raise Failure(f"{path}: no folder {parent}")


def make_report_folder(out_dir):
    """The new folder beside OUT_DIR that the report is written into, made
    before any view runs: a destination that cannot be written fails now,
    not after the sitting."""
    check_output_folder(out_dir)
    target = os.path.abspath(out_dir)
    try:
        return tempfile.mkdtemp(prefix=f".{os.path.basename(target)}.",
                                dir=os.path.dirname(target))
    except OSError as error:
        raise Failure(f"{out_dir}: {error.strerror}") from None


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as target:
        target.write(text)


def write_folder(folder, out_dir, files):
    """`files` (relative path -> text) into `folder`, which then takes
    OUT_DIR's name."""
    for name, text in files.items():
        if os.path.dirname(name):
            os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
        write_text(os.path.join(folder, name), text)
    os.chmod(folder, 0o755 & ~current_umask())
    check_output_folder(out_dir)
    if os.path.isdir(out_dir):
        os.rmdir(out_dir)
    os.rename(folder, out_dir)


def read_raw(raw_dir):
    """The raw outputs of an earlier report, and the files they came from."""
    raw, where = {}, {}
    for view, (file_name, _) in RAW_OUTPUTS.items():
        path = os.path.join(raw_dir, file_name)
        if os.path.exists(path):
            try:
                with open(path, encoding="utf-8") as source:
                    raw[view] = json.load(source)
            except ValueError as error:
                raise Failure(f"{path}: not JSON: {error}") from None
            where[view] = path
    if "latency" in raw:
        contract.check_latency(raw["latency"], where["latency"])
    if "program" not in raw and "latency" not in raw:
        raise Failure(f"{raw_dir}: no raw outputs of a report (program.json, latency.json)")
    return raw, where


def main():
    parser = ArgumentParser(NAME, __doc__)
    parser.add_argument("--quick", action="store_true",
                        help="every view briefly: the whole report in about 25 seconds")
    parser.add_argument("--cpu", metavar="C", type=allowed_processor,
                        help="the processor to pin every view to (default: the one it runs on, "
                             "and every processor in turn for the latency view's rounds)")
    parser.add_argument("--runs", metavar="N", type=positive_count,
                        help=f"runs of the program, 1 to {MAX_RUNS} "
                             f"(default: {FULL.program_runs}, {QUICK.program_runs} with --quick)")
    parser.add_argument("--build-dir", metavar="DIR",
                        help="the build folder to take the program and its companions from "
                             "(default: the build/default of the source tree, or the "
                             "installed ones)")
    parser.add_argument("--from-raw", metavar="RAW_DIR",
                        help="run nothing: make the report from the raw outputs of an earlier "
                             "one (its raw/ folder)")
    parser.add_argument("--compare", nargs="+", metavar="DIR",
                        help="run nothing: compare reports line by line in core cycles, "
                             "OLD_DIR NEW_DIR, or several sittings a side: OLD_DIR... -- "
                             "NEW_DIR...")
    parser.add_argument(AGAINST, nargs="+", help=argparse.SUPPRESS)
    parser.add_argument("--any-machine", action="store_true",
                        help="with --compare, compare reports of other processors too")
    parser.add_argument("--ab", nargs=2, metavar=("OLD", "NEW"),
                        help="an A/B sitting of two builds (build folders or installed "
                             "prefixes), their latency views in turn on one processor, into "
                             "OUT_DIR: ab.md and ab.json")
    parser.add_argument("--json", action="store_true",
                        help="with --compare or --ab, print JSON instead of Markdown")
    parser.add_argument("--fail-on-slower", action="store_true",
                        help=f"with --ab or --compare, a gate: exit with status {EXIT_SLOWER} "
                             "where a line is slower (with --ab, also where one of its "
                             f"contexts is), {EXIT_UNTOLD} where none is but some line got no "
                             "verdict, 0 only where every line got one")
    parser.add_argument("out_dir", metavar="OUT_DIR", nargs="?",
                        help="the folder to write the report into: new or empty")
    arguments = parser.parse_args(against_marked(sys.argv[1:]))
    if arguments.fail_on_slower and not (arguments.ab or arguments.compare):
        parser.error("--fail-on-slower goes with --ab or --compare")
    if arguments.any_machine and not arguments.compare:
        parser.error("--any-machine goes with --compare")
    if arguments.ab:
        if arguments.compare or arguments.from_raw or arguments.runs or arguments.build_dir:
            parser.error("--ab takes two builds, OUT_DIR, and --quick, --cpu, --json or "
                         "--fail-on-slower")
        if not arguments.out_dir:
            parser.error("the following arguments are required: OUT_DIR")
        written(arguments.out_dir, lambda: before_after_sitting(arguments))
        return
    if arguments.compare:
        if arguments.out_dir or arguments.from_raw or arguments.quick or arguments.runs:
            parser.error("--compare takes report folders and nothing else")
        old_dirs, new_dirs = arguments.compare, getattr(arguments, AGAINST[2:].replace("-", "_"))
        if new_dirs is None:
            if len(old_dirs) != 2:
                parser.error("--compare takes OLD_DIR NEW_DIR, or OLD_DIR... -- NEW_DIR...")
            old_dirs, new_dirs = old_dirs[:1], old_dirs[1:]
        comparison = compare.compare_reports(old_dirs, new_dirs, arguments.any_machine)
        if arguments.json:
            json.dump(comparison, sys.stdout, indent=1)
            sys.stdout.write("\n")
        else:
            sys.stdout.write(compare.comparison_markdown(old_dirs, new_dirs, comparison))
        if arguments.fail_on_slower:
            sys.exit(gate_status(compare.verdicts(comparison)))
        return
    if getattr(arguments, AGAINST[2:].replace("-", "_")):
        parser.error("-- NEW_DIR... goes with --compare")
    if arguments.json:
        parser.error("--json goes with --compare or --ab")
    if not arguments.out_dir:
        parser.error("the following arguments are required: OUT_DIR")
    written(arguments.out_dir, lambda: report_sitting(arguments))


def report_sitting(arguments):
    """The report's files, from a sitting or from the raw outputs of one;
    what to print; its status."""
    raw, where = {}, {view: printed for view, (_, printed) in RAW_OUTPUTS.items()}
    if arguments.from_raw:
        raw, where = read_raw(arguments.from_raw)
    else:
        sitting.run_sitting(arguments, raw)
    report = model.build(raw, where, project_version(),
                         lambda view: sitting.advice(view, arguments.build_dir))
    text = markdown.markdown(report)
    files = {os.path.join("raw", RAW_OUTPUTS[view][0]): json.dumps(data, indent=1) + "\n"
             for view, data in raw.items()}
    files.update({"report.md": text, "report.json": json.dumps(report, indent=1) + "\n",
                  "report.svg": drawing.svg(report)})
    return files, text, 0


def before_after_sitting(arguments):
    """The A/B sitting's files, what to print, and its status: the gate's
    where that was asked for."""
    cpu = sitting.current_processor() if arguments.cpu is None else arguments.cpu
    sitting.pin(cpu)
    result = before_after.sitting(*arguments.ab, cpu, arguments.quick)
    text = ab_markdown.markdown(result)
    document = json.dumps(result, indent=1) + "\n"
    status = gate_status(before_after.gate_verdicts(result))
    return ({"ab.md": text, "ab.json": document}, document if arguments.json else text,
            status if arguments.fail_on_slower else 0)


def written(out_dir, make):
    """The files make() gives, written whole into a new folder that then
    takes OUT_DIR's name, or not at all; then what it gives to print, and
    its status."""
    # No ending signal between the folder's making and the moment the clean-up
    # below knows it: it would be left behind.
    held = hold_ending_signals()
    folder = None
    try:
        folder = make_report_folder(out_dir)
        release_ending_signals(held)
        files, text, status = make()
        write_folder(folder, out_dir, files)
    except BaseException:
        # The clean-up whole, then a signal that came meanwhile.
        hold_ending_signals()
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
        release_ending_signals(held)
        raise
    sys.stdout.write(text)
    if status:
        sys.exit(status)
