#!/usr/bin/env python3
"""Runs the shell examples of the README and the manual page that put pwmill together with other
commands or check the lines it writes, as a user would paste or type them, and checks what they
leave behind.

Usage: run_examples.py [--drift fail-open|unguarded|appends|loses-mode] PROGRAM DOCUMENT...

An example is marked where it is written: in Markdown by a line `<!-- example: NAME -->` right
before its code fence, in the manual page by a comment line `.\\" example: NAME` before its `.EX`.
EXAMPLES below says, for each name, how to run it and what it must leave, or why it cannot run
here. An unmarked shell example that runs pwmill and joins it to something else (a pipe, `&&`,
`;`, `$(...)`, a redirection) is an error, as are a mark without an entry and an entry that no
document uses.

Each run happens in a fresh scratch folder, with PROGRAM's folder first on PATH, the files of the
entry's `files`, and the case's standard input, in a session of its own, so that a prompt for a
password finds no terminal and reads standard input. A case may make pwmill fail by writing
`-cost 40` (a hashing error) in place of the example's cost: the example must then stop without
writing anything. A case may be typed: the shell then reads the example from standard input,
line by line as from a terminal, and the case's input right after it, so that a line of the
example that the shell runs before the whole has been read takes the password's place. A case
may give a password to hash: PROGRAM's line for it (at cost 4, its mark changed to the case's)
then replaces every bcrypt line of the example and LINE in the entry's files, so that a verifier
example checks what this build writes. After every run, no shell variable may still hold the
password.

Prints each problem and exits 1 if there is any.

--drift replaces each runnable example that adds lines to a file with a faulty one: fail-open
(the hash spliced into the line whatever pwmill did), unguarded (an empty password hashed, and
a line of it read as the password when typed line by line), appends (a changed password added as
a second line) or loses-mode (the rewritten file's mode and owner not kept). The check must then
fail, which shows that it notices.
"""
import ctypes
import dataclasses
import os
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
    stdin: str = ""  # bytes 0x80 and above as surrogate escapes ("\udcff" for 0xff)
    # "user:password" lines the example must add to the file, in order; none means it adds none.
    added: tuple = ()
    cost: str | None = None  # put in place of the example's -cost value
    stderr: str = ""  # a regular expression standard error must match
    succeeds: bool | None = None  # whether the example must end with status 0, or either
    typed: bool = False  # the shell reads the example from standard input, the case's input after it
    hashed: str | None = None  # the password whose line the example or its files get
    mark: str = "2a"  # that line's version mark
    holds: str | None = None  # what the entry's file holds first, in place of the entry's
    absent: bool = False  # the entry's file is not there at first
    user: str = "bob"  # the user the example writes, put in place of bob
    failing: str = ""  # a command that fails, found on PATH before the system's


@dataclasses.dataclass
class Entry:
    file: str = ""  # the file the example writes
    files: dict = dataclasses.field(default_factory=dict)  # what the scratch folder holds first
    cases: tuple = ()
    not_run: str = ""  # why the example cannot run here
    # For a verifier that tells by what it prints: a regular expression its standard output must
    # match when the password matches, and one for when it does not.
    prints: dict | None = None


KEPT = "alice:$2a$04$abcdefghijklmnopqrstuu5xkOM2ZcNBt8PbHvQY.qhsAEwz8JSXi\n"
# bob's line for the password "old secret".
BOB = "bob:$2a$04$pCXeTCMOQScN6YVuogOE..cwflnTIsc08TUIG1ZRpsxxFBHtCaDWe\n"
# The mode and owner the file has at first, which a rewrite must keep: the owner only where the
# examples run as root.
MODE, OWNER = 0o640, (4321, 4322)
BCRYPT_LINE = re.compile(r"\$2[aby]\$\d\d\$[./A-Za-z0-9]{53}")
# Passwords whose $2a$ line crypt_blowfish-based verifiers refuse, and one they take: the manual
# page's COMPATIBILITY.
FF_REFUSED = "\udcff\udcff\udcff"
FF_TAKEN = "a\udcff\udcff"

