#!/usr/bin/env python3
"""Checks, in the disassembly of the built latency view, its copies of every
kernel at other places in memory:

- each kernel of the table has PLACEMENTS copies, their entries at every byte
  of a 64-byte cache line, once each;
- the copy at placement p has its loops aligned to ALIGNMENTS[p % their
  number] ("default": the compiler's own alignment): a copy of an alignment
  of N bytes holds padding within it, and every run of it ends at a multiple
  of N (what it aligns: a loop, or under GCC a jump's target);
- every copy holds the same instructions: the same mnemonics and operands,
  jumps within it to the same instructions, memory operands relative to the
  instruction pointer alike but for their displacement, the padding that
  aligns its loops and jumps and the padding after its last instruction
  aside; and within one alignment the same bytes, where it is none (1);
- a copy calls nothing (the body inlined, so that its code is what moves);
- a sample of the view calls every copy.

The kernels are read from the kernel table (KERNELS in
src/kernels/kernel_table.h), in its order: copy K is placed_copy<K>.

Usage: check_placed_copies.py KERNEL_TABLE PLACEMENTS ALIGNMENTS OBJDUMP BINARY
(ALIGNMENTS as the build lists them, separated by semicolons or commas)
"""
import difflib
import re
import subprocess
import sys

from disassembly_listing import FUNCTION_HEADER, INSTRUCTION, KERNEL_ROW

LINE = 64
# A copy's template arguments: its row (0ul, 0u or 0ull, by the target's
# size_t) and its body (&body, or &(body(int)) as LLVM's demangler has it);
# link-time optimisation names each a clone.
COPY = re.compile(r"placed_copy<(\d+)u?l*(, &\(?[\w:]+(\(int\))?\)?)?>\(int\)"
                  r"( \[clone [^\]]+\])?$")
CALL_TO_COPY = re.compile(r"^call[lq]?\s+(?:0x)?([0-9a-f]+) <.*placed_copy<\d+u?l*.*>\(int\)"
                          r"( \[clone [^\]]+\])?>")
# GNU objdump gives a target as 5780, llvm-objdump as 0x5780.
BRANCH = re.compile(r"^(j\w+|call[lq]?)\s+(?:0x)?([0-9a-f]+) <.*>$")
# A displacement from the instruction pointer: hexadecimal in GNU objdump,
# decimal in llvm-objdump.
RIP_RELATIVE = re.compile(r"-?(0x[0-9a-f]+|[0-9]+)\(%rip\)")
# What fills the space up to the next function: no-operations of every length
# (LEAs of a register to itself among them, on i386), and where the space is
# long, a jump over it, past the function's end.
PADDING = re.compile(
    r"^(nop\w*|data16|cs|xchg\w?\s+%ax,\s*%ax|int3|"
    r"lea[l]?\s+(0x0)?\(%(\w+)(,\s*%eiz(,\s*1)?)?\),\s*%\3)(\s|$)")
CALL = re.compile(r"^call[lq]?\s")
JUMP = re.compile(r"^jmpq?\s+(\+)(0x[0-9a-f]+)$")


def listing(objdump, binary):
    """Every function of the binary, in address order: (address, name,
    [(address, instruction)])."""
    text = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", binary], check=True,
                          capture_output=True, text=True).stdout
    found = []
    for line in text.splitlines():
        header = FUNCTION_HEADER.match(line)
        if header:
            found.append((int(line.split()[0], 16), header.group(1), []))
            continue
        instruction = INSTRUCTION.match(line)
        if instruction and found and instruction.group(1).strip():
            found[-1][2].append((int(line.split(":")[0], 16), instruction.group(1).strip()))
    return found


def without_trailing_padding(shaped):
    """The instructions without the padding after the last one: no-operations
    and, where the space is long, a jump over them past the end."""
    shaped = list(shaped)
    starts = {offset for offset, _ in shaped}
    padding = set()
    while shaped:
        offset, last = shaped[-1]
        # A jump as shape() writes it (from the entry), or as the listing
        # does (an address).
        jump = JUMP.match(last) or BRANCH.match(last)
        target = None if not jump or not jump.group(1).startswith("+") and \
            jump.group(1) not in ("jmp", "jmpq") else int(jump.groups()[-1], 16)
        if PADDING.match(last):
            padding.add(offset)
        elif target is None or target in starts - padding:
            break
        shaped.pop()
    return shaped


def shape(entry, body):
    """A copy's instructions, wherever it sits: branch targets from its
    entry, displacements from the instruction pointer left out, and without
    the padding after its last instruction."""
    shaped = []
    for address, instruction in body:
        instruction = instruction.split("#")[0].strip()
        instruction = BRANCH.sub(lambda m: f"{m.group(1)} +{int(m.group(2), 16) - entry:#x}",
                                 instruction)
        shaped.append((address - entry, RIP_RELATIVE.sub("(%rip)", instruction)))
    return without_trailing_padding(shaped)


def is_alignment_padding(kept, index):
    """Whether instruction `index` of [(address, text)] is padding, or a jump
    over the padding that follows it to the instruction after."""
    text = kept[index][1]
    if PADDING.match(text):
        return True
    jump = BRANCH.match(text)
    if not jump or jump.group(1) not in ("jmp", "jmpq") or index + 1 == len(kept) or \
            not PADDING.match(kept[index + 1][1]):
        return False
    after = next((address for address, later in kept[index + 1:] if not PADDING.match(later)),
                 None)
    return after == int(jump.group(2), 16)


