#!/usr/bin/env python3
"""The installed program and the packages, built from the build folder at
hand: an install into a temporary DESTDIR, with its commands run from there;
the two .deb packages' metadata, contents and lintian's verdict; and the
Windows .zip, its text and its program run under Wine.

Usage: package_tests.py CMAKE CPACK BUILD_DIR ARCH WINE VERSION [unittest arguments]
  ARCH: the package architecture (amd64, i386, win32, win64); WINE: the
  emulator for the Windows build, or native elsewhere.
Exits with 77 (skipped) when a tool a test needs is missing. Everything the
tests and the tools they run make in a temporary folder goes in one of the
run's own, removed at its end; each case checks that it left nothing there.
"""
import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

import test_listing
from described import description_of, every_line, program_lines
from program_output import output_fault


CMAKE = CPACK = BUILD_DIR = ARCH = WINE = VERSION = None
# The run's own temporary folder: the tests' temporary folders are made in it,
# and every tool they run has it as TMPDIR.
TEMPORARY = None
RUN_TIMEOUT_S = 120
# The committed report's raw outputs.
REPORT_RAW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs",
                          "report-amd-epyc-vm", "raw")
# The commands a user finds on PATH, each with its manual page.
COMMANDS = ("sumbench", "sumbench-latency", "sumbench-count-instructions",
            "sumbench-repeat-runs", "sumbench-plot-crosscheck", "sumbench-report")


def run_without_terminal(command, env=None):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          start_new_session=True, env=env, timeout=RUN_TIMEOUT_S, check=False)


def build_packages(case, generator, destination):
    run = subprocess.run([CPACK, "-G", generator, "-B", destination], cwd=BUILD_DIR,
                         capture_output=True, text=True, check=False)
    case.assertEqual(run.returncode, 0, run.stdout + run.stderr)
    return sorted(name for name in os.listdir(destination) if name.endswith(generator.lower()))


def lint_manual_page(case, path):
    with gzip.open(path, "rb") as page:
        source = page.read()
    for lint in (["groff", "-man", "-ww", "-z"], ["mandoc", "-T", "lint"]):
        if shutil.which(lint[0]):
            run = subprocess.run(lint, input=source, capture_output=True, check=False)
            case.assertEqual((run.returncode, run.stdout + run.stderr), (0, b""),
                             f"{lint[0]} on {os.path.basename(path)}")


def pe_section_names(executable):
    """The section names of a PE image; long names (as debug sections have)
    stay in their /offset form."""
    with open(executable, "rb") as image:
        data = image.read()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", data, header + 6)
    table = header + 24 + optional_size
    return [data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode()
            for i in range(sections)]


def staged_install(case, root):
    """Installs the build folder into `root` as the packages have it, below /usr."""
    run = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", "/usr"],
                         env=dict(os.environ, DESTDIR=root), capture_output=True,
                         text=True, check=False)
    case.assertEqual(run.returncode, 0, run.stderr)
    return os.path.join(root, "usr")


def files_below(root):
    return {os.path.join(folder, name) for folder, folders, files in os.walk(root)
            for name in folders + files}


class LeavesNothing(unittest.TestCase):
    """A case whose temporary folders, and whatever the tools it runs made
    in theirs, are gone when it ends."""

    def tearDown(self):
        self.assertEqual(sorted(os.listdir(TEMPORARY)), [], "left in the temporary folder")


def temporary_folder_within(folder):
    """A temporary folder for a tool inside `folder`, which goes with it."""
    inside = os.path.join(folder, "tmp")
    os.mkdir(inside)
    return inside


