#!/usr/bin/env python3
"""sumbench-plot-crosscheck: the inputs it keeps, the image it replaces, the
kernels and counts it draws.

Usage: plot_tests.py SCRIPTS_DIR VERSION [unittest arguments]
"""
import json
import os
import sys

from script_fixtures import (
    CROSSCHECK_JSON, Fixture, INSTRUCTIONS_JSON, contents, latency_view, main, run_script)


class PlotKeepsItsInputs(Fixture):
    def test_never_writes_over_an_input_or_a_file_that_is_not_an_svg(self):
        counts = self.path("counts.json", contents(INSTRUCTIONS_JSON).decode())
        results = self.path("cross.json", contents(CROSSCHECK_JSON).decode())
        notes = self.path("notes.txt", "my notes\n")
        before = {path: contents(path) for path in (counts, results, notes)}
        os.symlink(results, self.path("link.svg"))
        image_named = self.path("counts.svg", contents(INSTRUCTIONS_JSON).decode())
        before[image_named] = contents(image_named)
        os.mkdir(self.path("folder.svg"))
        table = [
            ([results, counts], 2, "must end in .svg"),
            ([results, results], 2, "must end in .svg"),
            ([results, notes], 2, "must end in .svg"),
            ([results, self.path("plot.png")], 2, "must end in .svg"),
            ([results, self.path("link.svg")], 1, "is one of the inputs"),
            ([results, image_named, image_named], 1, "is one of the inputs"),
            ([results, image_named, "--latency", image_named], 1, "is one of the inputs"),
            ([results, image_named], 1, "is not an SVG image"),
            ([results, self.path("folder.svg")], 1, "is not an SVG image"),
        ]
        for arguments, status, reason in table:
            with self.subTest(arguments=arguments):
                run = run_script("plot-crosscheck", arguments)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertRegex(run.stderr.splitlines()[-1],
                                 rf"^sumbench-plot-crosscheck: .*{reason}")
        self.assertFalse(os.path.exists(self.path("plot.png")))
        for path, text in before.items():
            self.assertEqual(contents(path), text, path)

    def test_replaces_an_earlier_image(self):
        image = self.path("plot.svg")
        latency = self.path("latency.json", json.dumps(latency_view([
            ("looped", 99, 30.5, [29.0, 32.0])])))
        for _ in range(2):
            run = run_script("plot-crosscheck", [CROSSCHECK_JSON, image, INSTRUCTIONS_JSON,
                                                 "--latency", latency])
            self.assertEqual((run.returncode, run.stderr), (0, ""))
        drawing = contents(image).decode()
        self.assertIn("<svg", drawing[:200])
        # Exponents raised on the log axes, the latency panel, a caption.
        self.assertIn('10<tspan dy="-6"', drawing)
        self.assertIn("looped 99", drawing)
        self.assertIn("measured 2026-12-20", drawing)
        self.assertEqual(sorted(os.listdir(self.folder)), ["latency.json", "plot.svg",
                                                           "sumbench", "sumbench-latency"])


    def test_draws_the_kernels_its_inputs_name(self):
        # A third kernel in the cross-check's table, with labels of its own,
        # in every panel: nothing of it is known to the script.
        names = ("first", "second", "third")
        context = {"description": json.dumps({"kernels": [
            {"name": name, "label": f"label of {name}", "benchmark": f"BM_routine_{name}"}
            for name in names]}), "date": "2026-12-21T10:00:00+00:00"}
        benchmarks = []
        for index, name in enumerate(names):
            benchmarks += [{"name": f"BM_routine_{name}/{n}/real_time", "run_type": "iteration",
                            "ticks_per_call": 10.0 * (index + 1) + n / 100} for n in (16, 64)]
        results = self.path("three.json", json.dumps({"context": context,
                                                     "benchmarks": benchmarks}))
        counts = self.path("counts.json", json.dumps({"counts": [
            {"kernel": name, "n": n, "instructions": 40 + index + n}
            for index, name in enumerate(names) for n in (16, 64)]}))
        latency = self.path("latency.json", json.dumps(latency_view([
            ("third", 99, 30.5, [29.0, 32.0])])))
        run = run_script("plot-crosscheck", [results, "-", counts, "--latency", latency])
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        for name in names:
            self.assertEqual(run.stdout.count(f">label of {name}<"), 3 if name == "third" else 2,
                             name)
        self.assertEqual(run.stdout.count("<polyline"), 6)
        self.assertIn("third 99", run.stdout)

    def test_one_count_shows_the_kernels_side_by_side_and_says_what_is_missing(self):
        # A quick report's cross-check: n = 99 alone, where a log axis would
        # have one point per kernel.
        results = json.loads(contents(CROSSCHECK_JSON))
        results["benchmarks"] = [run for run in results["benchmarks"]
                                 if run.get("name", "").split("/")[1:2] == ["99"]]
        quick = self.path("quick.json", json.dumps(results))
        run = run_script("plot-crosscheck", [quick, "-"])
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertNotIn("<polyline", run.stdout)
        self.assertIn("over many calls, at n = 99", run.stdout)
        self.assertIn("looped 99", run.stdout)
        self.assertIn("closed 99", run.stdout)
        self.assertIn("growth with n needs the full report", run.stdout)


if __name__ == "__main__":
    main(sys.modules[__name__])
