#!/usr/bin/env python3
"""Which tests each pass of test.sh runs, from the test presets' filters in CMakePresets.json,
applied by ctest itself to one build tree that has every test (build/default).

  tools/passes.py            print the section "What runs where" of docs/promises.md
  tools/passes.py --check    exit 1, with the difference, when the page's section is not that
  tools/passes.py --write    put it in the page

The section names every test that does not run in every pass, grouped by the passes it runs in,
so that a test left out of a pass is written down where the promises are; test.sh checks it.
"""
import argparse
import difflib
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.path.join(ROOT, "docs", "promises.md")
BEGIN = "<!-- passes: written by tools/passes.py --write; test.sh checks it -->"
END = "<!-- end of passes -->"
TESTSH = os.path.join(ROOT, "test.sh")


def testshpasses():
    """The test presets test.sh runs, in its order: its lines 'run CONFIGURE [TESTPRESET]'."""
    return [m.group(2) or m.group(1) for m in re.finditer(r"^run (\S+)(?: (\S+))?$", open(TESTSH).read(), re.M)]


def filterargs(preset):
    """ctest's arguments for a test preset's filter."""
    args = []
    flt = preset.get("filter", {})
    for side, label, name in (("include", "-L", "-R"), ("exclude", "-LE", "-E")):
        part = flt.get(side, {})
        if "label" in part:
            args += [label, part["label"]]
        if "name" in part:
            args += [name, part["name"]]
    return args


def testnames(tree, args):
    # ctest -N writes its log anew: the last run's log is kept as it was.
    log = os.path.join(tree, "Testing", "Temporary", "LastTest.log")
    kept = open(log, "rb").read() if os.path.exists(log) else None
    out = subprocess.run(["ctest", "--test-dir", tree, "-N"] + args, capture_output=True, text=True, check=True)
    if kept is not None:
        open(log, "wb").write(kept)
    return [m.group(1).split("  #")[0].strip()
            for m in re.finditer(r"^\s*Test +#\d+: (.*)$", out.stdout, re.M)]


def suite(name):
    return name.split(".")[0] if "." in name else name


def section(tree):
    presets = {p["name"]: p for p in json.load(open(os.path.join(ROOT, "CMakePresets.json")))["testPresets"]}
    order = testshpasses()
    everything = testnames(tree, [])
    runs = {p: set(testnames(tree, filterargs(presets[p]))) for p in order}
    configures = {p: presets[p]["configurePreset"] for p in order}
    lines = [BEGIN, "", "| pass | build | `./test.sh` runs | filter of its test preset (CMakePresets.json) |",
             "|---|---|---|---|"]
    for p in order:
        flt = " ".join(filterargs(presets[p])).replace("|", "\\|")
        shown = f"`{flt}`" if flt else "none: every test"
        lines.append(f"| {p} | {configures[p]} | `ctest --preset {p}` | {shown} |")
    lines.append("")
    missing = [t for t in everything if not any(t in runs[p] for p in order)]
    if missing:
        lines.append("Tests that no pass runs (test.sh fails until each runs somewhere):")
        lines += [f"- `{t}`" for t in missing]
        lines.append("")
    groups = {}
    for t in everything:
        where = tuple(p for p in order if t in runs[p])
        if len(where) < len(order):
            groups.setdefault(where, []).append(t)
    if not groups:
        lines.append("Every test runs in every pass.")
    for where in sorted(groups, key=lambda w: [order.index(p) for p in w]):
        names = groups[where]
        # A whole suite in one group is named once.
        shown = []
        for t in names:
            s = suite(t)
            whole = s != t and all(suite(u) != s or u in names for u in everything)
            entry = f"`{s}.*`" if whole else f"`{t}`"
            if entry not in shown:
                shown.append(entry)
        passes = ", ".join(where) if where else "no pass"
        lines.append(f"Only in {passes}: " + ", ".join(shown) + ".")
        lines.append("")
    while lines[-1] == "":
        lines.pop()
    return "\n".join(lines + [END]), missing


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", default=os.path.join(ROOT, "build", "default"))
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--check", action="store_true")
    group.add_argument("--write", action="store_true")
    args = parser.parse_args()

    text, missing = section(args.tree)
    page = open(PAGE).read()
    start, stop = page.find(BEGIN), page.find(END)
    if start < 0 or stop < 0:
        print(f"{PAGE}: no section between '{BEGIN}' and '{END}'", file=sys.stderr)
        return 1
    current = page[start:stop + len(END)]
    if args.write:
        open(PAGE, "w").write(page[:start] + text + page[stop + len(END):])
    elif args.check:
        if current != text:
            sys.stdout.writelines(difflib.unified_diff((current + "\n").splitlines(True), (text + "\n").splitlines(True),
                                                       "docs/promises.md", "the test presets' filters"))
            print("\nThe list of what runs where has drifted: run tools/passes.py --write and commit the page.")
            return 1
    else:
        print(text)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