class Install(LeavesNothing):
    def test_installed_commands_run_and_every_one_has_a_clean_manual_page(self):
        with tempfile.TemporaryDirectory() as root:
            usr = staged_install(self, root)
            installed = run_without_terminal([os.path.join(usr, "bin", "sumbench")])
            self.assertEqual(installed.returncode, 0, installed.stderr)
            self.assertEqual(output_fault(installed.stdout, b"\n"), "")
            # Only the program and its companions: nothing of the tests, and
            # the internal driver in libexec.
            commands = sorted(os.listdir(os.path.join(usr, "bin")))
            for name in commands:
                self.assertTrue(name.startswith("sumbench"), name)
            self.assertTrue(set(COMMANDS) <= set(commands), commands)
            self.assertTrue(os.access(os.path.join(usr, "libexec", "sumbench",
                                                   "sumbench-one-call"), os.X_OK))
            for name in commands:
                lint_manual_page(self, os.path.join(usr, "share", "man", "man1", f"{name}.1.gz"))
            for document in ("README.md.gz", "copyright", "changelog.gz"):
                self.assertTrue(os.path.isfile(os.path.join(usr, "share", "doc", "sumbench",
                                                            document)), document)
            # The installed scripts find the installed program and driver.
            repeat = run_without_terminal([os.path.join(usr, "bin", "sumbench-repeat-runs"),
                                           "--json", "1"])
            self.assertEqual(repeat.returncode, 0, repeat.stderr)
            self.assertEqual(json.loads(repeat.stdout)["program"],
                             os.path.join(usr, "bin", "sumbench"))
            if shutil.which("valgrind"):
                counts = run_without_terminal(
                    [os.path.join(usr, "bin", "sumbench-count-instructions"), "--json"])
                self.assertEqual(counts.returncode, 0, counts.stderr)
                self.assertGreater(len(json.loads(counts.stdout)["counts"]), 0)

    def test_installed_under_any_prefix_the_manual_pages_name_the_files_installed(self):
        with tempfile.TemporaryDirectory() as prefix:
            run = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix],
                                 capture_output=True, text=True, check=False)
            self.assertEqual(run.returncode, 0, run.stderr)
            pages = os.path.join(prefix, "share", "man", "man1")
            for page in ("sumbench.1.gz", "sumbench-count-instructions.1.gz"):
                with self.subTest(page=page), gzip.open(os.path.join(pages, page), "rt",
                                                        encoding="utf-8") as source:
                    text = source.read()
                    self.assertNotIn("/usr/", text)
                    named = re.findall(r"^\.I[R]? (/\S+?)(?: ;)?$", text, re.MULTILINE)
                    self.assertTrue(named)
                    for path in named:
                        self.assertTrue(path.startswith(prefix + "/"), path)
                        self.assertTrue(os.path.exists(path), path)
            lint_manual_page(self, os.path.join(pages, "sumbench.1.gz"))

    def test_installed_report_runs_in_a_plain_environment_and_writes_nothing_installed(self):
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as work:
            usr = staged_install(self, root)
            installed = files_below(root)
            # What a user's shell has: no Python settings, the system's PATH;
            # and the run's temporary folder, where what they leave is seen.
            plain = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": work, "TMPDIR": TEMPORARY}
            bin_dir = os.path.join(usr, "bin")
            for name in COMMANDS:
                with self.subTest(command=name):
                    run = run_without_terminal([os.path.join(bin_dir, name), "--help"], env=plain)
                    self.assertEqual(run.returncode, 0, run.stderr)
            from_raw = run_without_terminal(
                [os.path.join(bin_dir, "sumbench-report"), "--from-raw", REPORT_RAW,
                 os.path.join(work, "from-raw")], env=plain)
            self.assertEqual(from_raw.returncode, 0, from_raw.stderr)
            quick = run_without_terminal(
                [os.path.join(bin_dir, "sumbench-report"), "--quick", "--runs", "1",
                 os.path.join(work, "quick")], env=plain)
            self.assertEqual(quick.returncode, 0, quick.stderr)
            for report in ("from-raw", "quick"):
                with self.subTest(report=report):
                    written = os.listdir(os.path.join(work, report))
                    self.assertLessEqual({"report.md", "report.json", "raw"}, set(written))
            with open(os.path.join(work, "quick", "report.json"), encoding="utf-8") as source:
                report = json.load(source)
            description = description_of([os.path.join(bin_dir, "sumbench-latency")], env=plain)
            self.assertEqual([(line["kernel"], line["n"]) for line in report["lines"]],
                             every_line(description))
            for line in report["lines"]:
                shown = (line["kernel"], line["n"]) in program_lines(description)
                self.assertEqual(line["program"]["runs"] if shown else line["program"],
                                 1 if shown else None)
                self.assertIsNotNone(line["latency"])
            if shutil.which("valgrind"):
                self.assertTrue(all(line["instructions"] for line in report["lines"]))
            # The package imports as any package does, from its private folder.
            imported = run_without_terminal(
                ["/usr/bin/python3", "-B", "-c", "import sumbench.report, sumbench.version; "
                 "print(sumbench.version.project_version())"],
                env=dict(plain, PYTHONPATH=os.path.join(usr, "share", "sumbench")))
            self.assertEqual((imported.returncode, imported.stdout.strip()), (0, VERSION.encode()),
                             imported.stderr)
            self.assertEqual(sorted(files_below(root) - installed), [])


