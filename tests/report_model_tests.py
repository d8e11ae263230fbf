#!/usr/bin/env python3
"""The report's model, page and drawing, made from fixed raw outputs of every
view (report-fixture/) and from the committed report's: every figure, every
judgment, to the byte where committed.

Usage: report_model_tests.py SCRIPTS_DIR BUILD_DIR VERSION [unittest arguments]
"""
import json
import os
import re
import shutil
import sys

from report_fixtures import (
    BUILT, COMMITTED_RAW, FIXTURE, Folders, LABEL_CHARACTER_PX, LINES, LINE_KEYS, MACHINE_KEYS,
    TOP_KEYS, listing, main, package_module, run_report)


class FromFixedOutputs(Folders):
    def test_json_has_every_view_of_the_four_lines(self):
        report, _ = self.report_from(FIXTURE)
        self.assertLessEqual(TOP_KEYS, set(report))
        self.assertLessEqual(MACHINE_KEYS, set(report["machine"]))
        self.assertEqual(report["sumbench_version"], BUILT.version)
        self.assertEqual(report["format"], 2)
        self.assertTrue(report["quick"])
        self.assertEqual(report["machine"]["processor"], "AMD EPYC")
        self.assertAlmostEqual(report["machine"]["counter_hz"], 2.596e9, delta=1e7)
        self.assertEqual([(line["kernel"], line["n"]) for line in report["lines"]], LINES)
        for line in report["lines"]:
            self.assertLessEqual(LINE_KEYS, set(line))
        looped_99 = report["lines"][1]
        self.assertEqual(looped_99["program"], {"runs": 3, "median_ticks": 52, "min_ticks": -130,
                                                "max_ticks": 78,
                                                "sd_ticks": looped_99["program"]["sd_ticks"]})
        self.assertEqual(looped_99["instructions"], 170)
        self.assertEqual(looped_99["amortised"]["repetitions"], 5)
        self.assertAlmostEqual(looped_99["amortised"]["median_ticks"], 37.53, delta=0.01)
        self.assertFalse(looped_99["amortised"]["unstable"])
        # Cycles first, the ticks beside.
        self.assertAlmostEqual(looped_99["latency"]["cycles"], 71.477, delta=0.001)
        self.assertEqual(looped_99["latency"]["ci95_cycles"], [66.457, 76.498])
        self.assertAlmostEqual(looped_99["latency"]["mean_ticks"], 54.117, delta=0.001)
        self.assertEqual(len(looped_99["latency"]["ci95_ticks"]), 2)
        self.assertIsInstance(looped_99["latency"]["unstable"], bool)
        self.assertEqual([(c["n"], c["faster"], c["in"]) for c in report["comparisons"]],
                         [(0, "looped", "cycles"), (99, "closed", "cycles")])
        self.assertEqual(len(report["comparisons"][1]["ci95"]), 2)

    def test_one_model_written_whole_and_drawn_two_ways(self):
        # One line of the latency view's output changed: report.json, .md and
        # .svg all show it, and the page and the image are drawn again, the
        # same to the byte, from report.json alone.
        raw = self.raw_copy()
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        line = next(line for line in latency["lines"]
                    if (line["kernel"], line["n"]) == ("closed", 99))
        line.update(cycles=123.456, ci95_cycles=[120.0, 127.0], mean_difference_ticks=93.21)
        with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as target:
            json.dump(latency, target)
        report, text = self.report_from(raw)
        with open(self.path("out", "report.svg"), encoding="utf-8") as image:
            drawing = image.read()
        self.assertEqual(report["lines"][3]["latency"]["cycles"], 123.456)
        self.assertIn("| closed (closed formula), n = 99 | 123.5 (120.0 … 127.0) | 93.2 (", text)
        self.assertIn(">123.5 (93.2 ticks)<", drawing)
        self.assertEqual(package_module("markdown").markdown(report), text)
        self.assertEqual(package_module("drawing").svg(report), drawing)

    def test_lines_that_placement_moves_beyond_their_interval_are_named(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        spreads = {("looped", 0): 0.5, ("looped", 99): 0.01, ("closed", 99): 0.2}
        for line in latency["lines"]:
            line["cycles"], line["ci95_cycles"] = 50.0, [49.0, 51.0]
            line["placement_spread"] = spreads.get((line["kernel"], line["n"]))
        with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as target:
            json.dump(latency, target)
        report, text = self.report_from(raw)
        # 50% and 20% of 50 cycles are wider than an interval of 2; 1% is not.
        self.assertEqual(report["trust"]["latency"]["placement_beyond_interval"],
                         [{"kernel": "looped", "n": 0, "spread": 0.5},
                          {"kernel": "closed", "n": 99, "spread": 0.2}])
        self.assertEqual([line["latency"]["placement_spread"] for line in report["lines"]],
                         [0.5, 0.01, None, 0.2])
        self.assertIn("Where the code sits moves these lines by more than their interval: each "
                      "latency figure is the mean over copies of its kernel at every byte of a "
                      "cache line, and the copies read up to this much apart (looped at 0 50.0%, "
                      "closed at 99 20.0%).", text)
        # The image gives each line's spread beside its figure.
        with open(self.path("out", "report.svg"), encoding="utf-8") as image:
            drawing = image.read()
        self.assertIn("ticks; copies 50% apart)<", drawing)
        self.assertIn("ticks; copies 1% apart)<", drawing)

    def test_the_committed_report_is_made_again_from_its_raw_outputs(self):
        # Page and image to the byte; report.json less the version that made it.
        report, _ = self.report_from(COMMITTED_RAW)
        committed = os.path.dirname(COMMITTED_RAW)
        for name in ("report.md", "report.svg"):
            with self.subTest(name=name):
                self.assertEqual(listing(self.path("out"))[name],
                                 listing(committed)[name])
        with open(os.path.join(committed, "report.json"), encoding="utf-8") as source:
            expected = json.load(source)
        report.pop("sumbench_version")
        expected.pop("sumbench_version")
        self.assertEqual(report, expected)

    def test_the_plot_leads_with_cycles_compares_the_routines_and_keeps_labels_in_frame(self):
        self.report_from(COMMITTED_RAW)
        with open(self.path("out", "report.svg"), encoding="utf-8") as image:
            drawing = image.read()
        titles = re.findall(r'font-weight="bold">([^<]+)</text>', drawing)
        self.assertEqual(titles[:2], ["One call at a time: the latency view",
                                      "The routines compared, one call at a time"])
        self.assertIn("core cycles per call", drawing.split(titles[1])[0])
        frames = [tuple(map(float, f)) for f in re.findall(
            r'<rect x="([\d.]+)" y="([\d.]+)" width="([\d.]+)" height="([\d.]+)" '
            r'fill="none" stroke="black"/>', drawing)]
        labels = re.findall(r'<text x="([\d.]+)" y="([\d.]+)" font-size="11" '
                            r'text-anchor="(start|end)">([^<]+)</text>', drawing)
        self.assertGreater(len(labels), 8)
        for x, y, anchor, text in labels:
            x, y = float(x), float(y)
            box = next(((fx, fy, fw, fh) for fx, fy, fw, fh in frames
                        if fy <= y <= fy + fh), None)
            with self.subTest(label=text):
                self.assertIsNotNone(box, "outside every frame")
                left = x if anchor == "start" else x - LABEL_CHARACTER_PX * len(text)
                right = left + LABEL_CHARACTER_PX * len(text)
                self.assertGreaterEqual(left, box[0])
                self.assertLessEqual(right, box[0] + box[2])
                self.assertGreaterEqual(y - 11, box[1])
        # One counter step, as report.md gives it.
        self.assertIn("step 26.00 ticks", drawing)

    def test_a_core_shared_with_another_thread_is_said_where_the_additions_ran_slow(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        for rates, said in (({"add": 1.25, "imul": 1.30}, True),
                            ({"add": 1.30, "imul": 1.305}, False)):
            with self.subTest(rates=rates):
                latency["cycles_per_tick_by_chain"] = rates
                with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as target:
                    json.dump(latency, target)
                report, text = self.report_from(raw, out_name=f"out-{said}")
                self.assertEqual(report["machine"]["cycles_per_tick_by_chain"], rates)
                sentence = ("Another thread shared this core while the latency view ran: its "
                            "chain of additions took 4.0% longer than its chain of "
                            "multiplications allows (cycles per tick 1.250 by the additions, "
                            "1.300 by the multiplications;")
                if said:
                    self.assertIn(sentence, text)
                else:
                    self.assertNotIn("Another thread shared this core", text)

    def test_a_loaded_latency_view_did_not_hold_and_is_not_compared(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "machine.json"), encoding="utf-8") as source:
            machine = json.load(source)
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        for share, raised, loaded in ((0.2, False, True), (0.01, True, False)):
            with self.subTest(share=share):
                machine["latency_others_share"] = share
                latency["priority_raised"] = raised
                for name, data in (("machine.json", machine), ("latency.json", latency)):
                    with open(os.path.join(raw, name), "w", encoding="utf-8") as target:
                        json.dump(data, target)
                out = f"out-{loaded}"
                report, text = self.report_from(raw, out_name=out)
                self.assertEqual(report["machine"]["loaded"], loaded)
                said = "loaded: other programs took 20.0% of its processors"
                refused = "the system refused it the high one"
                self.assertEqual((said in text, refused in text), (loaded, not raised))
                compared = json.loads(run_report(["--compare", self.path(out), self.path(out),
                                                  "--json"]).stdout)
                if loaded:
                    self.assertEqual(compared["lines"], [])
                    self.assertEqual({(line["reason"], line["others_share"])
                                      for line in compared["not_compared"]}, {("loaded", 0.2)})
                    page = run_report(["--compare", self.path(out), self.path(out)]).stdout
                    self.assertIn("not compared: " + self.path(out) + ": a loaded sitting (other "
                                  "programs took 20.0% of the latency view's processors) |", page)
                else:
                    self.assertEqual(len(compared["lines"]), 4)

    def test_the_latency_figures_are_marked_where_the_view_did_not_hold(self):
        raw = self.path("committed-raw")
        shutil.copytree(COMMITTED_RAW, raw)
        for share, marked in ((None, False), (0.2, True)):
            with self.subTest(share=share):
                if share is not None:
                    with open(os.path.join(raw, "machine.json"), encoding="utf-8") as source:
                        machine = json.load(source)
                    machine["latency_others_share"] = share
                    with open(os.path.join(raw, "machine.json"), "w", encoding="utf-8") as target:
                        json.dump(machine, target)
                out = f"out-{marked}"
                _, text = self.report_from(raw, out_name=out)
                faster = text.split("## Which is faster\n", 1)[1].split("\n## ", 1)[0]
                self.assertEqual("\nThe latency view did not hold in this sitting (loaded: other "
                                 "programs took 20.0% of its processors): these figures are not "
                                 "to be trusted.\n" in faster, marked, faster)
                with open(self.path(out, "report.svg"), encoding="utf-8") as image:
                    titles = re.findall(r">(One call at a time[^<]*|The routines compared[^<]*)<",
                                        image.read())
                self.assertEqual(len(titles), 2)
                for title in titles:
                    self.assertEqual(title.endswith(" (did not hold in this sitting)"), marked)

    def test_the_machine_says_where_the_latency_views_rounds_ran(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "latency.json"), encoding="utf-8") as source:
            latency = json.load(source)
        for processors, said in (([0, 1, 2, 3, 6, 8, 9], "CPUs 0-3,6,8-9 in turn"),
                                 ([2], "CPU 2"), ([], "wherever the system ran them"),
                                 ("0-3", None)):
            with self.subTest(processors=processors):
                latency["processors"] = processors
                with open(os.path.join(raw, "latency.json"), "w", encoding="utf-8") as target:
                    json.dump(latency, target)
                if said is None:
                    # Not the view's layout: refused, not passed over.
                    run = run_report(["--from-raw", raw, self.path("refused")])
                    self.assertEqual((run.returncode, run.stdout, run.stderr), (
                        1, "", f"sumbench-report: {raw}/latency.json: processors: is a string, "
                               "not a list\n"))
                    self.assertFalse(os.path.exists(self.path("refused")))
                    continue
                _, text = self.report_from(raw, out_name=f"out-{len(processors)}")
                self.assertIn(f"| pinned to CPU | 3 |\n| the latency view's rounds on | "
                              f"{said} |\n", text)
        # A sitting that says which processors it was given, and that the
        # latency view took them all (no CPU chosen), or only the chosen one.
        with open(os.path.join(raw, "machine.json"), encoding="utf-8") as source:
            machine = json.load(source)
        for processors, pinned, said in (
                ([], False, "3 (every view but the latency view) |\n| the latency view's rounds "
                            "on | wherever the system ran them, among CPUs 3-5 |"),
                ([3], True, "3 (every view) |\n| the latency view's rounds on | CPU 3 |")):
            with self.subTest(pinned=pinned):
                latency["processors"] = processors
                machine.update(allowed=[3, 4, 5], latency_pinned=pinned)
                for name, data in (("machine.json", machine), ("latency.json", latency)):
                    with open(os.path.join(raw, name), "w", encoding="utf-8") as target:
                        json.dump(data, target)
                _, text = self.report_from(raw, out_name=f"out-pinned-{pinned}")
                self.assertIn(f"| pinned to CPU | {said}\n", text)

    def test_the_amortised_view_did_not_hold_where_the_load_rose(self):
        raw = self.raw_copy()
        with open(os.path.join(raw, "machine.json"), encoding="utf-8") as source:
            machine = json.load(source)
        machine["load_after"][0] = machine["load_before"][0] + 2
        with open(os.path.join(raw, "machine.json"), "w", encoding="utf-8") as target:
            json.dump(machine, target)
        report, text = self.report_from(raw)
        self.assertTrue(report["load_rose"])
        self.assertTrue(all(line["amortised"]["unstable"] for line in report["lines"]))
        self.assertIn("Did not hold: the latency view (looped at 99 unstable; a chain of known "
                      "cost out of bounds), the amortised view (the load average rose during "
                      "the sitting).", text)

    def test_the_page_draws_the_judgments_the_model_holds(self):
        report, text = self.report_from(COMMITTED_RAW)
        # The committed sitting: CPUID left the guest, the counter steps by
        # 26 ticks, no other thread shared the core.
        self.assertEqual(report["trust"]["machine"], {"cpuid_intercepted": True,
                                                      "counter_step_coarse": True,
                                                      "shared_core_slowdown": None})
        for said in ("CPUID is intercepted here", "The counter moves in steps of 26.00 ticks"):
            self.assertIn(said, text)
        self.assertNotIn("Another thread shared this core", text)
        report["trust"]["machine"]["shared_core_slowdown"] = 0.0346
        self.assertIn("its chain of additions took 3.5% longer",
                      package_module("markdown").markdown(report))
        report["trust"]["amortised"]["wide_factor"] = 2.0
        report["trust"]["machine"] = {"cpuid_intercepted": False, "counter_step_coarse": False,
                                      "shared_core_slowdown": None}
        text = package_module("markdown").markdown(report)
        self.assertIn("lie more than 2 times apart", text)
        self.assertNotIn("1.5 times", text)
        self.assertIn("CPUID stays in the machine here", text)
        self.assertNotIn("The counter moves in steps", text)
        self.assertNotIn("Another thread shared this core", text)

    def test_a_view_that_did_not_run_is_one_note_and_no_sentence_leans_on_it(self):
        raw = self.raw_copy(without=["instructions.json", "crosscheck.json"])
        # What another machine's sitting said of its own build is not
        # replayed: the advice is this machine's, from the build folder given.
        with open(os.path.join(raw, "machine.json"), encoding="utf-8") as source:
            machine = json.load(source)
        machine["crosscheck_missing"] = "not built: cmake --build /elsewhere/build"
        with open(os.path.join(raw, "machine.json"), "w", encoding="utf-8") as target:
            json.dump(machine, target)
        build = self.path("build")
        os.makedirs(os.path.join(build, "bench"))
        with open(os.path.join(build, "bench", "companions.json"), "w",
                  encoding="utf-8") as notes:
            json.dump({"sumbench-crosscheck": {"configured": False,
                                               "why": "Google Benchmark was not found"},
                       "sumbench-one-call": {"configured": True}}, notes)
        run = run_report(["--from-raw", raw, "--build-dir", build, self.path("out")])
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.path("out", "report.json"), encoding="utf-8") as source:
            report = json.load(source)
        text = run.stdout
        self.assertNotIn("/elsewhere", text)
        self.assertIn(f"- Not in this report: the amortised view (Google Benchmark's "
                      f"cross-check): left out when {build} was configured: Google Benchmark "
                      "was not found.\n", text)
        self.assertRegex(text, r"\n- Not in this report: the instruction counts \(Valgrind\): "
                               rf"(not built yet: cmake --build {re.escape(build)}|Valgrind is "
                               r"not installed.*)\.\n")
        self.assertEqual(report["missing"]["amortised"], f"left out when {build} was "
                         "configured: Google Benchmark was not found")
        self.assertTrue(all(line["instructions"] is None and line["amortised"] is None
                            for line in report["lines"]))
        self.assertIn("| amortised, ticks per call | instructions per call |", text)
        self.assertNotIn("0 repetitions", text)
        self.assertNotIn("n/a", text)
        trust = text.split("## What to trust here\n\n")[1]
        self.assertIn("This is a virtual machine", trust)
        # The latency view and the program still drawn, the kernels named by the latency view.
        with open(self.path("out", "report.svg"), encoding="utf-8") as image:
            drawing = image.read()
        self.assertIn("One call at a time: the latency view", drawing)
        self.assertIn("The program's own figures", drawing)


if __name__ == "__main__":
    main(sys.modules[__name__])
