#!/usr/bin/env python3
"""Checks that the layers of the tree point one way.

Every folder belongs to one layer of LAYERS below (longest prefix wins). A file may include a
header, and a target may link a target, only from its own layer or a layer below it. The check
reads what CMake knows (each target's folder, links, include folders and sources, through
CMake's file API, from a configure of its own into a temporary folder) and resolves every
`#include` of every source the way the compiler does: beside the including file first, then
along the target's include folders. Headers outside the tree (system, Qt, GoogleTest) are not
looked at. Test programs, fuzzers and benchmarks may reach across layers and are left out.

    scripts/check-layers.py                 # configures the dev preset in a temporary folder
    scripts/check-layers.py --build DIR     # reads a build folder configured with the query

Exit 0 when the tree is clean, 1 with one line per upward include or link, 2 on usage errors.
"""
import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

# Bottom to top. Folders of one layer may use each other; a layer uses only layers before it.
LAYERS = [
    ("platform", ["platform"]),
    ("component kit", ["components"]),
    ("printer link, API and emulator", ["printer"]),
    ("engine kernel", ["imaging/engine/qorotool", "imaging/engine/qorofile", "imaging/engine/kernel",
                       "imaging/engine/qoroprofile", "imaging/engine/qoroconv",
                       "imaging/engine/devicedb", "imaging/engine/tools"]),
    ("set-up records", ["imaging/engine/setuprecords"]),
    ("analysis", ["imaging/engine/analysis"]),
    ("set-up controllers", ["imaging/engine/qorosetup"]),
    ("engine library and its Tagforge build", ["imaging/engine/qoroservice",
                                              "imaging/engine/qoroexport", "imaging/engine/tagforge",
                                              "imaging/engine"]),
    ("red-eye removal", ["redeye"]),
    ("front ends", ["imaging/frontends", "imaging/setup"]),
    ("CUPS filter and backend", ["filter", "printerdriver"]),
    ("print manager and programs", ["station"]),
    ("tools and end-to-end tests", ["redeye/tools", "tests", "bench", "scripts"]),
]

TEST_TARGET = re.compile(r"(_tests?|_fuzzer|_bench|[Tt]est[Ss]upport|TestCanvas)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.M)


def layer_of(rel):
    """(index, name, prefix) of the layer that holds a path relative to the tree, or None."""
    best = None
    for index, (name, prefixes) in enumerate(LAYERS):
        for prefix in prefixes:
            if rel == prefix or rel.startswith(prefix + "/"):
                if best is None or len(prefix) > len(best[2]):
                    best = (index, name, prefix)
    return best


def configure(source, build):
    query = os.path.join(build, ".cmake", "api", "v1", "query")
    os.makedirs(query, exist_ok=True)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    subprocess.run(["cmake", "--preset", "dev", "-B", build], cwd=source, check=True,
                   stdout=subprocess.DEVNULL)


def load_targets(build):
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = glob.glob(os.path.join(reply, "codemodel-v2-*.json"))
    if not index:
        sys.exit(f"check-layers: {build} has no CMake file-API reply; run without --build, or "
                 f"configure it after creating {build}/.cmake/api/v1/query/codemodel-v2")
    model = json.load(open(index[0]))
    targets = {}
    for entry in model["configurations"][0]["targets"]:
        target = json.load(open(os.path.join(reply, entry["jsonFile"])))
        targets[target["id"]] = target
    return model["paths"]["source"], targets


def check(source, targets, plants, plant_links):
    by_name = {t["name"]: t for t in targets.values()}
    problems = set()

    def relative(path):
        path = os.path.normpath(path)
        if path.startswith(source + os.sep) and not path[len(source) + 1:].startswith("build"):
            return path[len(source) + 1:]
        return None

    for target in targets.values():
        if TEST_TARGET.search(target["name"]):
            continue
        home = layer_of(target["paths"]["source"])
        if home is None:
            continue
        links = [targets[d["id"]] for d in target.get("dependencies", [])]
        links += [by_name[n] for n in plant_links.get(target["name"], [])]
        for dep in links:
            there = layer_of(dep["paths"]["source"])
            if there and there[0] > home[0]:
                problems.add(f"{target['paths']['source']}: target {target['name']} ({home[1]}) "
                             f"links {dep['name']} ({there[1]}, {dep['paths']['source']})")
        sources = target.get("sources", [])
        for group in target.get("compileGroups", []):
            folders = [i["path"] for i in group.get("includes", [])]
            files = [os.path.join(source, sources[i]["path"]) for i in group["sourceIndexes"]
                     if not sources[i].get("isGenerated")]
            planted = [os.path.abspath(f) for f in plants.get(target["name"], [])]
            for problem in walk_includes(files + planted, folders, relative, home, planted):
                problems.add(problem)
    return sorted(problems)


def walk_includes(files, folders, relative, home, planted):
    """Upward includes among files and the tree's headers they reach; a planted file stands in
    the layer of the target it was planted in."""
    seen = set()
    todo = list(files)
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        try:
            text = open(path, errors="replace").read()
        except OSError:
            continue
        rel = relative(path) or path
        here = home if path in planted else layer_of(rel)
        for match in INCLUDE.finditer(text):
            name = match.group(1)
            for folder in [os.path.dirname(path)] + folders:
                candidate = os.path.normpath(os.path.join(folder, name))
                if not os.path.isfile(candidate):
                    continue
                header = relative(candidate)
                if header is not None:
                    there = layer_of(header)
                    if here and there and there[0] > here[0]:
                        yield (f"{rel}: includes {header} ({there[1]}) from {here[1]}")
                    todo.append(candidate)
                break


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", help="a build folder configured with the file-API query")
    parser.add_argument("--plant", action="append", default=[], metavar="TARGET=FILE",
                        help="check FILE as if it were a source of TARGET (the check's own test)")
    parser.add_argument("--plant-link", action="append", default=[], metavar="TARGET=OTHER",
                        help="check as if TARGET linked OTHER (the check's own test)")
    args = parser.parse_args()
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

    def pairs(items):
        out = {}
        for item in items:
            if "=" not in item:
                parser.error(f"'{item}' is not TARGET=VALUE")
            key, value = item.split("=", 1)
            out.setdefault(key, []).append(value)
        return out

    plants, plant_links = pairs(args.plant), pairs(args.plant_link)
    if args.build:
        root, targets = load_targets(os.path.abspath(args.build))
    else:
        with tempfile.TemporaryDirectory(prefix="qel-layers-") as build:
            configure(source, build)
            root, targets = load_targets(build)
    for name in list(plants) + list(plant_links):
        if not any(t["name"] == name for t in targets.values()):
            parser.error(f"no target named {name}")
    problems = check(root, targets, plants, plant_links)
    for line in problems:
        print(line)
    if problems:
        print(f"check-layers: {len(problems)} upward include(s) or link(s); a folder uses only "
              "its own layer and those below (scripts/check-layers.py LAYERS)", file=sys.stderr)
        return 1
    print("check-layers: every include and link points down or sideways")
    return 0


if __name__ == "__main__":
    sys.exit(main())