# The verifier examples: the right password, a wrong one, and the line with each mark a verifier
# may ask for.
VERIFIED = (
    Case("the right password", stdin="pa$$ w0rd\n", hashed="pa$$ w0rd", succeeds=True),
    Case("a wrong password", stdin="pa$$ w0rd!\n", hashed="pa$$ w0rd", succeeds=False),
    Case("an empty password against its line", stdin="\n", hashed="", succeeds=True),
    Case("the line marked $2b$", stdin="p\u00e4ss\n", hashed="p\u00e4ss", mark="2b", succeeds=True),
    Case("the line marked $2y$", stdin="p\u00e4ss\n", hashed="p\u00e4ss", mark="2y", succeeds=True),
)

EXAMPLES = {
    "add-user": Entry(
        file=".htpasswd",
        files={".htpasswd": KEPT},
        cases=(
            Case("a password typed", stdin="pa$$ w0rd! `x` \"q\"\n", added=("bob:pa$$ w0rd! `x` \"q\"",),
                 succeeds=True),
            Case("a password with blanks around it", stdin="  two  \n", added=("bob:  two  ",), succeeds=True),
            Case("the recipe typed line by line, the password after it", stdin="typed secret\n",
                 added=("bob:typed secret",), succeeds=True, typed=True),
            Case("an empty line (Enter at the prompt)", stdin="\n", succeeds=False),
            Case("an empty line, typed line by line", stdin="\n", succeeds=False, typed=True),
            Case("input ends before a password (Ctrl-D)", stdin="", succeeds=False),
            Case("pwmill fails (-cost 40)", stdin="secret\n", cost="40", succeeds=False,
                 stderr=r"Error generating hash: bcrypt: cost 40 is outside allowed range"),
            Case("bob's password changed", stdin="new secret\n", holds=KEPT + BOB + KEPT.replace("alice", "carol"),
                 added=("bob:new secret",), succeeds=True),
            Case("alice added beside bob", stdin="her secret\n", holds=BOB, user="alice",
                 added=("alice:her secret",), succeeds=True),
            Case("the first user, no file yet", stdin="secret\n", absent=True, added=("bob:secret",),
                 succeeds=True),
            Case("the change fails midway (mv fails)", stdin="new secret\n", holds=KEPT + BOB, failing="mv",
                 succeeds=False),
        ),
    ),
    "check-htpasswd": Entry(
        file=".htpasswd",
        files={".htpasswd": KEPT + "bob:LINE\n"},
        cases=VERIFIED + (
            Case("a password with 0xff whose $2a$ line crypt_blowfish refuses", stdin=FF_REFUSED + "\n",
                 hashed=FF_REFUSED, succeeds=False),
            Case("the same line marked $2y$", stdin=FF_REFUSED + "\n", hashed=FF_REFUSED, mark="2y",
                 succeeds=True),
            Case("a password with 0xff whose $2a$ line it takes", stdin=FF_TAKEN + "\n", hashed=FF_TAKEN,
                 succeeds=True),
        ),
    ),
    "check-python": Entry(cases=VERIFIED, prints={True: r"\ATrue\n\Z", False: r"\AFalse\n\Z"}),
    "quick-start": Entry(
        not_run="installs packages with apt-get and builds the tree; CI builds and runs the same "
        "preset's program before this test"),
    "apt-source": Entry(
        not_run="needs the release's published address and root; the release-check preset's apt "
        "test adds the release's repository with the same source line and installs from it"),
    "install-deb": Entry(
        not_run="needs a release's Debian package and root; the release-check preset's installed "
        "test installs each package, runs it and removes it again"),
}

