#!/usr/bin/env python3
"""Compares the OPTIONS section of the manual page with the program's own option list.

Usage: check-options.py [--drift default|renamed] PAGE PROGRAM

Every option "PROGRAM -h" lists must have an entry in the page whose tag is the line the help
shows ("-cost int"), whose text repeats the help text and states the same "(default ...)", or
none when the help shows none. Every name the page lists must be an option the help shows or a
help name that makes the program print that list and exit 0. The list itself must be, byte for
byte, the one the tests expect (tests/expected/help.txt). Prints each disagreement and exits 1 if
there is any.

--drift reads the page with every stated default changed, or with every option renamed: the
comparison must then fail, which shows that it notices a page that drifted either way.
"""
import pathlib
import re
import subprocess
import sys

EXPECTED_HELP = pathlib.Path(__file__).resolve().parents[2] / "tests" / "expected" / "help.txt"

# Alternating-font macros join their arguments without a space.
ALTERNATING_MACROS = {"BI", "BR", "IB", "IR", "RB", "RI"}
FONT_MACROS = {"B", "I", "SM", "SB"} | ALTERNATING_MACROS
PARAGRAPH_MACROS = {"TP", "PP", "P", "LP", "IP", "SH", "SS"}
ESCAPES = [
    (re.compile(r"\\f(\[[^]]*\]|\(..|.)"), ""),
    (re.compile(r"\\[-]"), "-"),
    (re.compile(r"\\[~ ]"), " "),
    (re.compile(r"\\[&%]"), ""),
    (re.compile(r"\\\(aq"), "'"),
    (re.compile(r"\\\([lr]q"), '"'),
    (re.compile(r"\\e"), "\\\\"),
]


def macro_arguments(text):
    return [quoted if quoted else bare for quoted, bare in re.findall(r'"((?:[^"]|"")*)"|(\S+)', text)]


def shown_text(line):
    """The text a roff line puts on the page, or None for a request that shows no text."""
    if line.startswith((".", "'")):
        name, _, rest = line[1:].strip().partition(" ")
        if name not in FONT_MACROS:
            return None
        line = ("" if name in ALTERNATING_MACROS else " ").join(macro_arguments(rest))
    for pattern, replacement in ESCAPES:
        line = pattern.sub(replacement, line)
    return line


DRIFTS = {
    "default": lambda page: re.sub(r"\(default [^)]*\)", "(default drifted)", page),
    # The line after each tag macro is the tag: its first option name gets another name.
    "renamed": lambda page: re.sub(r"(^\.TP\n[^\n]*?)\\-", r"\1\\-renamed", page, flags=re.M),
}


def page_entries(page_text):
    """(names, kind, text) for each tagged paragraph in OPTIONS whose tag starts with a hyphen."""
    entries = []
    in_options = False
    tag_next = False
    current = None
    for line in page_text.splitlines():
        if line.startswith(".\\\""):
            continue
        macro = line[1:].split(" ", 1)[0] if line.startswith(".") else None
        if macro == "SH":
            in_options = shown_text(".B " + line[4:]).strip() == "OPTIONS"
        if not in_options:
            continue
        if macro in PARAGRAPH_MACROS:
            current = None
            tag_next = macro == "TP"
            continue
        text = shown_text(line)
        if text is None:
            continue
        if tag_next:
            tag_next = False
            if text.startswith("-"):
                names = [part.split()[0] for part in text.split(", ")]
                kind = text.split(", ")[-1].split()[1:]
                current = {"names": names, "kind": " ".join(kind), "text": ""}
                entries.append(current)
        elif current is not None:
            current["text"] += " " + text
    for entry in entries:
        entry["text"] = " ".join(entry["text"].split())
    return entries


def default_in(text):
    match = re.search(r"\(default ([^)]*)\)", text)
    return match.group(1) if match else None


def run(program, argument):
    return subprocess.run([program, argument], capture_output=True, text=True, check=False)


def help_options(help_text):
    """{name: (kind, usage text, default)} from the option list the program prints."""
    options = {}
    lines = help_text.splitlines()
    for index, line in enumerate(lines):
        match = re.fullmatch(r"  (-\S+)(?: (\S+))?", line)
        if not match:
            continue
        usage = lines[index + 1].strip() if index + 1 < len(lines) else ""
        default = default_in(usage)
        usage = re.sub(r"\s*\(default [^)]*\)", "", usage)
        options[match.group(1)] = (match.group(2) or "", usage, default)
    return options


def main():
    arguments = sys.argv[1:]
    drift = None
    if arguments[:1] == ["--drift"]:
        drift, arguments = DRIFTS[arguments[1]], arguments[2:]
    page_path, program = arguments
    page_text = open(page_path, encoding="utf-8").read()
    if drift is not None:
        page_text = drift(page_text)
    help_run = run(program, "-h")
    if help_run.returncode != 0 or not help_run.stderr:
        print(f"{program} -h: status {help_run.returncode}, no option list")
        return 1
    tool = help_options(help_run.stderr)
    entries = page_entries(page_text)
    problems = []
    if help_run.stderr != EXPECTED_HELP.read_text(encoding="utf-8"):
        problems.append(f"{program} -h prints other text than {EXPECTED_HELP}")
    if not tool:
        problems.append(f"no options found in the output of {program} -h")
    documented = set()
    for entry in entries:
        for name in entry["names"]:
            documented.add(name)
            if name in tool:
                kind, usage, default = tool[name]
                if entry["kind"] != kind:
                    problems.append(f"{name}: page shows kind {entry['kind']!r}, help {kind!r}")
                if usage.lower() not in entry["text"].lower():
                    problems.append(f"{name}: page text does not repeat the help text {usage!r}")
                if default_in(entry["text"]) != default:
                    problems.append(
                        f"{name}: page default {default_in(entry['text'])!r}, help {default!r}")
                continue
            answer = run(program, name)
            if answer.returncode != 0 or answer.stderr != help_run.stderr or answer.stdout:
                problems.append(f"{name}: on the page, but neither an option nor a help name")
    for name in tool:
        if name not in documented:
            problems.append(f"{name}: in the help output, missing from the page")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
