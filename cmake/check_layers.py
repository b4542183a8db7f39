#!/usr/bin/env python3
"""Fails when a package under src/ includes from a package it does not declare.

The table has one line per package, in declaration order: "<name>: <dep> <dep> ...".
Every file below src/<name>/ may include "<name>/..." and "<dep>/..." of its declared
dependencies; an include of another package, or of a folder of src/ that is not a
declared package, is an error (file:line and the rule), and the exit status is 1.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([A-Za-z0-9_]+)/')
SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".hh")


def read_table(path):
    packages = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            name, _, deps = line.partition(":")
            packages[name.strip()] = deps.split()
    return packages


def check(table, src):
    """Returns the list of violations, each one line of text."""
    problems = []
    folders = {e for e in os.listdir(src) if os.path.isdir(os.path.join(src, e))}
    for folder in sorted(folders - table.keys()):
        problems.append(f"src/{folder}/: not a declared package (add a tavik_package declaration)")
    for name, deps in table.items():
        allowed = {name, *deps}
        top = os.path.join(src, name)
        for dirpath, _, files in sorted(os.walk(top)):
            for file in sorted(files):
                if not file.endswith(SUFFIXES):
                    continue
                path = os.path.join(dirpath, file)
                rel = os.path.relpath(path, os.path.dirname(src))
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        used = m.group(1)
                        if used not in folders or used in allowed:
                            continue
                        declared = " ".join(deps) or "nothing"
                        problems.append(
                            f"{rel}:{number}: package {name} includes {used}/, "
                            f"which it does not depend on (it depends on: {declared})"
                        )
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--table", required=True)
    parser.add_argument("--src", required=True)
    args = parser.parse_args()
    problems = check(read_table(args.table), args.src)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"layer check failed: {len(problems)} include(s) against the declared dependencies", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