class DebPackage(LeavesNothing):
    def test_program_and_companions_come_as_two_packages_that_lintian_accepts(self):
        with tempfile.TemporaryDirectory() as destination:
            packages = build_packages(self, "DEB", destination)
            self.assertEqual(packages, [f"sumbench-tools_{VERSION}_{ARCH}.deb",
                                        f"sumbench_{VERSION}_{ARCH}.deb"])
            tools, program = (os.path.join(destination, name) for name in packages)
            info = {path: subprocess.run(["dpkg-deb", "--info", path], capture_output=True,
                                         text=True, check=True).stdout
                    for path in (program, tools)}
            for text in info.values():
                self.assertIn(f"Architecture: {ARCH}", text)
                self.assertRegex(text, r"Maintainer: .+ <.+@.+>")
            # The program needs nothing but the C library; Google Benchmark
            # and Python come with the companions only.
            self.assertRegex(info[program], r"\n Depends: libc6 \(>= [0-9.]+\)\n")
            self.assertRegex(info[tools], rf"Depends: sumbench \(= {VERSION}\), python3")
            # The description names every companion the package holds.
            for companion in ("latency view", "cross-check", "instruction counts",
                              "repeated runs", "plot", "report"):
                self.assertIn(companion, info[tools].replace("\n  ", " "))
            contents = {path: subprocess.run(["dpkg-deb", "--contents", path],
                                             capture_output=True, text=True, check=True).stdout
                        for path in (program, tools)}
            for path in ("./usr/bin/sumbench", "./usr/share/man/man1/sumbench.1.gz",
                         "./usr/share/doc/sumbench/README.md.gz",
                         "./usr/share/doc/sumbench/copyright",
                         "./usr/share/doc/sumbench/changelog.gz"):
                self.assertRegex(contents[program], rf"\s{path}\n", path)
            for path in ("./usr/libexec/sumbench/sumbench-one-call",
                         "./usr/share/doc/sumbench-tools/copyright"):
                self.assertRegex(contents[tools], rf"\s{path}\n", path)
            if shutil.which("lintian"):
                # Lintian leaves its index of the ELF files (mldbm-elf-*) in
                # its temporary folder: given one inside this case's, it goes
                # with it.
                lint = subprocess.run(["lintian", "--fail-on", "error,warning", program, tools],
                                      env=dict(os.environ,
                                               TMPDIR=temporary_folder_within(destination)),
                                      capture_output=True, text=True, check=False)
                self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
            if shutil.which("valgrind"):
                # The packaged driver is stripped; the counter must still find
                # the kernels in it.
                root = os.path.join(destination, "root")
                for path in (program, tools):
                    subprocess.run(["dpkg-deb", "-x", path, root], check=True)
                counts = run_without_terminal(
                    [os.path.join(root, "usr", "bin", "sumbench-count-instructions"), "--json"])
                self.assertEqual(counts.returncode, 0, counts.stderr)


