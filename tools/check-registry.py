#!/usr/bin/env python3
"""Holds README.md's Targets table and CMakePresets.json to the list of targets, cmake/targets.txt.

Usage: check-registry.py [--drift readme|presets]

README.md: the Targets table has one row per target, named as the target's OS/ARCH, and no
other row; the presets a row names ("preset `x`", "presets `x` (g++), `y` and `z`") include the
target's own. Every preset named there or in the Building table exists, and every configure
preset one could pick is named in one of the two.

CMakePresets.json: each target has its configure preset, with the toolchain file the list names
(none for `-`) and its tests built exactly when they run under ctest; a build preset; a test
preset when its tests run under ctest, none otherwise. A configure preset with a toolchain file
is some target's.

Prints each disagreement and exits 1 if there is any.

--drift reads README.md with the first target's row renamed, or the presets without their
toolchain files: the check must then fail, which shows that it notices either drifting.
"""
import json
import pathlib
import re
import sys

TOP = pathlib.Path(__file__).resolve().parents[1]
TARGETS = TOP / "cmake" / "targets.txt"
README = TOP / "README.md"
PRESETS = TOP / "CMakePresets.json"

# After "preset" or "presets": backquoted names, each perhaps with a remark in parentheses,
# separated by commas and "and".
NAME = r"`[^`]+`(?:\s*\([^)]*\))?"
PRESET_LIST = re.compile(rf"\bpresets?\s+({NAME}(?:(?:,\s*(?:and\s+)?|\s+and\s+){NAME})*)")


def read_targets():
    """name -> {platform, preset, toolchain, ctest}, in the file's order."""
    targets = {}
    for number, line in enumerate(TARGETS.read_text().splitlines(), 1):
        words = line.split()
        if not words or words[0] != "target":
            continue
        if len(words) != 10:
            sys.exit(f"{TARGETS}:{number}: a target record has 9 fields")
        name, platform, preset, toolchain, _, _, _, _, ctest = words[1:]
        targets[name] = {
            "platform": platform,
            "preset": preset,
            "toolchain": None if toolchain == "-" else toolchain,
            "ctest": ctest == "yes",
        }
    return targets


def section_table(text, heading):
    """The first table under a "## " heading, as rows of cells, the header row first."""
    lines = text.splitlines()
    rows = []
    for line in lines[lines.index(heading) + 1 :]:
        if line.startswith("## "):
            break
        if line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
        elif rows:
            break
    return [rows[0]] + [row for row in rows[1:] if not re.fullmatch(r"[-:| ]*", "".join(row))]


def named_presets(cell):
    names = []
    for match in PRESET_LIST.finditer(cell):
        names += re.findall(r"`([^`]+)`", re.sub(r"\([^)]*\)", "", match.group(1)))
    return names


def inherited(presets, name, pick):
    """The first value pick() finds in the preset or, in order, in the presets it inherits."""
    preset = presets[name]
    value = pick(preset)
    if value is not None:
        return value
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        value = inherited(presets, parent, pick)
        if value is not None:
            return value
    return None


def cache_variable(presets, name, variable):
    def pick(preset):
        value = preset.get("cacheVariables", {}).get(variable)
        return value.get("value") if isinstance(value, dict) else value

    return inherited(presets, name, pick)


def check_readme(targets, readme, configure, problems):
    table = section_table(readme, "## Targets")
    built_with = table[0].index("built with")
    rows = {}
    for row in table[1:]:
        rows.setdefault(row[0], []).append(row)
    platforms = {target["platform"]: name for name, target in targets.items()}
    for platform, name in platforms.items():
        found = rows.get(platform, [])
        if len(found) != 1:
            problems.append(f"{platform}: {len(found)} rows in README.md's Targets table, not one")
            continue
        named = named_presets(found[0][built_with])
        if targets[name]["preset"] not in named:
            preset = targets[name]["preset"]
            problems.append(f"{platform}: its row names the presets {named}, not {preset}")
    for platform in rows:
        if platform not in platforms:
            problems.append(f"README.md's Targets table: a row for {platform}, which is no target")

    documented = set()
    for row in table[1:]:
        documented.update(named_presets(row[built_with]))
    for row in section_table(readme, "## Building")[1:]:
        documented.update(re.findall(r"`([^`]+)`", row[0]))
    for name in sorted(documented - set(configure)):
        problems.append(f"README.md names the preset {name}, which CMakePresets.json does not have")
    for name in configure:
        if not configure[name].get("hidden") and name not in documented:
            problems.append(f"preset {name}: named in neither of README.md's preset tables")


def check_presets(targets, presets, problems):
    configure = {preset["name"]: preset for preset in presets.get("configurePresets", [])}
    build = {preset["name"]: preset for preset in presets.get("buildPresets", [])}
    test = {preset["name"]: preset for preset in presets.get("testPresets", [])}

    def for_configure(group, name):
        """The visible presets of the group that use the configure preset."""
        return [
            other
            for other, preset in group.items()
            if not preset.get("hidden")
            and inherited(group, other, lambda p: p.get("configurePreset")) == name
        ]

    ours = set()
    for name, target in targets.items():
        preset = target["preset"]
        ours.add(preset)
        if preset not in configure or configure[preset].get("hidden"):
            problems.append(f"{name}: no configure preset {preset}")
            continue
        toolchain = inherited(configure, preset, lambda p: p.get("toolchainFile"))
        wanted = target["toolchain"] and "${sourceDir}/cmake/toolchains/" + target["toolchain"]
        if toolchain != wanted:
            problems.append(
                f"preset {preset}: toolchain file {toolchain or 'none'}, "
                f"cmake/targets.txt says {wanted or 'none'}"
            )
        tests = (cache_variable(configure, preset, "PWMILL_BUILD_TESTS") or "ON").upper() == "ON"
        if tests != target["ctest"]:
            problems.append(
                f"preset {preset}: tests {'on' if tests else 'off'}, "
                f"cmake/targets.txt says CTEST {'yes' if target['ctest'] else 'no'}"
            )
        if not for_configure(build, preset):
            problems.append(f"{name}: no build preset for {preset}")
        if bool(for_configure(test, preset)) != target["ctest"]:
            problems.append(
                f"{name}: {'no' if target['ctest'] else 'a'} test preset for {preset}, "
                f"cmake/targets.txt says CTEST {'yes' if target['ctest'] else 'no'}"
            )
    for name, preset in configure.items():
        if preset.get("hidden") or name in ours:
            continue
        if inherited(configure, name, lambda p: p.get("toolchainFile")):
            problems.append(f"preset {name}: a toolchain file, but no target of cmake/targets.txt")
    return configure


def main(arguments):
    drift = None
    if len(arguments) == 2 and arguments[0] == "--drift" and arguments[1] in ("readme", "presets"):
        drift = arguments[1]
    elif arguments:
        sys.exit(__doc__)

    targets = read_targets()
    readme = README.read_text()
    presets = json.loads(PRESETS.read_text())
    if drift == "readme":
        first = next(iter(targets.values()))["platform"]
        readme = re.sub(rf"^\| *{re.escape(first)} *\|", "| drifted |", readme, count=1, flags=re.M)
    elif drift == "presets":
        for preset in presets.get("configurePresets", []):
            preset.pop("toolchainFile", None)

    problems = []
    configure = check_presets(targets, presets, problems)
    check_readme(targets, readme, configure, problems)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(targets)} targets: README.md and CMakePresets.json agree with cmake/targets.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