DRIFTS = {
    # A fail-open way to write the line: printf runs whatever pwmill did.
    "fail-open": """IFS= read -rs pw
printf 'bob:%s\\n' "$(pwmill -cost 12 -- "$pw")" >> .htpasswd
unset pw
""",
    # The recipe that appends: a changed password leaves the user with two lines.
    "appends": """(
  IFS= read -rsp 'Password: ' pw && echo && [ -n "$pw" ] &&
    hash=$(pwmill -cost 12 -- "$pw") && printf 'bob:%s\\n' "$hash" >> .htpasswd
)
""",
    # A rewrite that leaves the new file with mktemp's mode and the writer's ownership.
    "loses-mode": """(
  f=.htpasswd user=bob
  IFS= read -rsp 'Password: ' pw && echo && [ -n "$pw" ] &&
    hash=$(pwmill -cost 12 -- "$pw") && touch "$f" && tmp=$(mktemp "$f.XXXXXX") || exit
  { grep -v "^$user:" "$f"; [ $? -le 1 ] && printf '%s:%s\\n' "$user" "$hash"; } >"$tmp" &&
    mv "$tmp" "$f" || { rm -f "$tmp"; exit 1; }
)
""",
    # An unguarded way: it hashes an empty line, and its commands run one line at a time, so that
    # typed line by line its last line is read as the password.
    "unguarded": """IFS= read -rsp 'Password: ' pw && echo &&
  hash=$(pwmill -cost 12 -- "$pw") && printf 'bob:%s\\n' "$hash" >> .htpasswd
unset pw hash
""",
}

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


def user_of(line):
    return line.partition(":")[0]


def check_written(entry, case, cost, folder, before, before_stat):
    """What the example left in its file, against what the case expects: the lines of the users it
    writes, one each, for the last password given; the other lines as they were, the mode and the
    owner too."""
    if not entry.file:
        return []
    path = folder / entry.file
    after = path.read_text() if path.exists() else None
    if not case.added:
        return [] if after == before else [f"{entry.file} changed from {before!r} to {after!r}"]
    if after is None:
        return [f"no {entry.file} written"]
    problems = []
    users = {user_of(expected) for expected in case.added}
    lines = after.splitlines(keepends=True)
    kept = [line for line in (before or "").splitlines(keepends=True) if user_of(line) not in users]
    if [line for line in lines if user_of(line) not in users] != kept:
        problems.append(f"{entry.file} did not keep the other users' lines: {after!r}")
    for user in sorted(users):
        password = [expected for expected in case.added if user_of(expected) == user][-1].partition(":")[2]
        own = [line for line in lines if user_of(line) == user]
        if len(own) != 1:
            problems.append(f"{entry.file} holds {len(own)} lines for {user}, not 1: {after!r}")
            continue
        hash_line = own[0].rstrip("\n").partition(":")[2]
        if not own[0].endswith("\n"):
            problems.append(f"{entry.file}: {own[0]!r} is not a whole line")
        elif not re.fullmatch(rf"\$2a\${int(cost):02}\$[./A-Za-z0-9]{{53}}", hash_line):
            problems.append(f"{entry.file} holds {own[0]!r}: not a cost-{cost} hash line")
        elif not verifies(password, hash_line):
            problems.append(f"{entry.file}: {hash_line} does not verify {password!r}")
    if before_stat is not None:
        now = path.stat()
        if (now.st_mode & 0o7777, now.st_uid, now.st_gid) != before_stat:
            problems.append(f"{entry.file} has mode {now.st_mode & 0o7777:o}, owner {now.st_uid}:{now.st_gid}; "
                            f"it had {before_stat[0]:o}, {before_stat[1]}:{before_stat[2]}")
    return problems


def to_bytes(text):
    return text.encode("utf-8", "surrogateescape")


def line_for(program, password, mark):
    """PROGRAM's hash line for the password, at cost 4, with the given version mark."""
    run = subprocess.run([str(program), "-cost", "4", "--", to_bytes(password)], capture_output=True,
                         check=True)
    line = run.stdout.decode().rstrip("\n")
    if not BCRYPT_LINE.fullmatch(line) or not line.startswith("$2a$04$"):
        raise ValueError(f"{program} printed {run.stdout!r}, not a cost-4 hash line")
    return f"${mark}{line[3:]}"


