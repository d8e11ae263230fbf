#!/usr/bin/env python3
"""Checks, in the disassembly of a built binary, what the optimiser must
leave alone where it times calls, wherever the compiler has put the code.

In the program (the cycle sampler):
- each stamp routine executes CPUID before RDTSC, once each, and calls nothing;
- the warm-up executes CPUID three times;
- every span from a call of cycle_stamp_start to the next call of
  cycle_stamp_stop is empty, or holds only the argument load and one direct
  call of a kernel; a span exists for every row of the block table;
- each timing block makes its calls in the order of its steps, where a
  one-line wrapper may have been replaced by the system call it wraps.

In the latency view (--latency): every sample inline and holding only what
its shape allows, and samples of every kernel, chain and copy of a kernel
(the shapes are latency_disassembly.py's).

Reads GNU objdump and llvm-objdump alike (AT&T syntax either way).

The timing blocks (kernel and count) are read from the program's own table,
TIMING_BLOCKS in src/driver/timing_blocks.h, and the kernels from the kernel
table, KERNELS in src/kernels/kernel_table.h: there is one definition of each.
The program's check looks for its blocks' kernels; --latency, for every
kernel of the table.

Usage: check_disassembly.py [--latency] BLOCK_TABLE_SOURCE KERNEL_TABLE_SOURCE OBJDUMP BINARY
"""
import sys

from disassembly_listing import (
    IMMEDIATE, call_target, find, functions, is_call, is_stack_adjustment,
    loaded_argument, mnemonic, read_tables)
from latency_disassembly import calibration_chains, check_dropped_samples, check_latency_samples

# Filled from the block table at start: its rows (kernel, argument) and the
# kernels they time.
BLOCKS = ()
KERNELS = ()
# The kernel table's functions, in its order.
TABLE = ()
# What each call of a timing block may be called, once the optimiser has
# inlined a wrapper into the system call inside it.
CALL_ROLES = {
    "set_process_priority_high": "priority high",
    "restore_process_priority": "priority restored",
    "setpriority": "priority",
    "SetPriorityClass": "priority",
    "serialiser_warm_up": "warm-up",
    "yield_time_slice": "yield",
    "sched_yield": "yield",
    "Sleep": "yield",
    "cycle_stamp_start": "start",
    "cycle_stamp_stop": "stop",
}
# The steps of a block around its warm-up, as roles.
BLOCK_STEPS = ["priority high", "warm-up", "yield", "start", "stop", "yield", "start", "kernel",
               "stop", "priority restored"]

def check_stamp(bodies, name, failures):
    body = find(bodies, name)
    if body is None:
        failures.append((name, "not found (inlined?)"))
        return
    ops = [mnemonic(i) for i in body]
    if ops.count("cpuid") != 1 or ops.count("rdtsc") != 1:
        failures.append((name, f"expected one cpuid and one rdtsc, found {ops}"))
    elif ops.index("cpuid") > ops.index("rdtsc"):
        failures.append((name, "rdtsc comes before cpuid"))
    if any(is_call(i) for i in body):
        failures.append((name, f"calls something: {body}"))


def check_warm_up(bodies, failures):
    body = find(bodies, "serialiser_warm_up")
    if body is None or [mnemonic(i) for i in body].count("cpuid") != 3:
        failures.append(("serialiser_warm_up", f"expected three cpuid, found {body}"))


def spans(body, start="cycle_stamp_start", stop="cycle_stamp_stop"):
    """Every run of instructions from a call of the start stamp to the next
    call of the stop stamp, in the order of the listing."""
    found = []
    current = None
    for instruction in body:
        target = call_target(instruction) if is_call(instruction) else None
        if target == start:
            current = []
        elif target == stop and current is not None:
            found.append(current)
            current = None
        elif current is not None:
            current.append(instruction)
    return found


def is_variable_argument_load(instruction):
    """A count chosen at run time: moved or pushed from a register or memory."""
    return mnemonic(instruction) in ("mov", "push") and IMMEDIATE.search(instruction) is None


def is_pic_register_reload(instruction):
    # i386 position-independent code reloads the GOT pointer into %ebx
    # before a call through the PLT.
    return mnemonic(instruction) == "mov" and instruction.rstrip().endswith(",%ebx")


# A run-time count may take two moves to reach its register or stack slot
# (unoptimised code goes through the stack first).
MAX_ARGUMENT_MOVES = 2


