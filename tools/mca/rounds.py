#!/usr/bin/env python3
"""Models the key expansion's hot loop with llvm-mca: cycles per Blowfish round, per processor.

No preset does this: it compiles lib/bcrypt/src/blowfish.cpp (and plain_round.cpp next to this
file, a plain crypt_blowfish-style round) to assembly with the compile command the build used,
cuts out the S-box loop of each expand_state (16 unrolled rounds, the two stores and the swap),
and asks llvm-mca how many cycles an iteration takes; one iteration is one block of 16 rounds.

Usage: tools/mca/rounds.py [build dir, default build/ci] [llvm-mca, default llvm-mca-19]
                           [--libxcrypt=LIBRARY:FIRST:LAST]
--libxcrypt adds the shipped libxcrypt's own loop, from the instruction at address FIRST to the
backward jump at LAST (hex, found by hand in `objdump -d`; bench/README.md gives Debian 12's).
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
options = [a for a in sys.argv[1:] if a.startswith("--")]
positional = [a for a in sys.argv[1:] if not a.startswith("--")]
build = pathlib.Path(positional[0] if positional else root / "build/ci")
mca = positional[1] if len(positional) > 1 else "llvm-mca-19"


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
        match = re.match(r"^(\S*expand_state\S*):(\s+#.*)?$", line)
        if not match:
            continue
        name = match.group(1)
        end = next(i for i in range(start, len(lines)) if lines[i].startswith("\t.size\t" + name))
        labels, spans = {}, []
        for i in range(start, end):
            label = re.match(r"^(\.L\w+):(\s+#.*)?$", lines[i])
            if label:
                labels[label.group(1)] = i
            jump = re.match(r"^\tj\w+\t(\.L\w+)$", lines[i])
            if jump and jump.group(1) in labels:
                spans.append((labels[jump.group(1)], i))
        # Innermost loops that hold the 16 rounds: the one over P, then the S-box loop (inside a
        # loop over the four boxes in pwmill's code), which runs 512 times to P's 9: the last.
        inner = [a for a in spans if not any(a != b and a[0] <= b[0] and b[1] <= a[1]
                                             for b in spans)]
        if not inner:
            continue
        longest = max(last - first for first, last in inner)
        first, last = max(span for span in inner if span[1] - span[0] >= longest * 0.8)
        loops[name] = "\n".join(l for l in lines[first:last + 1]
                                if not re.match(r"^\t\.(p2align|cfi)", l))
    return loops


def binary_loop(library, first, last):
    """The loop from address `first` to the backward jump at `last` of a binary, as assembly."""
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", f"--start-address={first}",
                          f"--stop-address={int(last, 16) + 16:#x}", library],
                         check=True, capture_output=True, text=True).stdout
    body = [".Lloop:"]
    for line in out.splitlines():
        match = re.match(r"^\s+([0-9a-f]+):\t(.*)$", line)
        if match:
            body.append("\t" + re.sub(r"^(j\w+)\s+[0-9a-f]+ <.*>$", r"\1 .Lloop", match.group(2)))
            if int(match.group(1), 16) == int(last, 16):
                break
    return "\n".join(body)


def cycles_per_round(body, cpu):
    iterations = 200
    out = subprocess.run([mca, f"-mcpu={cpu}", f"-iterations={iterations}"], input=body + "\n",
                         check=True, capture_output=True, text=True).stdout
    total = int(re.search(r"Total Cycles:\s+(\d+)", out).group(1))
    return total / iterations / 16


def kernel_name(function):
    """"bmi" for expand_state<BmiThirdByte>, and so on; "plain round" for plain_round.cpp's."""
    template = re.search(r"expand_stateI\w*?\d([A-Z]\w*?)ThirdByte", function)
    return template.group(1).lower() if template else "plain round"


loops = {**hot_loops(assembly(root / "lib/bcrypt/src/blowfish.cpp")),
         **hot_loops(assembly(here / "plain_round.cpp"))}
kernels = {kernel_name(f): body for f, body in loops.items()}
for option in options:
    if option.startswith("--libxcrypt="):
        kernels["libxcrypt as shipped"] = binary_loop(*option.split("=", 1)[1].split(":"))
if os.environ.get("PWMILL_MCA_DUMP"):
    for name, body in kernels.items():
        (pathlib.Path(os.environ["PWMILL_MCA_DUMP"]) / f"{name.replace(' ', '_')}.s").write_text(
            body + "\n")
print("| -mcpu | " + " | ".join(kernels) + " |")
print("|---|" + "---|" * len(kernels))
for cpu in CPUS:
    cells = [f"{cycles_per_round(body, cpu):.2f}" for body in kernels.values()]
    print(f"| {cpu} | " + " | ".join(cells) + " |")
