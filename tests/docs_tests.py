#!/usr/bin/env python3
"""The documentation against what is built and installed: every relative link
resolves, in the source tree and in a staged install; every option a
command's --help lists is in its manual page; the installed scripts run the
system's python3; the installed documentation is compressed where Debian's
policy asks; every command the README and the manual pages name is
installed, and what the README gives as its place in the source tree is what
is installed under its name; each manual's exit statuses are what its
command gives for a misuse, for --help and for a closed standard output,
which every command tells in the program's words; the keys of the
comparison's JSON are the ones its manual names; the README fits in 120
lines.

Usage: docs_tests.py SOURCE_DIR BUILD_DIR CMAKE [unittest arguments]
"""
import errno
import filecmp
import gzip
import json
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
README_MAX_LINES = 120
# A command's name as the README and the manual pages write it: not part of a
# path, an address, a file name or a longer word.
COMMAND_NAME = re.compile(r"(?<![\w./@-])sumbench(?:-[a-z]+)*(?![\w@/-]|\.\w)")
# A row of the README's table of commands: the command, then where it is in
# the source tree.
COMMAND_ROW = re.compile(r"^\| `([^`]+)` \| `([^`]+)` \|", re.MULTILINE)
# Where the README's source tree has the build folder.
README_BUILD_DIR = "build/default/"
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


def project_pages():
    """The commands the project has a manual page for."""
    return {name[:-len(".1")] for name in os.listdir(os.path.join(SOURCE_DIR, "docs", "man"))
            if name.endswith(".1")}


def readme_text():
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as readme:
        return readme.read()


def exit_statuses(page):
    """Each status a manual page's EXIT STATUS section gives, and the text
    that says when."""
    return {int(status): text for status, text in re.findall(
        r"^\.TP\n\.B (\d+)\n(.*?)(?=^\.TP|^\.PP|\Z)", section_of(page, "EXIT STATUS"),
        re.MULTILINE | re.DOTALL)}


def package_names():
    """The packages the build makes, from its CPack configuration."""
    with open(os.path.join(BUILD_DIR, "CPackConfig.cmake"), encoding="utf-8") as config:
        return set(re.findall(r'^set\(CPACK_DEBIAN_\w+_PACKAGE_NAME "([^"]+)"\)', config.read(),
                              re.MULTILINE))


def project_version():
    with open(os.path.join(BUILD_DIR, "CPackConfig.cmake"), encoding="utf-8") as config:
        return re.search(r'^set\(CPACK_PACKAGE_VERSION "([^"]+)"\)', config.read(),
                         re.MULTILINE).group(1)


def run_detached(command, env=None, close_stdout=False):
    """`command` with no terminal (the program's key wait ends at once),
    nothing on standard input, standard output to the null device or closed."""
    return subprocess.run(command, stdin=subprocess.DEVNULL,
                          stdout=None if close_stdout else subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, start_new_session=True, env=env,
                          preexec_fn=(lambda: os.close(1)) if close_stdout else None,
                          timeout=60, check=False)


class Links(unittest.TestCase):
    def test_every_relative_link_in_the_source_tree_resolves(self):
        files = markdown_files(SOURCE_DIR)
        self.assertIn(os.path.join(SOURCE_DIR, "README.md"), files)
        for path in files:
            with self.subTest(path=os.path.relpath(path, SOURCE_DIR)):
                self.assertEqual(broken_links(path), [])