class WindowsZip(LeavesNothing):
    def test_zip_holds_windows_text_and_a_stripped_program_that_runs_under_wine(self):
        with tempfile.TemporaryDirectory() as destination:
            packages = build_packages(self, "ZIP", destination)
            self.assertEqual(packages, [f"sumbench-{VERSION}-{ARCH}.zip"])
            top = f"sumbench-{VERSION}-{ARCH}"
            with zipfile.ZipFile(os.path.join(destination, packages[0])) as archive:
                # One folder at the top, as zips have it.
                self.assertEqual(sorted(name for name in archive.namelist()
                                        if not name.endswith("/")),
                                 [f"{top}/{name}" for name in (
                                     "LICENSE.txt", "README.txt", "reading-the-figures.txt",
                                     "sumbench-latency.exe", "sumbench.exe")])
                archive.extractall(destination)
            destination = os.path.join(destination, top)
            for name in ("LICENSE.txt", "README.txt", "reading-the-figures.txt"):
                with open(os.path.join(destination, name), "rb") as text:
                    lines = text.read().split(b"\n")
                self.assertTrue(all(line.endswith(b"\r") for line in lines[:-1]), name)
                self.assertEqual(lines[-1], b"", name)
            with open(os.path.join(destination, "README.txt"), encoding="utf-8") as readme:
                words = readme.read()
            for program in ("sumbench.exe", "sumbench-latency.exe", ".\\sumbench.exe"):
                self.assertIn(program, words)
            self.assertNotIn("](", words)  # no Markdown links to files not there
            for program in ("sumbench.exe", "sumbench-latency.exe"):
                sections = pe_section_names(os.path.join(destination, program))
                self.assertEqual([name for name in sections
                                  if name.startswith(("/", ".debug"))], [], program)
            environment = dict(os.environ, WINEDEBUG="-all")
            run = run_without_terminal([WINE, os.path.join(destination, "sumbench.exe")],
                                       env=environment)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(output_fault(run.stdout, b"\r\n"), "")
            # The latency view runs from the archive too, on its own, with its
            # defaults but a short duration: its rounds on every processor
            # allowed, where there are four or more.
            latency = run_without_terminal(
                [WINE, os.path.join(destination, "sumbench-latency.exe"), "--json",
                 "--duration", "2"], env=environment)
            self.assertEqual(latency.returncode, 0, latency.stderr)
            allowed = sorted(os.sched_getaffinity(0))
            self.assertEqual(json.loads(latency.stdout)["processors"],
                             allowed if len(allowed) >= 4 else [])
            description = description_of([WINE, os.path.join(destination, "sumbench-latency.exe")],
                                         env=environment)
            self.assertEqual([(line["kernel"], line["n"])
                              for line in json.loads(latency.stdout)["lines"]],
                             every_line(description))


NEEDS = {"Install": ["groff"], "DebPackage": ["dpkg-deb", "dpkg-shlibdeps"], "WindowsZip": []}

if __name__ == "__main__":
    test_listing.list_cases_if_asked(sys.modules[__name__])
    CMAKE, CPACK, BUILD_DIR, ARCH, WINE, VERSION = sys.argv[1:7]
    cases = sys.argv[7:]
    missing = [tool for case in cases for tool in NEEDS.get(case.split(".")[0], [])
               if shutil.which(tool) is None]
    if missing:
        print(f"not installed: {', '.join(missing)}: skipped")
        sys.exit(test_listing.SKIPPED)
    with tempfile.TemporaryDirectory(prefix="sumbench-package-tests-") as TEMPORARY:
        tempfile.tempdir = TEMPORARY
        os.environ["TMPDIR"] = TEMPORARY
        test_listing.run_cases(cases)
