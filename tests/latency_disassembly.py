"""The latency view's samples in its disassembly, for check_disassembly.py
--latency.

Every sample of the latency view, whose counts are chosen at run time, is
inline: LFENCE, RDTSC, the start joined and kept in registers
(nothing stored), LFENCE; then, in a kernel sample, only the argument load
(from a register) and one direct call of a kernel, a calibration chain
(addition_chain<N>, multiplication_chain<N>, lea_chain<N>) or a long chain; then
RDTSCP, LFENCE or LFENCE, RDTSC, LFENCE. A stream sample holds, between the
fences, only the same call made again and again: the argument load, the
direct call of a kernel's copy, the count of calls stepped down and the jump
back. An empty sample is the same with nothing between the fences. There
are empty samples, and samples of every kernel and every chain, and of the
copies of every kernel one call at a time and in a stream.
"""
import re

from disassembly_listing import call_target, is_call, mnemonic, plain_name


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


def check_latency_samples(bodies, kernels, table, failures):
    """Every sample of the view holds what its shape allows, and every one of
    `kernels` (the table's, `table`, and the chains) is sampled, its copies
    one call at a time and in a stream."""
    timed = set(kernels) | RATE_CHAINS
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
    for index, kernel in enumerate(table):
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
