#!/usr/bin/env python3
"""Runs the shell examples of the README and the manual page that put pwmill together with other
commands, as a user would paste them, and checks what they leave behind.

Usage: run_examples.py [--drift fail-open] PROGRAM DOCUMENT...

An example is marked where it is written: in Markdown by a line `<!-- example: NAME -->` right
before its code fence, in the manual page by a comment line `.\\" example: NAME` before its `.EX`.
EXAMPLES below says, for each name, how to run it and what it must leave, or why it cannot run
here. An unmarked shell example that runs pwmill and joins it to something else (a pipe, `&&`,
`;`, `$(...)`, a redirection) is an error, as are a mark without an entry and an entry that no
document uses.

Each run happens in a fresh scratch folder, with PROGRAM's folder first on PATH, the files of the
entry's `files`, and the case's standard input. A case may make pwmill fail by writing `-cost 40`
(a hashing error) in place of the example's cost: the example must then stop without writing
anything. After every run, no shell variable may still hold the password.

Prints each problem and exits 1 if there is any.

--drift fail-open replaces each runnable example with a fail-open one (the hash spliced into the
line whatever pwmill did): the check must then fail, which shows that it notices.
"""
import ctypes
import dataclasses
import pathlib
import re
import subprocess
import sys
import tempfile

COMPOSING = re.compile(r"\||&|;|\$\(|`|[<>]")
SHELL_LANGUAGES = {"", "sh", "bash", "shell", "console"}


@dataclasses.dataclass
class Case:
    about: str
    stdin: str = ""
    # "user:password" lines the example must add to the file, in order; none means it adds none.
    added: tuple = ()
    cost: str | None = None  # put in place of the example's -cost value
    stderr: str = ""  # a regular expression standard error must match


@dataclasses.dataclass
class Entry:
    file: str = ""  # the file the example writes
    files: dict = dataclasses.field(default_factory=dict)  # what the scratch folder holds first
    cases: tuple = ()
    not_run: str = ""  # why the example cannot run here


KEPT = "alice:$2a$04$abcdefghijklmnopqrstuu5xkOM2ZcNBt8PbHvQY.qhsAEwz8JSXi\n"

EXAMPLES = {
    "add-user": Entry(
        file=".htpasswd",
        files={".htpasswd": KEPT},
        cases=(
            Case("a password typed", stdin="pa$$ w0rd! `x` \"q\"\n", added=("bob:pa$$ w0rd! `x` \"q\"",)),
            Case("a password with blanks around it", stdin="  two  \n", added=("bob:  two  ",)),
            Case("input ends before a password (Ctrl-D)", stdin=""),
            Case("pwmill fails (-cost 40)", stdin="secret\n", cost="40",
                 stderr=r"Error generating hash: bcrypt: cost 40 is outside allowed range"),
        ),
    ),
    "quick-start": Entry(
        not_run="installs packages with apt-get and builds the tree; CI builds and runs the same "
        "preset's program before this test"),
    "install-deb": Entry(
        not_run="needs a release's Debian package and root; the release-check preset's installed "
        "test installs each package, runs it and removes it again"),
}

# A fail-open way to write the line: printf runs whatever pwmill did.
FAIL_OPEN = """IFS= read -rs pw
printf 'bob:%s\\n' "$(pwmill -cost 12 -- "$pw")" >> .htpasswd
unset pw
"""

ROFF_ESCAPES = [
    (re.compile(r"\\f(\[[^]]*\]|\(..|.)"), ""),
    (re.compile(r"\\\(aq"), "'"),
    (re.compile(r"\\\(dq"), '"'),
    (re.compile(r"\\\(ga"), "`"),
    (re.compile(r"\\\(ti"), "~"),
    (re.compile(r"\\-"), "-"),
    (re.compile(r"\\[~ ]"), " "),
    (re.compile(r"\\[&%]"), ""),
    (re.compile(r"\\e"), "\\\\"),
]


@dataclasses.dataclass
class Block:
    where: str
    language: str
    text: str
    mark: str | None


def markdown_blocks(path, text):
    lines = text.splitlines()
    blocks, index = [], 0
    while index < len(lines):
        fence = re.match(r"^(```+)\s*(\S*)", lines[index])
        if not fence:
            index += 1
            continue
        mark = re.fullmatch(r"<!-- example: (\S+) -->", lines[index - 1].strip()) if index else None
        end = next((n for n in range(index + 1, len(lines)) if lines[n].startswith(fence.group(1))),
                   len(lines))
        blocks.append(Block(f"{path}:{index + 1}", fence.group(2), "\n".join(lines[index + 1:end]) + "\n",
                            mark.group(1) if mark else None))
        index = end + 1
    return blocks


def roff_text(line):
    for pattern, replacement in ROFF_ESCAPES:
        line = pattern.sub(replacement, line)
    return line


def manual_blocks(path, text):
    lines = text.splitlines()
    blocks, mark = [], None
    for index, line in enumerate(lines):
        found = re.fullmatch(r'\.\\" example: (\S+)', line.strip())
        if found:
            mark = found.group(1)
        elif line.startswith(".EX"):
            end = next(n for n in range(index + 1, len(lines)) if lines[n].startswith(".EE"))
            body = "".join(roff_text(l) + "\n" for l in lines[index + 1:end])
            blocks.append(Block(f"{path}:{index + 1}", "", body, mark))
            mark = None
    return blocks


