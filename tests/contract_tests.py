#!/usr/bin/env python3
"""The JSON the tools write and read against docs/schemas/: what this
version writes meets its schema (jsonschema), and every reader refuses a file
that does not (the scripts' own check), naming the file and the field, with
status 1 and nothing written.

Usage: contract_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import copy
import json
import os
import subprocess
import sys

from stand_ins import describing
from report_fixtures import (
    BUILT, COMMITTED_RAW, FIXTURE, Folders, LINES, a_processor_allowed, assert_meets_schema,
    main, report_document, report_folder, run_report, schema_errors)

CROSSCHECK_JSON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plot-fixture",
                               "crosscheck.json")


def fixture_latency():
    with open(os.path.join(FIXTURE, "latency.json"), encoding="utf-8") as source:
        return json.load(source)


def changed(document, change):
    document = copy.deepcopy(document)
    change(document)
    return document


def reversed_at(*path):
    def change(document):
        for key in path[:-1]:
            document = document[key]
        document[path[-1]] = document[path[-1]][::-1]
    return change


def appended_copy(document):
    document["lines"].append(copy.deepcopy(document["lines"][1]))


# Each fault (what it is, the change, the field and what is wrong, whether
# the schema alone says it), as a latency view's JSON and a report.json
# have it. A reversed interval and a line twice are beyond what a schema
# says: the scripts check them beside it.
LATENCY_FAULTS = (
    ("wrong format", lambda d: d.update(format=99), "format: is 99, where 2 is read", True),
    ("missing field", lambda d: d["rules"].pop("confidence"), "rules.confidence: missing", True),
    ("malformed field", lambda d: d["lines"][1].update(n="99"),
     "lines[1].n: is a string, not an integer", True),
    ("a problem of the calibration without its bound",
     lambda d: d.update(calibration_problems=[{"kind": "slope", "slope": 1.2}]),
     "calibration_problems[0].tolerance: missing", True),
    ("reversed interval", reversed_at("lines", 2, "ci95_ticks"),
     "lines[2].ci95_ticks: the interval's low lies above its high", False),
    ("duplicated line", appended_copy,
     'lines[4]: the same line as lines[1] (kernel "looped", n 99)', False),
)
REPORT_FAULTS = (
    ("wrong format", lambda d: d.update(format=99), "format: is 99, where 2 is read", True),
    ("an earlier version's", lambda d: d.update(format=1), "format: is 1, where 2 is read", True),
    ("missing field", lambda d: d.pop("machine"), "machine: missing", True),
    ("malformed field", lambda d: d["lines"][0]["latency"].update(cycles="12.5"),
     "lines[0].latency.cycles: is a string, not a number or null", True),
    ("reversed interval", reversed_at("lines", 2, "latency", "ci95_cycles"),
     "lines[2].latency.ci95_cycles: the interval's low lies above its high", False),
    ("duplicated line", appended_copy,
     'lines[4]: the same line as lines[1] (kernel "looped", n 99)', False),
)
REPORT_LINES = [(kernel, n, 10.0 + n, [9.5 + n, 10.5 + n]) for kernel, n in LINES]
# A stand-in latency view that prints the JSON beside it.
PRINTING_VIEW = describing('#!/bin/sh\ncat "$(dirname "$0")/view.json"\n')


class Contract(Folders):
    def write(self, name, document):
        path = self.path(name)
        with open(path, "w", encoding="utf-8") as target:
            json.dump(document, target)
        return path

    def viewing_build(self, name, view):
        bench = self.path(name, "bench")
        os.makedirs(bench)
        with open(os.path.join(bench, "view.json"), "w", encoding="utf-8") as target:
            json.dump(view, target)
        with open(os.path.join(bench, "sumbench-latency"), "w", encoding="utf-8") as target:
            target.write(PRINTING_VIEW)
        os.chmod(os.path.join(bench, "sumbench-latency"), 0o755)
        return self.path(name)

    def assert_refused(self, run, where, said, out=None):
        self.assertEqual((run.returncode, run.stdout, run.stderr), (1, "", f"{where}: {said}\n"))
        if out:
            self.assertFalse(os.path.lexists(out))
            name = os.path.basename(out)
            self.assertEqual([e for e in os.listdir(self.folder)
                              if e == name or e.startswith(f".{name}.")], [])

    def test_what_this_version_reads_meets_its_schema(self):
        # The hand-converted raw outputs of the fixture and the committed
        # report, and a report.json as the comparison's tests write it.
        assert_meets_schema(fixture_latency(), "latency")
        with open(os.path.join(COMMITTED_RAW, "latency.json"), encoding="utf-8") as source:
            assert_meets_schema(json.load(source), "latency")
        assert_meets_schema(report_document(REPORT_LINES), "report")

    def test_the_report_of_the_fixed_outputs_meets_its_schema(self):
        report, _ = self.report_from(FIXTURE)
        assert_meets_schema(report, "report")

    def test_every_reader_refuses_each_fault_in_one_line_and_writes_nothing(self):
        report = report_document(REPORT_LINES)
        old = report_folder(self.folder, "old", REPORT_LINES)
        for what, change, said, schema_says in REPORT_FAULTS:
            with self.subTest(reader="--compare", fault=what):
                bad = changed(report, change)
                self.assertEqual(bool(schema_errors(bad, "report")), schema_says)
                new = self.path(f"report {what}")
                os.mkdir(new)
                self.write(os.path.join(new, "report.json"), bad)
                for sides in ((old, new), (new, old)):
                    run = run_report(["--compare", *sides, "--json"])
                    self.assert_refused(run, f"sumbench-report: {new}/report.json", said)
        latency = fixture_latency()
        for what, change, said, schema_says in LATENCY_FAULTS:
            bad = changed(latency, change)
            self.assertEqual(bool(schema_errors(bad, "latency")), schema_says, what)
            with self.subTest(reader="--from-raw", fault=what):
                raw = self.raw_copy()
                self.write(os.path.join(raw, "latency.json"), bad)
                out = self.path("out")
                self.assert_refused(run_report(["--from-raw", raw, out]),
                                    f"sumbench-report: {raw}/latency.json", said, out)
                os.rename(raw, self.path(f"raw {what}"))
            with self.subTest(reader="plot-crosscheck", fault=what):
                given, image = self.write("given.json", bad), self.path("plot.svg")
                run = subprocess.run([os.path.join(BUILT.scripts, "plot-crosscheck"),
                                      CROSSCHECK_JSON, image, "--latency", given],
                                     capture_output=True, text=True, check=False)
                self.assert_refused(run, f"sumbench-plot-crosscheck: {given}", said, image)
            with self.subTest(reader="--ab", fault=what):
                good = self.viewing_build(f"good {what}", latency)
                build = self.viewing_build(f"bad {what}", bad)
                out = self.path("ab")
                for sides in ((good, build), (build, good)):
                    run = run_report(["--ab", *sides, out, "--quick",
                                      f"--cpu={a_processor_allowed()}"])
                    self.assert_refused(run, f"sumbench-report: {build}/bench/sumbench-latency "
                                             "--json", said, out)

    def test_the_ab_sitting_reads_an_older_builds_view_for_its_lines_alone(self):
        older = {key: value for key, value in fixture_latency().items()
                 if key in ("processor", "kernels", "lines")}
        older_build = self.viewing_build("older", older)
        cpu = f"--cpu={a_processor_allowed()}"
        run = run_report(["--ab", older_build, self.viewing_build("new", fixture_latency()),
                          self.path("ab"), "--quick", cpu])
        self.assertEqual(run.returncode, 0, run.stderr)
        # A layout with a "format" is read as such; an older one still holds
        # its lines once each.
        for what, view, said in (
                ("format", dict(older, format=1), "format: is 1, where 2 is read"),
                ("twice", changed(older, appended_copy),
                 'lines[4]: the same line as lines[1] (kernel "looped", n 99)')):
            with self.subTest(older=what):
                self.assertTrue(schema_errors(view, "latency", "older") or what != "format")
                build = self.viewing_build(what, view)
                self.assert_refused(run_report(["--ab", build, older_build, self.path("out"),
                                                "--quick", cpu]),
                                    f"sumbench-report: {build}/bench/sumbench-latency --json",
                                    said, self.path("out"))


class RealLatencyContract(Folders):
    def test_a_real_latency_view_meets_its_schema_and_its_readers_take_it(self):
        latency = os.path.join(BUILT.build_dir, "bench", "sumbench-latency")
        run = subprocess.run([latency, "--json", "--duration=0.1",
                              f"--cpu={a_processor_allowed()}"],
                             capture_output=True, text=True, check=False, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        view = json.loads(run.stdout)
        assert_meets_schema(view, "latency")
        described = subprocess.run([latency, "--describe"], capture_output=True, text=True,
                                   check=True)
        assert_meets_schema(json.loads(described.stdout), "description")
        self.assertEqual(list(view)[0], "format")
        self.assertEqual(view["processes"], 1)
        image = self.path("plot.svg")
        run = subprocess.run([os.path.join(BUILT.scripts, "plot-crosscheck"), CROSSCHECK_JSON,
                              image, "--latency", self.write_view(view)],
                             capture_output=True, text=True, check=False)
        self.assertEqual((run.returncode, run.stderr), (0, ""))

    def write_view(self, view):
        path = self.path("latency.json")
        with open(path, "w", encoding="utf-8") as target:
            json.dump(view, target)
        return path


if __name__ == "__main__":
    main(sys.modules[__name__])
