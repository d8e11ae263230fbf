"""Where the program and its companions are: in a build folder (the source
tree's build/default by default) or beside an installed copy."""
import os

from sumbench import version
from sumbench.errors import Failure
from sumbench.version import PACKAGE_DIR


def source_tree():
    """The source tree these scripts belong to, or None when installed."""
    return version.source_tree()


def installed_prefix():
    """The prefix of an installed copy: this package is
    PREFIX/share/sumbench/sumbench/."""
    return os.path.dirname(os.path.dirname(os.path.dirname(PACKAGE_DIR)))


def default_build_dir():
    tree = source_tree()
    return os.path.join(tree, "build", "default") if tree else None


# Where each companion lives: (inside a build folder, installed below PREFIX).
LOCATIONS = {
    "sumbench": ("sumbench", os.path.join("bin", "sumbench")),
    "sumbench-one-call": (os.path.join("bench", "sumbench-one-call"),
                          os.path.join("libexec", "sumbench", "sumbench-one-call")),
    "sumbench-latency": (os.path.join("bench", "sumbench-latency"),
                         os.path.join("bin", "sumbench-latency")),
    "sumbench-crosscheck": (os.path.join("bench", "sumbench-crosscheck"),
                            os.path.join("bin", "sumbench-crosscheck")),
}


def executable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def places_in(name, folder):
    """Where `name` would be in `folder`, a build folder or an installed
    prefix, in that order."""
    return [os.path.join(folder, place) for place in LOCATIONS[name]]


def beside_program(name, program):
    """Where `name` would be beside `program`: in its build folder, or in
    the folder the program itself is in (installed, or unpacked)."""
    folder = os.path.dirname(os.path.abspath(program))
    in_build, installed = LOCATIONS[name]
    return [os.path.join(folder, in_build), os.path.join(folder, os.path.basename(installed))]


def find_executable(name, build_dir=None):
    """The path of program `name`: in `build_dir` when given; otherwise in the
    default build folder of the source tree, or beside an installed copy.
    Raises Failure with where it looked and what to do when it is not there."""
    in_build, installed = LOCATIONS[name]
    if build_dir is None and source_tree() is None:
        path = os.path.join(installed_prefix(), installed)
        if not os.access(path, os.X_OK):
            raise Failure(f"{path}: not found (the installed sumbench is incomplete)")
        return path
    if build_dir is None:
        build_dir, which = default_build_dir(), "the source tree's default build folder"
    else:
        which = "the build folder"
    if os.path.exists(build_dir) and not os.path.isdir(build_dir):
        raise Failure(f"{os.path.normpath(build_dir)}: not a folder; give a build folder "
                      "(cmake --preset default makes build/default)")
    if not os.path.isdir(build_dir):
        raise Failure(f"build first: {which} {os.path.normpath(build_dir)} does not exist "
                      "(cmake --preset default && cmake --build --preset default, "
                      "or name a build folder of your own)")
    path = os.path.join(build_dir, in_build)
    if not os.access(path, os.X_OK):
        raise Failure(f"build first: no {os.path.normpath(path)} "
                      f"(cmake --build {os.path.normpath(build_dir)})")
    return path


