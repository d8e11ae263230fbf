"""What every Python test script offers the build: `SCRIPT --list` prints the
script's cases (Class.test_method), one a line, and runs nothing (no Wine, no
program), so that CMake registers each case as a test of its own."""
import sys
import unittest


def list_cases_if_asked(module):
    if sys.argv[1:2] != ["--list"]:
        return
    for name in sorted(dir(module)):
        case = getattr(module, name)
        if isinstance(case, type) and issubclass(case, unittest.TestCase):
            for method in unittest.defaultTestLoader.getTestCaseNames(case):
                print(f"{name}.{method}")
    sys.exit(0)
