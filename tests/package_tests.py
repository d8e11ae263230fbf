#!/usr/bin/env python3
"""The installed program and the packages, built from the build folder at
hand: an install into a temporary DESTDIR, the .deb's metadata and contents,
and the Windows .zip's program run under Wine.

Usage: package_tests.py CMAKE CPACK BUILD_DIR ARCH WINE [unittest arguments]
  ARCH: the package architecture (amd64, i386, win32, win64); WINE: the
  emulator for the Windows build, or "" elsewhere.
Exits with 77 (skipped) when a tool a test needs is missing.
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from program_output import output_fault

SKIPPED = 77
CMAKE = CPACK = BUILD_DIR = ARCH = WINE = None
RUN_TIMEOUT_S = 120
VERSION = "1.0.0"


def run_without_terminal(command, env=None):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          start_new_session=True, env=env, timeout=RUN_TIMEOUT_S, check=False)


def build_package(case, generator, destination):
    run = subprocess.run([CPACK, "-G", generator, "-B", destination], cwd=BUILD_DIR,
                         capture_output=True, text=True, check=False)
    case.assertEqual(run.returncode, 0, run.stdout + run.stderr)
    packages = [name for name in os.listdir(destination) if name.endswith(generator.lower())]
    case.assertEqual(len(packages), 1, os.listdir(destination))
    return os.path.join(destination, packages[0])


class Install(unittest.TestCase):
    def test_installed_program_runs_and_its_manual_page_lints_clean(self):
        with tempfile.TemporaryDirectory() as root:
            run = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", "/usr"],
                                 env=dict(os.environ, DESTDIR=root), capture_output=True,
                                 text=True, check=False)
            self.assertEqual(run.returncode, 0, run.stderr)
            usr = os.path.join(root, "usr")
            installed = run_without_terminal([os.path.join(usr, "bin", "sumbench")])
            self.assertEqual(installed.returncode, 0, installed.stderr)
            self.assertEqual(output_fault(installed.stdout, b"\n"), "")
            # Only the program and its tools: nothing of the tests.
            for name in os.listdir(os.path.join(usr, "bin")):
                self.assertTrue(name.startswith("sumbench"), name)
            self.assertTrue(os.path.isfile(os.path.join(usr, "share", "doc", "sumbench",
                                                        "README.md")))
            manual = os.path.join(usr, "share", "man", "man1", "sumbench.1.gz")
            with gzip.open(manual, "rb") as page:
                source = page.read()
            lint = subprocess.run(["groff", "-man", "-ww", "-z"], input=source,
                                  capture_output=True, check=False)
            self.assertEqual((lint.returncode, lint.stderr), (0, b""))


class DebPackage(unittest.TestCase):
    def test_package_names_its_architecture_dependencies_and_files(self):
        with tempfile.TemporaryDirectory() as destination:
            package = build_package(self, "DEB", destination)
            self.assertEqual(os.path.basename(package), f"sumbench_{VERSION}_{ARCH}.deb")
            info = subprocess.run(["dpkg-deb", "--info", package], capture_output=True,
                                  text=True, check=True).stdout
            self.assertIn(f"Architecture: {ARCH}", info)
            self.assertRegex(info, r"Depends: .*\blibc6 \(>= [0-9.]+\)")
            self.assertRegex(info, r"Maintainer: .+ <.+@.+>")
            self.assertIn("Description: ", info)
            contents = subprocess.run(["dpkg-deb", "--contents", package], capture_output=True,
                                      text=True, check=True).stdout
            for path in ("./usr/bin/sumbench", "./usr/share/man/man1/sumbench.1.gz",
                         "./usr/share/doc/sumbench/README.md"):
                self.assertRegex(contents, rf"\s{path}\n", path)


class WindowsZip(unittest.TestCase):
    def test_zip_holds_a_program_that_runs_under_wine_with_crlf_output(self):
        with tempfile.TemporaryDirectory() as destination:
            package = build_package(self, "ZIP", destination)
            self.assertEqual(os.path.basename(package), f"sumbench-{VERSION}-{ARCH}.zip")
            with zipfile.ZipFile(package) as archive:
                self.assertEqual(sorted(archive.namelist()),
                                 ["README.txt", "reading-the-figures.txt", "sumbench.exe"])
                archive.extractall(destination)
            run = run_without_terminal([WINE, os.path.join(destination, "sumbench.exe")],
                                       env=dict(os.environ, WINEDEBUG="-all"))
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(output_fault(run.stdout, b"\r\n"), "")


NEEDS = {"Install": ["groff"], "DebPackage": ["dpkg-deb", "dpkg-shlibdeps"], "WindowsZip": []}

if __name__ == "__main__":
    CMAKE, CPACK, BUILD_DIR, ARCH, WINE = sys.argv[1:6]
    cases = sys.argv[6:]
    missing = [tool for case in cases for tool in NEEDS.get(case.split(".")[0], [])
               if shutil.which(tool) is None]
    if missing:
        print(f"not installed: {', '.join(missing)}: skipped")
        sys.exit(SKIPPED)
    unittest.main(argv=[sys.argv[0]] + cases, verbosity=2)
