"""Reading a built binary for the disassembly check: the program's tables
from their sources (the timing blocks, the kernel table), each function's
instructions from objdump's listing (GNU objdump or llvm-objdump), and the
facts of one instruction (its mnemonic, what it calls, what argument it
loads)."""
import re
import subprocess
import sys

# A row of the table: {kernel function, argument, report format (a constant or
# a literal)}.
BLOCK_ENTRY = re.compile(
    r"\{\s*(\w+),\s*(-?[0-9]+),\s*(?:REPORT_FORMAT_\w+|\"[^\"]*\")\s*\}")
# A row of the kernel table: {"name", "label", "symbol", function, growth}.
KERNEL_ROW = re.compile(
    r'\{\s*"(\w+)",\s*"[^"]*",\s*"[^"]*",\s*(\w+),\s*[\w:]+,\s*stated_growth::\w+\s*\}')
FUNCTION_HEADER = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(.*)$")
# The symbol at the end of an instruction; a template's name holds <> itself.
SYMBOL = re.compile(r"<(.+)>\s*$")
IMMEDIATE = re.compile(r"\$(-?0x[0-9a-f]+|-?[0-9]+)\b")
STACK_POINTER = re.compile(r"%[er]?sp\b")
SIZED = ("call", "mov", "xor", "sub", "add", "push", "pop", "lea", "jmp", "ret", "cmp", "and", "or",
         "shl")


def read_tables(source, kernel_table):
    """The kernel table's functions, in its order, and (kernel function,
    count) of every timing block, in the blocks' order: each a function of
    the kernel table."""
    with open(kernel_table, encoding="utf-8") as code:
        functions = [function for _, function in KERNEL_ROW.findall(code.read())]
    with open(source, encoding="utf-8") as code:
        rows = BLOCK_ENTRY.findall(code.read())
    if not rows or not functions:
        sys.exit(f"check_disassembly.py: no timing blocks in {source}, or no kernels in "
                 f"{kernel_table}")
    unknown = [kernel for kernel, _ in rows if kernel not in functions]
    if unknown:
        sys.exit(f"check_disassembly.py: blocks time functions not in the kernel table: "
                 f"{unknown}")
    return functions, [(kernel, int(count)) for kernel, count in rows]


def mnemonic(instruction):
    """The mnemonic without llvm-objdump's operand-size suffix (callq, xorl)."""
    word = instruction.split()[0] if instruction.split() else ""
    if word[:-1] in SIZED and word[-1] in "bwlq":
        return word[:-1]
    return word


def functions(objdump, program):
    listing = subprocess.run(
        [objdump, "-d", "-C", "--no-show-raw-insn", program],
        check=True, capture_output=True, text=True).stdout
    bodies = {}
    current = None
    for line in listing.splitlines():
        header = FUNCTION_HEADER.match(line)
        if header:
            current = bodies.setdefault(header.group(1), [])
            continue
        instruction = INSTRUCTION.match(line)
        if instruction and current is not None and instruction.group(1).strip():
            current.append(instruction.group(1).strip())
    return bodies


def plain_name(symbol):
    """sumbench::cycle_stamp_start() -> cycle_stamp_start; setpriority@plt ->
    setpriority; __imp__SetPriorityClass@8 -> SetPriorityClass; a symbol plus
    offset -> None. The project's namespace and anonymous ones are left out,
    in template arguments too."""
    if re.search(r"\+0x[0-9a-f]+$", symbol):
        return None
    symbol = re.sub(r"(\bsumbench|\(anonymous namespace\))::", "", symbol)
    # A template's demangled name starts with its return type.
    name = symbol.split("(")[0].split("@")[0].split(" ")[-1]
    name = re.sub(r"^_*(imp_+)?", "", name)
    return name


def call_target(instruction):
    """The name a call goes to, also through an import table (call *...)."""
    if mnemonic(instruction) != "call":
        return None
    symbols = SYMBOL.findall(instruction)
    return plain_name(symbols[-1]) if symbols else None


def is_pic_thunk_call(instruction):
    # i386 position-independent code fetches its own address with a call.
    return "get_pc_thunk" in instruction


def is_call(instruction):
    return mnemonic(instruction) == "call" and not is_pic_thunk_call(instruction)


def is_stack_adjustment(instruction):
    # An i386 call's argument area: sub/add/lea on the stack pointer.
    operands = instruction.split(None, 1)[1] if " " in instruction else ""
    return mnemonic(instruction) in ("sub", "add", "lea") and \
        STACK_POINTER.search(operands.split(",")[-1]) is not None


def loaded_argument(instruction):
    """The count an instruction loads for the call, or None."""
    if mnemonic(instruction) in ("mov", "push"):
        immediate = IMMEDIATE.search(instruction)
        if immediate:
            return int(immediate.group(1), 0)
    if mnemonic(instruction) == "xor":
        registers = re.findall(r"%\w+", instruction)
        if len(registers) == 2 and registers[0] == registers[1]:
            return 0
    return None


def find(bodies, name):
    for full, body in bodies.items():
        if plain_name(full) == name:
            return body
    return None
