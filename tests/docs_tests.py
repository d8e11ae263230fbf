#!/usr/bin/env python3
"""The documentation against what is built and installed: every relative link
resolves, in the source tree and in a staged install; every option a
command's --help lists is in its manual page; the installed scripts run the
system's python3; the installed documentation is compressed where Debian's
policy asks.

Usage: docs_tests.py SOURCE_DIR BUILD_DIR CMAKE [unittest arguments]
"""
import gzip
import os
import re
import subprocess
import sys
import tempfile
import unittest

import test_listing


SOURCE_DIR = BUILD_DIR = CMAKE = None
LINK = re.compile(r"\]\(([^)\s]+)\)")
OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z_-]*[a-z]|-h)\b")
COMPRESS_ABOVE_BYTES = 4096
# Each command, where it comes from in the build tree, and how it is run.
SCRIPTS = ("count-instructions", "repeat-runs", "plot-crosscheck", "report")
BINARIES = ("sumbench-latency", "sumbench-crosscheck")


def text_of(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as source:
        return source.read()


def broken_links(path):
    """The relative links of a Markdown file (compressed or not) that name no
    file beside it."""
    broken = []
    folder = os.path.dirname(path)
    for target in LINK.findall(text_of(path)):
        if re.match(r"^[a-z]+:", target) or target.startswith("#"):
            continue
        file_part = target.split("#")[0]
        if not os.path.exists(os.path.join(folder, file_part)):
            broken.append(target)
    return broken


def markdown_files(top):
    found = []
    for folder, folders, files in os.walk(top):
        folders[:] = [f for f in folders if f not in ("build", ".git")]
        found += [os.path.join(folder, name) for name in files
                  if name.endswith((".md", ".md.gz"))]
    return sorted(found)


def section_of(page, title):
    """The text of a manual page's section .SH TITLE, up to the next."""
    match = re.search(rf'^\.SH "?{re.escape(title)}"?$(.*?)(?=^\.SH |\Z)', page,
                      re.MULTILINE | re.DOTALL)
    return match.group(1) if match else ""


def manual_page_text(name):
    with open(os.path.join(SOURCE_DIR, "docs", "man", f"{name}.1"), encoding="utf-8") as page:
        return page.read().replace("\\-", "-")


class Links(unittest.TestCase):
    def test_every_relative_link_in_the_source_tree_resolves(self):
        files = markdown_files(SOURCE_DIR)
        self.assertIn(os.path.join(SOURCE_DIR, "README.md"), files)
        for path in files:
            with self.subTest(path=os.path.relpath(path, SOURCE_DIR)):
                self.assertEqual(broken_links(path), [])


class StagedInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory()
        run = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", "/usr"],
                             env=dict(os.environ, DESTDIR=cls.root.name), capture_output=True,
                             text=True, check=False)
        if run.returncode != 0:
            raise AssertionError(f"cmake --install failed: {run.stderr}")
        cls.usr = os.path.join(cls.root.name, "usr")

    @classmethod
    def tearDownClass(cls):
        cls.root.cleanup()

    def test_every_link_of_the_installed_documentation_resolves(self):
        doc = os.path.join(self.usr, "share", "doc", "sumbench")
        files = markdown_files(doc)
        self.assertTrue(any(os.path.basename(f).startswith("README.md") for f in files), files)
        for path in files:
            with self.subTest(path=os.path.relpath(path, doc)):
                self.assertEqual(broken_links(path), [])

    def test_documentation_larger_than_4_kB_is_compressed(self):
        for package in ("sumbench", "sumbench-tools"):
            doc = os.path.join(self.usr, "share", "doc", package)
            for folder, _, files in os.walk(doc):
                for name in files:
                    path = os.path.join(folder, name)
                    if name == "copyright" or name.endswith(".gz"):
                        continue
                    with self.subTest(path=os.path.relpath(path, self.usr)):
                        self.assertLessEqual(os.path.getsize(path), COMPRESS_ABOVE_BYTES)

    def test_every_manual_pages_files_and_see_also_are_what_is_installed(self):
        man1 = os.path.join(self.usr, "share", "man", "man1")
        pages = sorted(name[:-len(".1.gz")] for name in os.listdir(man1)
                       if name.endswith(".1.gz"))
        self.assertIn("sumbench", pages)
        project_pages = {name[:-len(".1")] for name in
                         os.listdir(os.path.join(SOURCE_DIR, "docs", "man"))
                         if name.endswith(".1")}
        self.assertLessEqual(set(pages), project_pages)
        for page in pages:
            text = text_of(os.path.join(man1, f"{page}.1.gz")).replace("\\-", "-")
            with self.subTest(page=page, section="FILES"):
                files = re.findall(r"^\.I (/\S+)$", section_of(text, "FILES"), re.MULTILINE)
                missing = [f for f in files
                           if not os.path.exists(os.path.join(self.root.name, f.lstrip("/")))]
                self.assertEqual(missing, [])
            with self.subTest(page=page, section="SEE ALSO"):
                named = re.findall(r"^\.BR (\S+) \(1\)", section_of(text, "SEE ALSO"),
                                   re.MULTILINE)
                # A build without one companion (the i386 one has no cross-check)
                # installs fewer pages than the project has: the project's are
                # the ones to name.
                ours = {name for name in named if name.startswith("sumbench")}
                self.assertLessEqual(ours, project_pages)
                if page == "sumbench":  # the program's page leads to every companion
                    self.assertEqual(ours, project_pages - {"sumbench"})

    def test_installed_scripts_run_the_systems_python3(self):
        bin_dir = os.path.join(self.usr, "bin")
        for script in SCRIPTS:
            with self.subTest(script=script):
                with open(os.path.join(bin_dir, f"sumbench-{script}"), "rb") as installed:
                    self.assertEqual(installed.readline(), b"#!/usr/bin/python3\n")
        with open(os.path.join(SOURCE_DIR, "scripts", SCRIPTS[0]), "rb") as source:
            self.assertEqual(source.readline(), b"#!/usr/bin/env python3\n")


class ManualPages(unittest.TestCase):
    def help_of(self, command):
        run = subprocess.run(command + ["--help"], stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, check=False)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout

    def test_every_option_of_every_help_is_in_the_manual_page(self):
        commands = [(f"sumbench-{s}", [sys.executable, os.path.join(SOURCE_DIR, "scripts", s)])
                    for s in SCRIPTS]
        commands += [(b, [os.path.join(BUILD_DIR, "bench", b)]) for b in BINARIES
                     if os.path.exists(os.path.join(BUILD_DIR, "bench", b))]
        for name, command in commands:
            with self.subTest(command=name):
                page = manual_page_text(name)
                options = set(OPTION.findall(self.help_of(command)))
                self.assertIn("--help", options)
                self.assertEqual(sorted(o for o in options if o not in page), [])


if __name__ == "__main__":
    test_listing.list_cases_if_asked(sys.modules[__name__])
    SOURCE_DIR, BUILD_DIR, CMAKE = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