def runs_pwmill(text):
    words = re.split(r"[\s|&;()<>`$\"']+", text)
    return any(re.fullmatch(r"(.*/)?pwmill(\.exe)?", word) for word in words)


def composes(text):
    unquoted = re.sub(r"'[^']*'|\"[^\"]*\"|#.*", "''", text)
    return runs_pwmill(text) and COMPOSING.search(unquoted) is not None


def verifies(password, line):
    """Whether libxcrypt takes the password for the hash line."""
    libcrypt = ctypes.CDLL("libcrypt.so.1")
    libcrypt.crypt.restype = ctypes.c_char_p
    libcrypt.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    result = libcrypt.crypt(password.encode(), line.encode())
    return result is not None and result.decode() == line


def check_written(entry, case, cost, folder):
    """What the example left in its file, against what the case expects."""
    problems = []
    path = folder / entry.file
    before = entry.files.get(entry.file, "")
    after = path.read_text() if path.exists() else None
    if after is None:
        return [f"{entry.file} is gone"] if before else ([f"no {entry.file} written"] if case.added else [])
    if not after.startswith(before):
        return [f"{entry.file} lost what it held: {after!r}"]
    new = after[len(before):].splitlines(keepends=True)
    if len(new) != len(case.added):
        count = f"{len(new)} line" + ("" if len(new) == 1 else "s")
        return [f"{entry.file} gained {count}, not {len(case.added)}: {''.join(new)!r}"]
    for line, expected in zip(new, case.added):
        user, _, password = expected.partition(":")
        name, _, hash_line = line.rstrip("\n").partition(":")
        if not line.endswith("\n") or name != user:
            problems.append(f"{entry.file} gained {line!r}, not a whole line for {user}")
        elif not re.fullmatch(rf"\$2a\${int(cost):02}\$[./A-Za-z0-9]{{53}}", hash_line):
            problems.append(f"{entry.file} gained {line!r}: not a cost-{cost} hash line")
        elif not verifies(password, hash_line):
            problems.append(f"{entry.file}: {hash_line} does not verify {password!r}")
    return problems


def run_case(program, name, text, entry, case):
    cost = re.search(r"-cost (\d+)", text)
    if case.cost is not None:
        if not cost:
            return [f"has no -cost to make pwmill fail with"]
        text = text[:cost.start(1)] + case.cost + text[cost.end(1):]
    with tempfile.TemporaryDirectory(prefix=f"pwmill-example-{name}-") as scratch:
        folder = pathlib.Path(scratch)
        for file, content in entry.files.items():
            (folder / file).write_text(content)
        # After the example, every shell variable as it stands: none may hold the password.
        script = text + "\ndeclare -p > .variables-after\n"
        environment = {"PATH": f"{program.parent}:/usr/bin:/bin", "LC_ALL": "C.UTF-8", "HOME": scratch}
        run = subprocess.run(["bash", "-c", script], cwd=folder, input=case.stdin.encode(),
                             capture_output=True, env=environment, timeout=120)
        stderr = run.stderr.decode(errors="replace")
        problems = check_written(entry, case, cost.group(1) if cost else "12", folder)
        if case.stderr and not re.search(case.stderr, stderr):
            problems.append(f"standard error does not match {case.stderr!r}: {stderr!r}")
        variables = (folder / ".variables-after").read_text(errors="replace")
        password = case.stdin.rstrip("\n")
        if password and password in variables:
            problems.append("a shell variable still holds the password")
    return problems


def main(arguments):
    drift = None
    if arguments[:1] == ["--drift"]:
        drift, arguments = arguments[1], arguments[2:]
        if drift != "fail-open":
            sys.exit(f"no drift {drift}")
    if len(arguments) < 2:
        sys.exit(__doc__)
    program = pathlib.Path(arguments[0]).resolve()
    blocks = []
    for document in arguments[1:]:
        text = pathlib.Path(document).read_text()
        reader = manual_blocks if re.search(r"\.[1-9]$", document) else markdown_blocks
        blocks += reader(document, text)

    problems = []
    for block in blocks:
        if block.mark is None:
            if block.language in SHELL_LANGUAGES and composes(block.text):
                problems.append(f"{block.where}: composes pwmill with other commands but has no "
                                "example mark")
            continue
        entry = EXAMPLES.get(block.mark)
        if entry is None:
            problems.append(f"{block.where}: example {block.mark} has no entry in {__file__}")
            continue
        if entry.not_run:
            print(f"not run: {block.where} ({block.mark}): {entry.not_run}")
            continue
        text = FAIL_OPEN if drift else block.text
        for case in entry.cases:
            found = run_case(program, block.mark, text, entry, case)
            problems += [f"{block.where} ({block.mark}), {case.about}: {problem}" for problem in found]
            if not found:
                print(f"ok: {block.where} ({block.mark}), {case.about}")
    used = {block.mark for block in blocks}
    problems += [f"example {name} is in no document" for name in EXAMPLES if name not in used]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
