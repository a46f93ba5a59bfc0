#!/usr/bin/env python3
"""The layers of core/ and app/ point one way (docs/ARCHITECTURE.md, "Layers").

Reads the quoted includes of every file under core/ and app/ and fails, with
the including file, its line and the included file, on:
- an include of app/ or of a GUI header from core/;
- an include of the rest of core from the API client other than the leaf
  readers it is allowed;
- an include that runs up a rank (core's ranks are the table below; app's
  are toolkit, runtime, views, window, entry);
- a core folder or a top-level app file that the tables do not place;
- a circle of folders that include each other (a file at the top of core/
  or app/ counts as a folder of its own), with one include per arrow.

Usage: layers.py [SOURCE_DIR]
"""
import os
import re
import sys

# core's folders from the bottom up. A folder may include its own rank and
# the ranks below; a file at the top of core/ is a leaf. A new folder gets a
# row here: the rank of the highest folder it includes, or one more.
CORE_RANKS = [
    ("leaves", ["net", "terminal", "history_types", "redact"]),
    ("api client", ["api_client"]),
    ("web client", ["web"]),
    ("settings", ["settings"]),
    ("resources", ["resources"]),
    ("cluster", ["cluster"]),
    ("services", ["exec", "workloads", "metrics_server", "usage", "history_store",
                  "mcp_server", "updates", "telemetry"]),
    ("readers", ["diag", "graph", "logs", "object_yaml", "about_feed"]),
    ("history", ["history_bridge", "collector", "collector_install"]),
    ("tools", ["mcp"]),
    ("sizing", ["sizing"]),
    ("assistant", ["ai"]),
]
# What the API client takes from the rest of core: the leaf readers only.
API_CLIENT_MAY_USE = {"core/bounded_text.hpp", "core/bounded_json.hpp", "core/time_stamps.hpp"}

# app's ranks: a folder not named is a view folder; a file at the top of
# app/ must be named.
APP_RANK_NAMES = {1: "toolkit", 2: "runtime", 3: "views", 4: "window", 5: "entry"}
APP_FOLDERS = {"ui": 1, "shell": 2, "window": 4}
APP_TOP_FILES = {"i18n": 1, "theme_mode": 1, "entry": 5, "main": 5}

GUI = re.compile(r'^\s*#\s*include\s*[<"](imgui[^>"]*|backends/imgui[^>"]*|GLFW/[^>"]*|GL/[^>"]*|'
                 r'ft2build\.h|freetype[^>"]*|librsvg[^>"]*|md4c[^>"]*\.h)[>"]')
INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:core|app)/[^"]+)"')
SOURCE_ENDINGS = (".hpp", ".cpp", ".h")


def node(path):
    """The folder a file counts in: core/diag, or core/text for core/text.cpp."""
    parts = path.split("/")
    if len(parts) == 2:
        return os.path.splitext(path)[0]
    return parts[0] + "/" + parts[1]


def read_includes(root):
    """(file, line, included path) for every quoted include of core/ or app/, and
    the GUI includes of core/."""
    includes, gui = [], []
    for top in ("core", "app"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m:
                            includes.append((path, number, m.group(1)))
                        elif top == "core" and GUI.match(line):
                            gui.append((path, number, line.strip()))
    return includes, gui


def core_rank(folder):
    """(rank, name) of a core node, or None when the table does not place it."""
    name = folder.split("/", 1)[1]
    if not os.path.isdir(os.path.join(ROOT, folder)):
        return 0, CORE_RANKS[0][0]  # a file at the top of core/
    for rank, (label, folders) in enumerate(CORE_RANKS):
        if name in folders:
            return rank, label
    return None


def app_rank(folder):
    name = folder.split("/", 1)[1]
    if not os.path.isdir(os.path.join(ROOT, folder)):
        return APP_TOP_FILES.get(name)
    return APP_FOLDERS.get(name, 3)


def cycles(edges):
    """The circles of the folder graph: one list of folders per strongly
    connected group of two or more, as a path that returns to its start."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(set(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    circles = []
    for group in groups:
        # The shortest way back to the group's first folder (breadth first).
        start = min(group)
        paths = {start: [start]}
        queue = [start]
        circle = None
        while queue and circle is None:
            v = queue.pop(0)
            for w in sorted(graph[v] & group):
                if w == start:
                    circle = paths[v] + [start]
                    break
                if w not in paths:
                    paths[w] = paths[v] + [w]
                    queue.append(w)
        circles.append(circle)
    return circles


def check(root):
    global ROOT
    ROOT = root
    includes, gui = read_includes(root)
    problems = []
    for path, number, line in gui:
        problems.append(f"{path}:{number}: core draws nothing, but it includes a GUI header ({line})")

    unknown = set()

    def placed(folder, rank, what, table):
        """False (and the problem said once) when the tables do not place `folder`."""
        if rank is None and folder not in unknown:
            unknown.add(folder)
            problems.append(f"unknown {what} {folder}: give it a rank in "
                            f"tests/scripts/layers.py ({table})")
        return rank is not None

    edges = {}
    for path, number, target in includes:
        a, b = node(path), node(target)
        where = f"{path}:{number}"
        if a.startswith("core/") and b.startswith("app/"):
            problems.append(f"{where}: core includes the program's window side ({target})")
            continue
        if a == b:
            continue
        edges.setdefault((a, b), (path, number, target))
        if a == "core/api_client" and b.startswith("core/") and target not in API_CLIENT_MAY_USE:
            problems.append(f"{where}: the API client reaches up into core ({target}); it may use "
                            + ", ".join(sorted(API_CLIENT_MAY_USE)))
        if a.startswith("core/") and b.startswith("core/"):
            ra, rb = core_rank(a), core_rank(b)
            known = [placed(f, r, "core folder", "CORE_RANKS") for f, r in ((a, ra), (b, rb))]
            if all(known) and rb[0] > ra[0]:
                problems.append(f"{where}: {path} ({ra[1]}) includes {target} ({rb[1]}), "
                                "a higher layer")
        elif a.startswith("app/") and b.startswith("app/"):
            ra, rb = app_rank(a), app_rank(b)
            known = [placed(f, r, "app file", "APP_TOP_FILES") for f, r in ((a, ra), (b, rb))]
            if all(known) and rb > ra:
                problems.append(f"{where}: {path} (the {APP_RANK_NAMES[ra]}) includes {target} "
                                f"(the {APP_RANK_NAMES[rb]}), a higher layer")

    # Every core folder is placed, whether or not it includes anything yet.
    for folder in sorted(os.listdir(os.path.join(root, "core"))):
        full = "core/" + folder
        if os.path.isdir(os.path.join(root, full)):
            placed(full, core_rank(full), "core folder", "CORE_RANKS")

    for circle in cycles(edges):
        lines = [f"folders include each other: {' -> '.join(circle)}"]
        for a, b in zip(circle, circle[1:]):
            path, number, target = edges[(a, b)]
            lines.append(f"    {path}:{number} -> {target}")
        problems.append("\n".join(lines))
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print("layers: includes point up or close a circle (see docs/ARCHITECTURE.md, Layers)",
              file=sys.stderr)
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
