#!/usr/bin/env python3
"""Models the key expansion's hot loop with llvm-mca: cycles per Blowfish round, per processor.

No preset does this: it compiles lib/bcrypt/src/blowfish.cpp (and plain_round.cpp next to this
file, a plain crypt_blowfish-style round) to assembly with the compile command the build used,
cuts out the S-box loop of each expand_state (16 unrolled rounds, the two stores and the swap),
and asks llvm-mca how many cycles an iteration takes; one iteration is one block of 16 rounds.

Usage: tools/mca/rounds.py [build dir, default build/ci] [llvm-mca, default llvm-mca-19]
With PWMILL_MCA_DUMP=dir set, it also writes each loop to dir/<kernel>.s for a closer look.
"""
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

CPUS = ["skylake-avx512", "icelake-server", "sapphirerapids", "znver2", "znver3", "znver4",
        "znver5"]
here = pathlib.Path(__file__).resolve().parent
root = here.parent.parent
build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else root / "build/ci")
mca = sys.argv[2] if len(sys.argv) > 2 else "llvm-mca-19"


def assembly(source):
    """The assembly of `source`, compiled as the build compiles blowfish.cpp."""
    commands = json.loads((build / "compile_commands.json").read_text())
    entry = next(c for c in commands if c["file"].endswith("lib/bcrypt/src/blowfish.cpp"))
    args = shlex.split(entry["command"])
    keep, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in ("-o", "-c"):
            skip = True
        elif not arg.endswith(".cpp"):
            keep.append(arg)
    return subprocess.run(keep + ["-S", "-o", "-", str(source)], cwd=entry["directory"],
                          check=True, capture_output=True, text=True).stdout


def hot_loops(asm):
    """{function: longest loop body} for every function whose name has expand_state in it."""
    loops = {}
    lines = asm.splitlines()
    for start, line in enumerate(lines):
        match = re.match(r"^(\S*expand_state\S*):$", line)
        if not match:
            continue
        name = match.group(1)
        end = next(i for i in range(start, len(lines)) if lines[i].startswith("\t.size\t" + name))
        labels, best = {}, []
        for i in range(start, end):
            if re.match(r"^\.L\w+:$", lines[i]):
                labels[lines[i][:-1]] = i
            jump = re.match(r"^\tj\w+\t(\.L\w+)$", lines[i])
            if jump and jump.group(1) in labels and i - labels[jump.group(1)] > len(best):
                best = lines[labels[jump.group(1)]:i + 1]
        loops[name] = "\n".join(l for l in best if not re.match(r"^\t\.(p2align|cfi)", l))
    return loops


def cycles_per_round(body, cpu):
    iterations = 200
    out = subprocess.run([mca, f"-mcpu={cpu}", f"-iterations={iterations}"], input=body + "\n",
                         check=True, capture_output=True, text=True).stdout
    total = int(re.search(r"Total Cycles:\s+(\d+)", out).group(1))
    return total / iterations / 16


def kernel_name(function):
    wrapper = re.search(r"expand_state_(\w+?)E", function)
    if wrapper:
        return wrapper.group(1)
    for pattern, name in (("Bmi", "bmi"), ("Portable", "portable"), ("plain", "plain round")):
        if pattern in function:
            return name
    return re.sub(r"\W", "", function)[-20:]


loops = {**hot_loops(assembly(root / "lib/bcrypt/src/blowfish.cpp")),
         **hot_loops(assembly(here / "plain_round.cpp"))}
kernels = {kernel_name(f): body for f, body in loops.items()}
if os.environ.get("PWMILL_MCA_DUMP"):
    for name, body in kernels.items():
        (pathlib.Path(os.environ["PWMILL_MCA_DUMP"]) / f"{name.replace(' ', '_')}.s").write_text(
            body + "\n")
print("| -mcpu | " + " | ".join(kernels) + " |")
print("|---|" + "---|" * len(kernels))
for cpu in CPUS:
    cells = [f"{cycles_per_round(body, cpu):.2f}" for body in kernels.values()]
    print(f"| {cpu} | " + " | ".join(cells) + " |")
