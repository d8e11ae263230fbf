#!/usr/bin/env python3
"""Checks, in the symbol tables of built binaries, that both kernels start on
a 64-byte boundary: the same placement in every binary that times them.

Usage: check_placement.py NM BINARY...
"""
import subprocess
import sys

KERNELS = ("sum_multiples_looped", "sum_multiples_closed")
ALIGNMENT = 64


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
    nm, binaries = sys.argv[1], sys.argv[2:]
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
