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

In the latency view (--latency), whose counts are chosen at run time, every
sample is inline: LFENCE, RDTSC, the start joined and kept in registers
(nothing stored), LFENCE; then, in a kernel sample, only the argument load
(from a register) and one direct call of a kernel, a calibration chain
(addition_chain<N>, multiplication_chain<N>, lea_chain<N>) or a long chain; then
RDTSCP, LFENCE or LFENCE, RDTSC, LFENCE. A stream sample holds, between the
fences, only the same call made again and again: the argument load, the
direct call of a kernel's copy, the count of calls stepped down and the jump
back. An empty sample is the same with nothing between the fences. There
are empty samples, and samples of every kernel and every chain, and of the
copies of every kernel one call at a time and in a stream.

Reads GNU objdump and llvm-objdump alike (AT&T syntax either way).

The timing blocks (kernel and count) are read from the program's own table,
TIMING_BLOCKS in src/driver/timing_blocks.h, and the kernels from the kernel
table, KERNELS in src/kernels/kernel_table.h: there is one definition of each.
The program's check looks for its blocks' kernels; --latency, for every
kernel of the table.

Usage: check_disassembly.py [--latency] BLOCK_TABLE_SOURCE KERNEL_TABLE_SOURCE OBJDUMP BINARY
"""
import re
import sys

from disassembly_listing import (
    IMMEDIATE, call_target, find, functions, is_call, is_stack_adjustment,
    loaded_argument, mnemonic, plain_name, read_tables)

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


# The stamps' own work between a counter read and the fence after it: the
# two halves joined and the start kept, in registers only.
STAMP_WORK = ("mov", "shl", "or")
CALIBRATION_CHAIN = re.compile(r"^(addition_chain|multiplication_chain|lea_chain)<[0-9]+>$")
# The long chains that give the cycles per tick, timed like kernels.
RATE_CHAINS = {"long_addition_chain", "long_multiplication_chain"}


def is_register_only(instruction):
    return "(" not in instruction


def latency_samples(body):
    """Every sample in a listing: a counter read fenced on both sides, up to
    the next counter read, as (what lies between them, the stop's form)."""
    ops = [mnemonic(i) for i in body]
    found = []
    for at, op in enumerate(ops):
        if op != "rdtsc" or at == 0 or ops[at - 1] != "lfence":
            continue
        stop = next((j for j in range(at + 1, len(ops)) if ops[j] in ("rdtsc", "rdtscp")), None)
        if stop is None:
            continue
        between = body[at + 1:stop]
        if ops[stop] == "rdtscp":
            form = "rdtscp" if ops[stop + 1:stop + 2] == ["lfence"] else "rdtscp unfenced"
        else:
            form = "fenced rdtsc" if ops[stop - 1] == "lfence" and \
                ops[stop + 1:stop + 2] == ["lfence"] else "rdtsc unfenced"
            between = between[:-1] if ops[stop - 1] == "lfence" else between
        found.append((between, form))
    return found


# A copy of a kernel at another place (placed_kernels.cpp), by its row of
# the kernel table.
PLACED_COPY = re.compile(r"placed_copy<(\d+)")
# The count of a stream's calls kept in a register or a slot of the stack.
COUNT_DOWN = re.compile(r"^dec[l]?\s+(%r\w+|(0x[0-9a-f]+)?\(%esp\))$")
BACK_EDGE = re.compile(r"^(jne|jnz)\s")


def times(instruction, timed):
    """Whether a call goes to a routine the view times: a kernel, a chain,
    or a copy of a kernel."""
    return call_target(instruction) in timed or bool(PLACED_COPY.search(instruction))


def stream_call(rest):
    """The call a stream sample makes again and again, where `rest` is its
    shape: the argument loaded from a register (or, on i386, from its slot
    of the stack into the call's), one direct call, the count of calls
    stepped down and the jump back; else None."""
    if len(rest) < 4 or not BACK_EDGE.match(rest[-1]) or not COUNT_DOWN.match(rest[-2]):
        return None
    loads, call = rest[:-3], rest[-3]
    if not is_call(call) or "*" in call or not loads or \
            not all(mnemonic(i) == "mov" for i in loads):
        return None
    x64_load = len(loads) == 1 and is_register_only(loads[0])
    i386_load = len(loads) == 2 and re.match(r"^movl?\s+0x[0-9a-f]+\(%esp\),\s*%ecx$", loads[0]) \
        and re.match(r"^movl?\s+%ecx,\s*\(%esp\)$", loads[1])
    return call if x64_load or i386_load else None


def judge_sample(between, timed):
    """'empty', the function a kernel sample calls, ("stream", the call's
    instruction) for a stream of calls, or None for a span that times
    nothing of the view's (the counter's step, read around plain work);
    raises ValueError where a sample holds more than its shape allows."""
    fence = next((k for k, i in enumerate(between) if mnemonic(i) == "lfence"), None)
    calls = [i for i in between if is_call(i)]
    if fence is None:
        if any(times(i, timed) for i in calls):
            raise ValueError(f"no fence after the start's read: {between}")
        return None
    stamp, rest = between[:fence], between[fence + 1:]
    # Last before the stop, in both kinds: the addition that reads the
    # call's result (or the same on the start's value).
    if not rest or not is_result_use(rest[-1]):
        if any(times(i, timed) for i in calls) or not calls and len(rest) <= 1:
            raise ValueError(f"the stop waits for no result (no add of EAX last): {rest}")
        return None
    rest = rest[:-1]
    if not calls and not rest:
        if not all(mnemonic(i) in STAMP_WORK and is_register_only(i) for i in stamp):
            raise ValueError(f"more than the start kept in registers: {stamp}")
        return "empty"
    if not any(times(i, timed) for i in calls):
        return None
    if not all(mnemonic(i) in STAMP_WORK and is_register_only(i) for i in stamp):
        raise ValueError(f"the start stored or more than kept in registers: {stamp}")
    streamed = stream_call(rest)
    if streamed:
        return ("stream", streamed)
    if len(rest) != 2 or not is_call(rest[1]) or "*" in rest[1] or \
            mnemonic(rest[0]) not in ("mov", "push") or not is_register_only(rest[0]):
        raise ValueError(f"more than the argument load and one direct call: {rest}")
    copy = PLACED_COPY.search(rest[1])
    return ("copy", rest[1]) if copy else call_target(rest[1])


RESULT_USE = re.compile(r"^add[l]?\s+%eax,\s*%ecx$")


def is_result_use(instruction):
    return bool(RESULT_USE.match(instruction.strip()))


def check_latency_samples(bodies, failures):
    timed = set(KERNELS) | RATE_CHAINS
    sampled = set()
    # The kernels' copies (by their row of the table) sampled one call at a
    # time and in a stream.
    copies = {"copy": set(), "stream": set()}
    empty = 0
    for name, body in bodies.items():
        for between, form in latency_samples(body):
            if form.endswith("unfenced"):
                continue  # not a stop of the view's: a read for some other purpose
            try:
                what = judge_sample(between, timed)
            except ValueError as reason:
                failures.append((f"sample in {name}", str(reason)))
                continue
            if what == "empty":
                empty += 1
            elif isinstance(what, tuple):
                copies[what[0]].add(int(PLACED_COPY.search(what[1]).group(1)))
            elif what is not None:
                sampled.add(what)
    for function in sorted(timed):
        if function not in sampled:
            failures.append((function, "no sample times it"))
    for index, kernel in enumerate(TABLE):
        for kind, words in (("copy", "one call at a time"), ("stream", "in a stream")):
            if index not in copies[kind]:
                failures.append((f"copies of {kernel}", f"no sample times them {words}"))
    if empty == 0:
        failures.append(("empty samples", "none with the two reads alone"))


def check_dropped_samples(bodies, failures):
    """Each sampler of the view drops samples before those it keeps, taken
    the same way: its listing holds two samples of its routine at least (the
    loop that drops them and the loop that keeps them), and two empty ones."""
    samplers = [name for name in bodies
                if "take_samples<" in name or "take_stream_samples<" in name]
    if not samplers:
        failures.append(("samplers", "none found"))
    for name in samplers:
        body = bodies[name]
        targets = {call_target(i) for i in body if is_call(i)} - {None}
        calls = empty = 0
        for between, form in latency_samples(body):
            if form.endswith("unfenced"):
                continue
            try:
                what = judge_sample(between, targets)
            except ValueError:
                continue  # judged by the samples' own check
            empty += what == "empty"
            calls += what not in (None, "empty")
        if calls < 2 or empty < 2:
            failures.append((name, f"{calls} samples of its routine and {empty} empty ones: "
                                   "none dropped before those kept"))


def calibration_chains(bodies):
    """The latency view's chains of known cost, timed like the kernels."""
    return tuple(sorted({plain_name(name) for name in bodies
                         if plain_name(name) and CALIBRATION_CHAIN.match(plain_name(name))}))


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
            ("samples", lambda failures: check_latency_samples(bodies, failures)),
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