class Readme(unittest.TestCase):
    def test_the_readme_fits_in_120_lines(self):
        self.assertLessEqual(readme_text().count("\n"), README_MAX_LINES)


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

    def installed_commands(self):
        """Every command a user finds on PATH, and the internal driver."""
        commands = {name: os.path.join(self.usr, "bin", name)
                    for name in os.listdir(os.path.join(self.usr, "bin"))}
        libexec = os.path.join(self.usr, "libexec", "sumbench")
        for name in os.listdir(libexec) if os.path.isdir(libexec) else []:
            commands[name] = os.path.join(libexec, name)
        self.assertIn("sumbench", commands)
        return commands

    def program_environment(self, name):
        """The program without its settling pause where the build has the
        test library that skips it: only the pause is skipped."""
        skip_pause = os.path.join(BUILD_DIR, "tests", "libsumbench_skip_settle_pause.so")
        if name == "sumbench" and os.path.exists(skip_pause):
            return dict(os.environ, LD_PRELOAD=skip_pause)
        return None

    def test_every_command_the_readme_and_the_manual_pages_name_is_installed(self):
        commands = set(os.listdir(os.path.join(self.usr, "bin")))
        driver = set(self.installed_commands()) - commands
        # A build without one companion (the i386 one has no cross-check)
        # installs fewer commands than the project has pages for.
        left_out = project_pages() - commands
        packages = package_names()
        self.assertIn("sumbench-tools", packages)
        texts = {"README.md": readme_text()}
        for name in os.listdir(os.path.join(SOURCE_DIR, "docs", "man")):
            if name.endswith(".1"):
                texts[name] = manual_page_text(name[:-len(".1")])
        for source, text in sorted(texts.items()):
            with self.subTest(source=source):
                named = set(COMMAND_NAME.findall(text))
                self.assertIn("sumbench", named)
                self.assertEqual(sorted(named - commands - left_out - driver - packages), [])
        with self.subTest(source="README.md", what="packages"):
            files = set(re.findall(r"[\w./-]*/(sumbench[\w.-]*\.deb)\b", texts["README.md"]))
            self.assertTrue(files)
            made = {rf"{re.escape(package)}_{re.escape(project_version())}_[a-z0-9]+\.deb"
                    for package in packages}
            self.assertEqual(sorted(f for f in files
                                    if not any(re.fullmatch(m, f) for m in made)), [])
        with self.subTest(source="README.md", what="its table of commands"):
            rows = COMMAND_ROW.findall(texts["README.md"])
            self.assertEqual({row[0].split()[0] for row in rows} - left_out, commands)

    def test_each_command_the_readme_gives_in_the_source_tree_is_the_one_installed(self):
        rows = COMMAND_ROW.findall(readme_text())
        self.assertTrue(rows)
        for command, in_tree in rows:
            name, *arguments = command.split()
            path, *tree_arguments = in_tree.split()
            with self.subTest(command=command, in_tree=in_tree):
                self.assertEqual(tree_arguments, arguments)
                installed = os.path.join(self.usr, "bin", name)
                if not os.path.exists(installed) and name in project_pages():
                    self.skipTest(f"{name} is not built here")
                if path.startswith("scripts/"):
                    # Installed under its command's name, its first line the
                    # system's python3.
                    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as script, \
                            open(installed, encoding="utf-8") as copy:
                        self.assertEqual(script.read().split("\n", 1)[1],
                                         copy.read().split("\n", 1)[1])
                else:
                    self.assertTrue(path.startswith(README_BUILD_DIR), path)
                    built = os.path.join(BUILD_DIR, path[len(README_BUILD_DIR):])
                    self.assertEqual(os.path.basename(built), name)
                    self.assertTrue(os.path.isfile(built), built)
                    self.assertTrue(filecmp.cmp(built, installed, shallow=False), built)

    def test_misuse_and_help_give_the_statuses_each_manual_states(self):
        commands = self.installed_commands()
        not_allowed = str(max(os.sched_getaffinity(0)) + 1)
        for name in sorted(project_pages() & set(commands)):
            page = manual_page_text(name)
            statuses = exit_statuses(page)
            # A command that reads no arguments runs as without them.
            reads_none = "reads no arguments" in section_of(page, "DESCRIPTION")
            # Each case, and the statuses it may end with: one.
            cases = [("--help", ["--help"], [0]),
                     ("misuse", ["--no-such-option"], [0] if reads_none else [2])]
            # A processor outside those it may run on: the status that the
            # option's own text gives.
            cpu = re.search(r"^\.TP\n\.BI? --cpu\b[^\n]*\n(.*?)(?=^\.(?:TP|PP|SH)\b|\Z)", page,
                            re.MULTILINE | re.DOTALL)
            if cpu:
                cases.append(("a processor it may not run on", ["--cpu", not_allowed],
                              [int(s) for s in re.findall(r"status (\d+)", cpu.group(1))]))
            for case, arguments, expected in cases:
                with self.subTest(command=name, case=case):
                    run = run_detached([commands[name]] + arguments,
                                       env=self.program_environment(name))
                    self.assertEqual([run.returncode], expected, run.stderr)
                    self.assertIn(run.returncode, statuses)
                    if run.returncode == 2:
                        self.assertIn("argument", statuses[2])
                        # The usage (argparse wraps it), then one line.
                        command = re.escape(name)
                        self.assertRegex(run.stderr,
                                         rf"^usage: {command}\b(.|\n)*\n{command}: [^\n]+\n$")

    def test_a_closed_standard_output_is_one_line_as_the_program_tells_it_and_status_1(self):
        commands = self.installed_commands()
        program = run_detached([commands["sumbench"]], env=self.program_environment("sumbench"),
                               close_stdout=True)
        self.assertEqual((program.returncode, program.stderr),
                         (1, f"sumbench: write error: {os.strerror(errno.EBADF)}\n"))
        for name, path in sorted(commands.items()):
            arguments = {"sumbench": [], "sumbench-one-call": ["--describe"]}.get(name, ["--help"])
            with self.subTest(command=name):
                run = run_detached([path] + arguments, env=self.program_environment(name),
                                   close_stdout=True)
                self.assertEqual((run.returncode, run.stderr),
                                 (1, program.stderr.replace("sumbench:", f"{name}:", 1)))
                page = os.path.join(SOURCE_DIR, "docs", "man", f"{name}.1")
                if os.path.exists(page):
                    self.assertRegex(exit_statuses(manual_page_text(name)).get(1, ""),
                                     r"(?i)\bwrit")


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

    def test_the_comparison_json_keys_are_the_ones_its_manual_names(self):
        # What --compare --json prints, of the committed report against
        # itself, against the keys the --json entry of sumbench-report(1)
        # names for it (up to where it turns to --ab).
        page = manual_page_text("sumbench-report")
        entry = page[page.index(".B --json\nWith\n.BR --compare"):]
        entry = entry[:entry.index(".BR --ab")]
        named = set(re.findall(r"\\\(dq(\w+)\\\(dq", entry))
        committed = os.path.join(SOURCE_DIR, "docs", "report-amd-epyc-vm")
        run = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "report"),
                              "--compare", committed, committed, "--json"],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             check=False)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        comparison = json.loads(run.stdout)
        printed = set(comparison)
        for line in comparison["lines"]:
            printed |= set(line) | set(line["old"]) | set(line["new"])
        self.assertEqual(sorted(printed - named), [])


if __name__ == "__main__":
    test_listing.list_cases_if_asked(sys.modules[__name__])
    SOURCE_DIR, BUILD_DIR, CMAKE = sys.argv[1:4]
    test_listing.run_cases(sys.argv[4:])
