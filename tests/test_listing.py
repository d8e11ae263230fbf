"""What every Python test script offers the build: `SCRIPT --list` prints the
script's cases (Class.test_method), one a line, and runs nothing (no Wine, no
program), so that CMake registers each case as a test of its own; `run_cases`
runs them and ends with the status CTest reads (SKIP_RETURN_CODE for a case
that skipped itself)."""
import sys
import unittest

# What CTest reads as "skipped" (SKIP_RETURN_CODE in tests/CMakeLists.txt).
SKIPPED = 77


def list_cases_if_asked(module):
    if sys.argv[1:2] != ["--list"]:
        return
    for name in sorted(dir(module)):
        case = getattr(module, name)
        if isinstance(case, type) and issubclass(case, unittest.TestCase):
            for method in unittest.defaultTestLoader.getTestCaseNames(case):
                print(f"{name}.{method}")
    sys.exit(0)


def run_cases(arguments, module="__main__"):
    """Runs the cases `arguments` names (unittest's own arguments) and exits:
    1 where one failed, SKIPPED where every one that ran skipped itself, else
    0. unittest alone exits 0 on a skip, which CTest would count as passed."""
    outcome = unittest.main(module=module, argv=[sys.argv[0]] + arguments, verbosity=2,
                            exit=False).result
    if not outcome.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if outcome.testsRun and len(outcome.skipped) == outcome.testsRun else 0)