def judge_span(span, variable_argument=False):
    """(None, None) for an empty span, (kernel, count) for a kernel call with
    only its argument load (count None where it is chosen at run time);
    raises ValueError with the reason otherwise."""
    if not span:
        return None, None
    calls = [index for index, i in enumerate(span) if is_call(i)]
    if len(calls) != 1:
        raise ValueError(f"expected one call between the stamps: {span}")
    kernel = call_target(span[calls[0]])
    if kernel not in KERNELS or "*" in span[calls[0]]:
        raise ValueError(f"not a direct kernel call: {span[calls[0]]}")
    before, after = span[:calls[0]], span[calls[0] + 1:]
    loads = [i for i in before if not is_stack_adjustment(i)]
    if variable_argument:
        moves = [i for i in loads if not is_pic_register_reload(i)]
        if not 1 <= len(moves) <= MAX_ARGUMENT_MOVES or \
                not all(is_variable_argument_load(i) for i in moves):
            raise ValueError(f"more than the argument load before the call: {before}")
        argument = None
    else:
        arguments = [loaded_argument(i) for i in loads]
        if len(arguments) != 1 or arguments[0] is None:
            raise ValueError(f"more than the argument load before the call: {before}")
        argument = arguments[0]
    if any(not is_stack_adjustment(i) for i in after):
        raise ValueError(f"more than the call between the stamps: {after}")
    return kernel, argument


def block_calls(body):
    """The roles of a function's calls that belong to timing blocks."""
    roles = []
    for instruction in body:
        if is_call(instruction):
            target = call_target(instruction)
            if target in CALL_ROLES:
                roles.append((CALL_ROLES[target], target))
    return roles


def role_matches(expected, actual):
    return actual == expected or (actual == "priority" and expected.startswith("priority"))


def blocks(body):
    """The kernel of every timing block in a function whose calls keep the
    block's order; raises ValueError for a block out of order."""
    roles = block_calls(body)
    warm_up_at = BLOCK_STEPS.index("warm-up")
    found = []
    for index, (role, _) in enumerate(roles):
        if role != "warm-up":
            continue
        window = roles[index - warm_up_at:index - warm_up_at + len(BLOCK_STEPS)]
        if index < warm_up_at or len(window) != len(BLOCK_STEPS) or not all(
                role_matches(step, actual) for step, (actual, _) in zip(BLOCK_STEPS, window)):
            raise ValueError(f"calls out of order around a warm-up: {[t for _, t in window]}")
        found.append(window[BLOCK_STEPS.index("kernel")][1])
    return found


def check_sampling(bodies, failures):
    kernel_spans = set()
    empty_spans = 0
    block_kernels = []
    for name, body in bodies.items():
        for span in spans(body):
            try:
                kernel, argument = judge_span(span)
            except ValueError as reason:
                failures.append((f"span in {name}", str(reason)))
                continue
            if kernel is None:
                empty_spans += 1
            else:
                kernel_spans.add((kernel, argument))
        try:
            block_kernels += blocks(body)
        except ValueError as reason:
            failures.append((f"block in {name}", str(reason)))
    for kernel, argument in BLOCKS:
        if (kernel, argument) not in kernel_spans:
            failures.append((f"{kernel}({argument})", "no span times this call"))
    for kernel in KERNELS:
        rows = sum(1 for row_kernel, _ in BLOCKS if row_kernel == kernel)
        if block_kernels.count(kernel) != rows:
            failures.append((f"blocks of {kernel}",
                             f"expected {rows} in order, found {block_kernels.count(kernel)}"))
    if empty_spans < len(BLOCKS):
        failures.append(("empty samples", f"expected {len(BLOCKS)} spans, found {empty_spans}"))
    extra = kernel_spans - set(BLOCKS)
    if extra:
        failures.append(("kernel spans", f"unexpected calls timed: {sorted(extra)}"))


def main():
    global BLOCKS, KERNELS, TABLE  # pylint: disable=global-statement
    latency = sys.argv[1] == "--latency"
    block_table, kernel_table, objdump, program = sys.argv[1 + latency:5 + latency]
    table, blocks = read_tables(block_table, kernel_table)
    BLOCKS = tuple(blocks)
    TABLE = tuple(table)
    # The program times its blocks' kernels; the latency view, every kernel
    # of the table.
    KERNELS = tuple(table) if latency else tuple(dict.fromkeys(kernel for kernel, _ in BLOCKS))
    for kernel in KERNELS:
        CALL_ROLES[kernel] = "kernel"
    bodies = functions(objdump, program)
    if latency:
        chains = calibration_chains(bodies)
        KERNELS += chains
        checks = [
            ("calibration chains",
             lambda failures: failures.extend([] if chains else [("chains", "none found")])),
            ("samples",
             lambda failures: check_latency_samples(bodies, KERNELS, TABLE, failures)),
            ("dropped samples", lambda failures: check_dropped_samples(bodies, failures)),
        ]
    else:
        checks = [
            ("cycle_stamp_start",
             lambda failures: check_stamp(bodies, "cycle_stamp_start", failures)),
            ("cycle_stamp_stop", lambda failures: check_stamp(bodies, "cycle_stamp_stop", failures)),
            ("serialiser_warm_up", lambda failures: check_warm_up(bodies, failures)),
            ("spans and blocks", lambda failures: check_sampling(bodies, failures)),
        ]
    failed = 0
    for name, check in checks:
        failures = []
        check(failures)
        for what, reason in failures:
            print(f"FAIL {name}: {what}: {reason}")
        if not failures:
            print(f"ok   {name}")
        failed += 1 if failures else 0
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
