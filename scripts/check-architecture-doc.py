#!/usr/bin/env python3
"""Checks that every hop the architecture page names still exists.

A hop is written in backticks as `path/to/file.cpp:Name` (or `path/file.h:Class::Method`). It
resolves when the file exists below the source root and Name, the last component, occurs in it
followed by an opening parenthesis (a definition or declaration, give or take a comment); every
qualifier before it (Class, Class::Inner) must occur in the file as a word too. Each hop that does
not resolve is printed with its line on the page; the exit status is then 1. A page without any
hop fails as well, since that means the hops' form was lost.
"""

import argparse
import pathlib
import re
import sys

HOP = re.compile(
    r"`(?P<file>[A-Za-z0-9_.+/-]+\.(?:cpp|cc|c|h|hpp|inc)):"
    r"(?P<name>~?[A-Za-z_][A-Za-z0-9_]*(?:::~?[A-Za-z_][A-Za-z0-9_]*)*)`"
)


def find_hops(page_text):
    """Yields (line number, file, qualified name) for every hop on the page."""
    for number, line in enumerate(page_text.splitlines(), start=1):
        for m in HOP.finditer(line):
            yield number, m.group("file"), m.group("name")


def problem_of(root, file, name):
    """None when the hop resolves, else what is missing."""
    path = root / file
    if not path.is_file():
        return f"no file {file}"
    text = path.read_text(encoding="utf-8", errors="replace")
    parts = name.split("::")
    last = parts[-1]
    if not re.search(r"(?<![A-Za-z0-9_])" + re.escape(last) + r"\s*\(", text):
        return f"no definition of {last} in {file}"
    for qualifier in parts[:-1]:
        if not re.search(r"\b" + re.escape(qualifier.lstrip("~")) + r"\b", text):
            return f"no {qualifier} in {file}"
    return None


def main(argv):
    default_root = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(
        description="Checks that every `file:Function` hop of the architecture page exists "
        "in the source tree; prints each missing hop and exits 1 if there is one.")
    parser.add_argument("--root", type=pathlib.Path, default=default_root,
                        help="source root the hops' paths start from (default: the checkout "
                        "holding this script)")
    parser.add_argument("--page", type=pathlib.Path, default=None,
                        help="page to check (default: ROOT/docs/ARCHITECTURE.md)")
    args = parser.parse_args(argv)
    root = args.root
    page = args.page if args.page is not None else root / "docs" / "ARCHITECTURE.md"
    if not page.is_file():
        print(f"check-architecture-doc: no page {page} (give --page or --root)", file=sys.stderr)
        return 2
    hops = list(find_hops(page.read_text(encoding="utf-8")))
    if not hops:
        print(f"check-architecture-doc: {page} names no `file:Function` hop", file=sys.stderr)
        return 1
    missing = 0
    for number, file, name in hops:
        problem = problem_of(root, file, name)
        if problem:
            missing += 1
            print(f"{page}:{number}: missing hop `{file}:{name}`: {problem}")
    if missing:
        print(f"check-architecture-doc: {missing} of {len(hops)} hops do not resolve; mend the "
              "page (or the code) so that each names an existing file and function")
        return 1
    print(f"check-architecture-doc: all {len(hops)} hops of {page} resolve")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
