#!/usr/bin/env python3
"""Checks, in the disassembly of the built program, what the optimiser must
leave alone in the cycle sampler:

- each stamp routine executes CPUID before RDTSC, once each, and calls nothing;
- the warm-up executes CPUID three times;
- every timing block calls the stamp routines (they are not inlined), in the
  order of the block's steps, and its kernel-sampling loop holds a direct call
  of its kernel with only the argument load between the first stamp and it.

Usage: check_disassembly.py OBJDUMP PROGRAM
"""
import re
import subprocess
import sys

KERNELS = ("sum_multiples_looped", "sum_multiples_closed")
ARGUMENTS = {0: "$0x0", 99: "$0x63"}
BLOCK_CALLS = [
    "set_process_priority_high",
    "serialiser_warm_up",
    "yield_time_slice",
    "cycle_stamp_start",
    "cycle_stamp_stop",
    "yield_time_slice",
    "cycle_stamp_start",
    "KERNEL",
    "cycle_stamp_stop",
    "set_process_priority_normal",
]

FUNCTION_HEADER = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s+[0-9a-f]+:\s+(.*)$")
CALL_TARGET = re.compile(r"\bcall[lq]?\s+[0-9a-f]+ <([^>]+)>")


def functions(objdump, program):
    listing = subprocess.run(
        [objdump, "-d", "-C", "--no-show-raw-insn", program],
        check=True, capture_output=True, text=True).stdout
    bodies = {}
    current = None
    for line in listing.splitlines():
        header = FUNCTION_HEADER.match(line)
        if header:
            current = bodies.setdefault(header.group(1).lstrip("_"), [])
            continue
        instruction = INSTRUCTION.match(line)
        if instruction and current is not None:
            current.append(instruction.group(1).split("#")[0].strip())
    return bodies


def is_pic_thunk_call(instruction):
    # i386 position-independent code fetches its own address with a call.
    return "get_pc_thunk" in instruction


def mnemonic(instruction):
    return instruction.split()[0] if instruction else ""


def call_target(instruction):
    match = CALL_TARGET.search(instruction)
    if not match:
        return None
    # "cycle_stamp_start()" or, for Windows i386, "_Z17cycle_stamp_startv" demangled.
    return match.group(1).lstrip("_").split("(")[0].split("@")[0]


def find(bodies, name):
    for full, body in bodies.items():
        if full.split("(")[0] == name:
            return body
    return None


def check_stamp(bodies, name, failures):
    body = find(bodies, name)
    if body is None:
        failures.append(f"{name}: not found (inlined?)")
        return
    ops = [mnemonic(i) for i in body]
    if ops.count("cpuid") != 1 or ops.count("rdtsc") != 1:
        failures.append(f"{name}: expected one cpuid and one rdtsc, found {ops}")
    elif ops.index("cpuid") > ops.index("rdtsc"):
        failures.append(f"{name}: rdtsc comes before cpuid")
    if any(mnemonic(i).startswith("call") and not is_pic_thunk_call(i) for i in body):
        failures.append(f"{name}: calls something: {body}")


def is_argument_load(instruction, immediate):
    if re.search(r"%[er]?sp\b", instruction) and mnemonic(instruction) in ("sub", "add", "lea"):
        return True  # stack adjustment around an i386 call
    if immediate in instruction:
        return True
    if immediate == "$0x0":
        parts = re.findall(r"%\w+", instruction)
        return mnemonic(instruction) == "xor" and len(parts) == 2 and parts[0] == parts[1]
    return False


def check_block(bodies, kernel, argument, failures):
    label = f"measure_call_cycles<{kernel}, {argument}>"
    body = None
    for full, candidate in bodies.items():
        if "measure_call_cycles<" in full and kernel in full and re.search(rf",\s*{argument}>", full):
            body = candidate
    if body is None:
        failures.append(f"{label}: not found")
        return
    ops = [mnemonic(i) for i in body]
    if "cpuid" in ops or "rdtsc" in ops:
        failures.append(f"{label}: a stamp routine was inlined")
    calls = [(index, call_target(i)) for index, i in enumerate(body)
             if mnemonic(i).startswith("call") and not is_pic_thunk_call(i)]
    names = [name for _, name in calls]
    expected = [kernel if name == "KERNEL" else name for name in BLOCK_CALLS]
    if names != expected:
        failures.append(f"{label}: calls {names}, expected {expected}")
        return
    start_index = calls[6][0]
    kernel_index = calls[7][0]
    stop_index = calls[8][0]
    between = body[start_index + 1:kernel_index] + body[kernel_index + 1:stop_index]
    immediate = ARGUMENTS[argument]
    strays = [i for i in between if not is_argument_load(i, immediate)]
    if strays:
        failures.append(f"{label}: more than the call between the stamps: {strays}")
    if not any(immediate in i or mnemonic(i) == "xor" for i in body[start_index + 1:kernel_index]):
        failures.append(f"{label}: argument not loaded after the first stamp")


def main():
    objdump, program = sys.argv[1], sys.argv[2]
    bodies = functions(objdump, program)
    failures = []
    check_stamp(bodies, "cycle_stamp_start", failures)
    check_stamp(bodies, "cycle_stamp_stop", failures)
    warm_up = find(bodies, "serialiser_warm_up")
    if warm_up is None or [mnemonic(i) for i in warm_up].count("cpuid") != 3:
        failures.append(f"serialiser_warm_up: expected three cpuid, found {warm_up}")
    for kernel in KERNELS:
        for argument in ARGUMENTS:
            check_block(bodies, kernel, argument, failures)
    for failure in failures:
        print("FAIL", failure)
    checks = 3 + len(KERNELS) * len(ARGUMENTS)
    print(f"{checks - len({f.split(':')[0] for f in failures})} passed, "
          f"{len({f.split(':')[0] for f in failures})} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