def code_of(body):
    """A copy's instructions as [(address, text)], comments and the padding
    after the last one left out."""
    return without_trailing_padding([(address, instruction.split("#")[0].strip())
                                     for address, instruction in body])


def instructions(body):
    """A copy's instructions, whatever aligns its loops: the padding (and any
    jump over it) left out everywhere, branch targets as the place of the
    instruction they reach among the others, displacements from the
    instruction pointer left out."""
    kept = code_of(body)
    kept = [one for index, one in enumerate(kept) if not is_alignment_padding(kept, index)]
    place = {address: index for index, (address, _) in enumerate(kept)}

    def target(match):
        address = int(match.group(2), 16)
        # A jump into padding reaches the instruction after it.
        reached = min((a for a in place if a >= address), default=None)
        return f"{match.group(1)} @{place[reached] if reached is not None else 'out'}"
    return [RIP_RELATIVE.sub("(%rip)", BRANCH.sub(target, text)) for _, text in kept]


def without_targets(text):
    return RIP_RELATIVE.sub("(%rip)", BRANCH.sub(lambda m: m.group(1), text))


def added_padding_ends(aligned, unaligned):
    """Where each run of padding that an alignment added to a copy ends (the
    instruction it aligns), against a copy of the same code unaligned: what
    the aligned copy holds beyond the other's. Code of its own (a no-operation
    that an unoptimised build emits for a statement, say) is in both."""
    ours, theirs = code_of(aligned), code_of(unaligned)
    matcher = difflib.SequenceMatcher(None, [without_targets(t) for _, t in theirs],
                                      [without_targets(t) for _, t in ours], autojunk=False)
    ends = []
    for tag, _, _, start, end in matcher.get_opcodes():
        if tag == "insert" and all(is_alignment_padding(ours, i) for i in range(start, end)):
            ends.append(ours[end][0] if end < len(ours) else None)
    return [end for end in ends if end is not None]


def alignment_failures(kernel, copies, alignments):
    """Each copy's loops where its alignment puts them, and the same bytes in
    every copy of the unaligned one. An unoptimised build aligns no loop
    whatever it is told: where no copy holds padding that an alignment added,
    the alignments are noted as not applied, not failed."""
    failures = []

    def group(alignment):
        return [(address, body) for address, body in copies
                if alignments[address % LINE % len(alignments)] == alignment]
    unaligned = group("1")
    if not unaligned:
        return [f"{kernel}: no unaligned copy to read the alignments against"], False
    if len({tuple(shape(address, body)) for address, body in unaligned}) > 1:
        failures.append(f"{kernel}: its unaligned copies hold different bytes")
    ends = {alignment: [end for _, body in group(alignment)
                        for end in added_padding_ends(body, unaligned[0][1])]
            for alignment in dict.fromkeys(alignments) if alignment not in ("1", "default")}
    applied = any(ends.values())
    for alignment, found in ends.items():
        off = [hex(end) for end in found if end % int(alignment)]
        if off:
            failures.append(f"{kernel}: its copies aligned to {alignment} bytes hold padding "
                            f"that aligns to less, at {', '.join(off[:4])}")
        elif applied and not found:
            failures.append(f"{kernel}: its copies aligned to {alignment} bytes hold no padding "
                            "that aligns anything, where other alignments' copies do")
    return failures, applied


def main():
    kernel_table, placements, objdump, binary = sys.argv[1], int(sys.argv[2]), *sys.argv[4:6]
    alignments = [word for word in re.split(r"[;,]", sys.argv[3]) if word]
    with open(kernel_table, encoding="utf-8") as code:
        kernels = [function for _, function in KERNEL_ROW.findall(code.read())]
    functions = listing(objdump, binary)
    called = set()
    for _, _, body in functions:
        for _, instruction in body:
            call = CALL_TO_COPY.match(instruction)
            if call:
                called.add(int(call.group(1), 16))
    failures = []
    for index, kernel in enumerate(kernels):
        copies = [(address, body) for address, name, body in functions
                  if (match := COPY.search(name)) and int(match.group(1)) == index]
        offsets = sorted(address % LINE for address, _ in copies)
        if offsets != list(range(placements)) if placements == LINE else len(copies) != placements:
            failures.append(f"{kernel}: {len(copies)} copies, entries at {offsets} within a "
                            f"{LINE}-byte line, not one at each of {placements}")
        shapes = {tuple(instructions(body)) for _, body in copies}
        calling = [address for address, body in copies
                   if any(CALL.match(instruction) for _, instruction in body)]
        if calling:
            failures.append(f"{kernel}: its copies call out (the body not inlined), as at "
                            f"{hex(calling[0])}")
        if len(shapes) > 1:
            failures.append(f"{kernel}: its copies hold {len(shapes)} different instruction "
                            "sequences")
        misaligned, applied = alignment_failures(kernel, copies, alignments)
        failures += misaligned
        uncalled = [address for address, _ in copies if address not in called]
        if uncalled:
            failures.append(f"{kernel}: no sample calls the copies at "
                            f"{', '.join(hex(a) for a in uncalled[:4])}")
        if copies and not failures:
            aligned = (f"loops aligned to {', '.join(dict.fromkeys(alignments))} in turn"
                       if applied else "no loop aligned (an unoptimised build)")
            print(f"ok   {kernel}: {len(copies)} copies, one at every byte of a line, {aligned}, "
                  f"the same {len(next(iter(shapes)))} instructions, each sampled")
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
