#!/usr/bin/env python3
"""Checks, in the disassembly of the built latency view, its copies of every
kernel at other places in memory:

- each kernel of the table has PLACEMENTS copies, their entries at every byte
  of a 64-byte cache line, once each;
- every copy holds the same instructions: the same mnemonics and operands,
  jumps within it to the same places from its entry, memory operands relative
  to the instruction pointer alike but for their displacement, the padding
  after its last instruction aside;
- a copy calls nothing (the body inlined, so that its code is what moves);
- a sample of the view calls every copy.

The kernels are read from the kernel table (KERNELS in
src/kernels/kernel_table.h), in its order: copy K is placed_copy<K>.

Usage: check_placed_copies.py KERNEL_TABLE PLACEMENTS OBJDUMP BINARY
"""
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
JUMP = re.compile(r"^jmpq?\s+\+(0x[0-9a-f]+)$")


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
    starts = {offset for offset, _ in shaped}
    padding = set()
    while shaped:
        offset, last = shaped[-1]
        jump = JUMP.match(last)
        if PADDING.match(last):
            padding.add(offset)
        elif not jump or int(jump.group(1), 16) in starts - padding:
            break
        shaped.pop()
    return shaped


def main():
    kernel_table, placements, objdump, binary = sys.argv[1], int(sys.argv[2]), *sys.argv[3:5]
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
        shapes = {tuple(shape(address, body)) for address, body in copies}
        calling = [address for address, body in copies
                   if any(CALL.match(instruction) for _, instruction in body)]
        if calling:
            failures.append(f"{kernel}: its copies call out (the body not inlined), as at "
                            f"{hex(calling[0])}")
        if len(shapes) > 1:
            failures.append(f"{kernel}: its copies hold {len(shapes)} different instruction "
                            "sequences")
        uncalled = [address for address, _ in copies if address not in called]
        if uncalled:
            failures.append(f"{kernel}: no sample calls the copies at "
                            f"{', '.join(hex(a) for a in uncalled[:4])}")
        if copies and not failures:
            print(f"ok   {kernel}: {len(copies)} copies, one at every byte of a line, the same "
                  f"{len(next(iter(shapes)))} instructions, each sampled")
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