def run_case(program, name, text, entry, case):
    cost = re.search(r"-cost (\d+)", text)
    if case.cost is not None:
        if not cost:
            return [f"has no -cost to make pwmill fail with"]
        text = text[:cost.start(1)] + case.cost + text[cost.end(1):]
    files = dict(entry.files)
    if case.holds is not None:
        files[entry.file] = case.holds
    if case.absent:
        files.pop(entry.file, None)
    text = re.sub(r"\bbob\b", case.user, text)
    if case.hashed is not None:
        line = line_for(program, case.hashed, case.mark)
        if not BCRYPT_LINE.search(text) and not any("LINE" in content for content in files.values()):
            return ["has no bcrypt line to check, in the example or its files"]
        text = BCRYPT_LINE.sub(lambda _: line, text)
        files = {file: content.replace("LINE", line) for file, content in files.items()}
    with tempfile.TemporaryDirectory(prefix=f"pwmill-example-{name}-") as scratch, \
            tempfile.TemporaryDirectory(prefix="pwmill-example-failing-") as failing:
        folder = pathlib.Path(scratch)
        for file, content in files.items():
            (folder / file).write_text(content)
        before_stat = None
        if entry.file in files:
            written = folder / entry.file
            written.chmod(MODE)
            if os.geteuid() == 0:
                os.chown(written, *OWNER)
            stat = written.stat()
            before_stat = (stat.st_mode & 0o7777, stat.st_uid, stat.st_gid)
        path = f"{program.parent}:/usr/bin:/bin"
        if case.failing:
            (pathlib.Path(failing) / case.failing).write_text("#!/bin/sh\nexit 1\n")
            (pathlib.Path(failing) / case.failing).chmod(0o755)
            path = f"{failing}:{path}"
        listed = sorted(item.name for item in folder.iterdir())
        # After the example, its status and every shell variable as it stands: none may hold the
        # password.
        after = "\necho $? > .status-after\ndeclare -p > .variables-after\n"
        if case.typed:
            command, stdin = ["bash"], to_bytes(text + case.stdin + after)
        else:
            command, stdin = ["bash", "-c", text + after], to_bytes(case.stdin)
        environment = {"PATH": path, "LC_ALL": "C.UTF-8", "HOME": scratch}
        run = subprocess.run(command, cwd=folder, input=stdin, capture_output=True, env=environment,
                             timeout=120, start_new_session=True)
        stderr = run.stderr.decode(errors="replace")
        problems = check_written(entry, case, cost.group(1) if cost else "12", folder,
                                 files.get(entry.file), before_stat)
        left = sorted(item.name for item in folder.iterdir()
                      if item.name not in listed + [".status-after", ".variables-after", entry.file])
        if left:
            problems.append(f"left {left} behind")
        if case.stderr and not re.search(case.stderr, stderr):
            problems.append(f"standard error does not match {case.stderr!r}: {stderr!r}")
        if not (folder / ".variables-after").exists():
            return problems + [f"the shell ended (status {run.returncode}) before the example did: {stderr!r}"]
        status = (folder / ".status-after").read_text().strip()
        stdout = run.stdout.decode(errors="replace")
        if entry.prints and case.succeeds is not None:
            if not re.search(entry.prints[case.succeeds], stdout) or status != "0":
                problems.append(f"printed {stdout!r} with status {status}, expected "
                                f"{entry.prints[case.succeeds]!r} with 0; standard error: {stderr!r}")
        elif case.succeeds is not None and (status == "0") != case.succeeds:
            problems.append(f"ended with status {status}, expected " + ("0" if case.succeeds else "another")
                            + f"; standard error: {stderr!r}")
        variables = (folder / ".variables-after").read_text(errors="replace")
        password = case.stdin.rstrip("\n")
        if password and password in variables:
            problems.append("a shell variable still holds the password")
    return problems


def main(arguments):
    drift = None
    if arguments[:1] == ["--drift"]:
        drift, arguments = arguments[1], arguments[2:]
        if drift not in DRIFTS:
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
        writes = any(case.added for case in entry.cases)
        text = DRIFTS[drift] if drift and writes else block.text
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
