"""The project's version: filled in when the scripts are installed, read
from the top CMakeLists.txt in the source tree."""
import os
import re

# Replaced with the project's version when the scripts are installed.
INSTALLED_VERSION = "@PROJECT_VERSION@"
# This package's folder: scripts/sumbench/ in the source tree.
PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def source_tree():
    """The source tree these scripts belong to, or None when installed."""
    scripts = os.path.dirname(PACKAGE_DIR)
    top = os.path.dirname(scripts)
    if os.path.isfile(os.path.join(top, "CMakeLists.txt")) and \
            os.path.basename(scripts) == "scripts":
        return top
    return None


def project_version():
    if not INSTALLED_VERSION.startswith("@"):
        return INSTALLED_VERSION
    # In the source tree: the version the top CMakeLists.txt declares.
    try:
        with open(os.path.join(source_tree() or PACKAGE_DIR, "CMakeLists.txt"), encoding="utf-8") as cmake:
            match = re.search(r"project\(sumbench\s+VERSION\s+([0-9.]+)", cmake.read())
    except OSError:
        match = None
    return match.group(1) if match else "unknown"
