#!/usr/bin/env python3
"""Checks, in the symbol tables of built binaries, that every kernel of the
kernel table starts on a 64-byte boundary: the same placement in every binary
that times them.

The kernels are read from the table itself (KERNELS in
src/kernels/kernel_table.h): each row's function.

Usage: check_placement.py KERNEL_TABLE NM BINARY...
"""
import subprocess
import sys

from disassembly_listing import KERNEL_ROW

KERNELS = ()
ALIGNMENT = 64


def read_kernel_table(source):
    with open(source, encoding="utf-8") as code:
        kernels = tuple(function for _, function in KERNEL_ROW.findall(code.read()))
    if not kernels:
        sys.exit(f"check_placement.py: no kernels in {source}")
    return kernels


def kernel_addresses(nm, binary):
    listing = subprocess.run([nm, "-C", binary], check=True, capture_output=True,
                             text=True).stdout
    addresses = {}
    for line in listing.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and fields[1] in "Tt":
            name = fields[2].split("(")[0].removeprefix("sumbench::")
            if name in KERNELS:
                addresses[name] = int(fields[0], 16)
    return addresses


def main():
    global KERNELS  # pylint: disable=global-statement
    KERNELS = read_kernel_table(sys.argv[1])
    nm, binaries = sys.argv[2], sys.argv[3:]
    failed = 0
    for binary in binaries:
        addresses = kernel_addresses(nm, binary)
        for kernel in KERNELS:
            address = addresses.get(kernel)
            if address is None or address % ALIGNMENT != 0:
                where = "not found" if address is None else f"at {address:#x}"
                print(f"FAIL {binary}: {kernel} {where}, not on a {ALIGNMENT}-byte boundary")
                failed += 1
    checks = len(binaries) * len(KERNELS)
    print(f"{checks - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
