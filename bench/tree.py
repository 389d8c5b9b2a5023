"""Trees of small files: what a script pays that runs mapfix once per file.

1,000 map files of about 4 KiB each (the whole typical LF lines that fit
in 4 KiB) are rewritten by one `mapfix -m FILE` process per file through
`xargs`, as scripts do, against the floor run the same way: one
floor_copy process per file, on a copy of mapfix's result. Both run in
directories of 100, 1,000, 10,000 and 100,000 files, on the disk and on
tmpfs, on all processors and held to two. A directory of 100 has all of
its files rewritten; a larger one has 1,000 of them rewritten and the
rest lying beside them untouched, so the time per file there tells what
the size of the directory costs.

Only the plain floor runs here: below 8 MiB the one that writes behind
makes the same calls.

Right before each timed run the same command rewrites a few files of a
directory of its own, untimed: the first processes after a rest start
slowly on a virtual machine, which would weigh on a directory of 100 far
more than on one of 1,000 and make the sizes look cheaper than they are.
"""
import os
import random
import shutil
import time
from pathlib import Path

import common
import gen_maps
from common import (FLOOR_TARGET, MiB, RSS_TARGET_MIB, TWO_CPUS, TWO_TEXT, Tmpfs, load_average,
                    ratio, ratio_cell, run_once, spread)
from rewrite import rewrite

FILE_SIZE = 4096
REWRITTEN = 1000  # the files rewritten in a directory larger than that
WARM_UP = 20  # files rewritten untimed right before each timed run
TREE_TARGET = 1.10  # the time a file in a large directory against one of 100


def pieces():
    """Map files of whole typical LF lines, each at most FILE_SIZE bytes."""
    block = gen_maps.typical_lines(random.Random(20240603), b"\n")
    out, start = [], 0
    while len(out) < REWRITTEN:
        end = block.rfind(b"\n", start, start + FILE_SIZE) + 1
        if end <= start:
            raise SystemExit("tree: a typical line longer than a file")
        out.append(block[start:end])
        start = end
        if len(block) - start < FILE_SIZE:
            start = 0
    return out


def write_file(path, data):
    # A new inode every time, as a fresh copy would be: no run meets the
    # file the run before it left.
    path.unlink(missing_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Directory:
    """One directory of `count` map files, `rewritten` of them timed."""

    def __init__(self, root, count, sources):
        self.path = root / f"dir-{count}"
        self.count = count
        self.rewritten = min(count, REWRITTEN)
        shutil.rmtree(self.path, ignore_errors=True)
        self.path.mkdir(parents=True)
        self.targets = [f"t{i:04d}.map" for i in range(self.rewritten)]
        self.sources = [sources[i % len(sources)] for i in range(self.rewritten)]
        self.results = [rewrite(s) for s in self.sources]
        self.others = [f"o{i:06d}.map" for i in range(count - self.rewritten)]
        for i, name in enumerate(self.others):
            write_file(self.path / name, sources[i % len(sources)])
        self.before = {n: self.stamp(n) for n in self.others}
        self.list = root / f"list-{count}"
        self.list.write_bytes(b"".join(n.encode() + b"\0" for n in self.targets))

    def stamp(self, name):
        s = os.stat(self.path / name)
        return s.st_ino, s.st_size, s.st_mtime_ns

    def refresh(self, contents):
        for name, data in zip(self.targets, contents):
            write_file(self.path / name, data)

    def wrong_results(self):
        return [n for n, want in zip(self.targets, self.results)
                if (self.path / n).read_bytes() != want]

    def disturbed(self):
        """Names the runs left behind or changed beside the rewritten files."""
        expected = set(self.targets) | set(self.others)
        extra = sorted(set(os.listdir(self.path)) - expected)
        changed = [n for n in self.others if self.stamp(n) != self.before[n]]
        return extra, changed

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)
        self.list.unlink(missing_ok=True)


def main(args):
    if args.quick:
        args.directories, args.runs, args.pause, common.MARK = [100, 1000], 1, 0.0, ""
    counts = sorted(set(args.directories))
    data_dir = Path(args.data)
    data_dir.mkdir(parents=True, exist_ok=True)
    need = sum(counts) * 12 * 1024 + 64 * MiB
    tmpfs = Tmpfs(data_dir, need, may_mount=not args.quick) if "tmpfs" in args.media else None
    try:
        return measure(args, data_dir, counts, tmpfs, args.started)
    finally:
        if tmpfs is not None:
            tmpfs.close()


def measure(args, data_dir, counts, tmpfs, started):
    media = []
    if "disk" in args.media:
        media.append(("disk", data_dir / "tree"))
    if tmpfs is not None:
        media.append(("tmpfs", None if tmpfs.path is None else tmpfs.path / "tree"))
    common.print_machine(args, media)
    print(f"trees: directories of {', '.join(f'{c:,}' for c in counts)} files of at most "
          f"{FILE_SIZE} bytes, up to {REWRITTEN:,} of each rewritten, one process a file "
          "through xargs")
    if args.quick:
        print("quick run: too few runs for the targets, so no miss is marked")
    print(flush=True)

    two = bool(TWO_CPUS) and shutil.which("taskset")
    xargs = ["xargs", "-0", "-n", "1", "-a"]
    tools = {"mapfix": lambda lst: xargs + [str(lst), args.mapfix, "-m"],
             "floor": lambda lst: xargs + [str(lst), args.floor]}
    if two:
        tools["mapfix@2"] = lambda lst: TWO_CPUS + tools["mapfix"](lst)
        tools["floor@2"] = lambda lst: TWO_CPUS + tools["floor"](lst)

    results = {}  # (medium, count, tool) -> {"walls": {run: s}, "rss": KiB}
    problems = []
    sources = pieces()
    for medium, root in media:
        if root is None:
            continue
        for count in counts:
            directory = Directory(root, count, sources)
            warm_up = Directory(root / "warm-up", WARM_UP, sources)
            for run in range(args.runs):
                for tool, command in tools.items():
                    is_floor = tool.startswith("floor")
                    for d in (directory, warm_up):
                        d.refresh(d.results if is_floor else d.sources)
                    common.rest(args.pause)
                    if run_once(command(warm_up.list), root / "time.out", args.timeout,
                                cwd=warm_up.path) is None:
                        raise SystemExit(f"tree: the warm-up of {tool} timed out")
                    measured = run_once(command(directory.list), root / "time.out",
                                        args.timeout, cwd=directory.path)
                    cell = results.setdefault((medium, count, tool), {"walls": {}, "rss": 0})
                    if measured is None:
                        print(f"  {medium} {count} {tool}: killed after {args.timeout:.0f} s",
                              flush=True)
                        continue
                    cell["walls"][run] = measured[0]
                    cell["rss"] = max(cell["rss"], measured[1])
                    if run == 0 and not is_floor:
                        wrong = directory.wrong_results()
                        if wrong:
                            problems.append(f"{tool} on {medium} in {count}: wrong bytes in "
                                            f"{len(wrong)} files, {wrong[0]} first")
            extra, changed = directory.disturbed()
            if extra:
                problems.append(f"{medium} {count}: left behind {len(extra)} names, {extra[0]} first")
            if changed:
                problems.append(f"{medium} {count}: {len(changed)} files beside changed")
            directory.remove()
            warm_up.remove()
            print(f"done: {medium}, a directory of {count:,}", flush=True)
        shutil.rmtree(root, ignore_errors=True)

    report(args, media, counts, results, two)
    print(f"\nload average (1, 5, 15 min) at the end: {load_average()}")
    print(f"the tree run took {(time.monotonic() - started) / 60:.1f} min")
    if problems:
        print("\nPROBLEMS: " + "; ".join(problems))
        return 1
    print("\ncheck: mapfix wrote the expected bytes in every file, left no name behind and "
          "touched no file beside")
    return 0


def report(args, media, counts, results, two):
    def walls(medium, count, tool):
        return results.get((medium, count, tool), {"walls": {}})["walls"]

    def per_file(values, count):
        return [v / min(count, REWRITTEN) for v in values]

    def ms(value):
        return f"{value * 1000:.2f}"

    def memory(medium, count, tool):
        cell = results.get((medium, count, tool))
        if cell is None or not cell["rss"]:
            return "-"
        mib = cell["rss"] / 1024
        return f"{mib:.1f}" + (common.MARK if mib > RSS_TARGET_MIB else "")

    timed = [(m, r) for m, r in media if r is not None]
    for suffix, title in (("", "on all the processors this process may use"),
                          ("@2", f"held to two processors (taskset -c {TWO_TEXT})")):
        if suffix and not two:
            continue
        print(f"\nmapfix {title}")
        if REWRITTEN in counts:
            print(f"\n{REWRITTEN:,} files in a directory of {REWRITTEN:,}:\n")
            print(f"| medium | mapfix s | floor s | mapfix / floor (<= {FLOOR_TARGET}) "
                  f"| mapfix ms a file | floor ms a file | peak RSS MiB (<= {RSS_TARGET_MIB}) |")
            print("|---|---:|---:|---:|---:|---:|---:|")
            for medium, _ in timed:
                m = walls(medium, REWRITTEN, "mapfix" + suffix)
                f = walls(medium, REWRITTEN, "floor" + suffix)
                print(f"| {medium} | {spread(list(m.values()))} | {spread(list(f.values()))} "
                      f"| {ratio_cell(m, f, FLOOR_TARGET)} "
                      f"| {spread(per_file(m.values(), REWRITTEN), ms)} "
                      f"| {spread(per_file(f.values(), REWRITTEN), ms)} "
                      f"| {memory(medium, REWRITTEN, 'mapfix' + suffix)} |")
        base = counts[0]
        for medium, _ in timed:
            print(f"\ntime a file by the size of the directory, {medium}:\n")
            print(f"| files in the directory | rewritten | mapfix ms a file "
                  f"| against {base:,} (<= {TREE_TARGET}) | floor ms a file | against {base:,} "
                  f"| mapfix / floor |")
            print("|---:|---:|---:|---:|---:|---:|---:|")
            for count in counts:
                m = walls(medium, count, "mapfix" + suffix)
                f = walls(medium, count, "floor" + suffix)
                mb = walls(medium, base, "mapfix" + suffix)
                fb = walls(medium, base, "floor" + suffix)
                scaled = lambda w, n: {r: v / min(n, REWRITTEN) for r, v in w.items()}
                print(f"| {count:,} | {min(count, REWRITTEN):,} "
                      f"| {spread(per_file(m.values(), count), ms)} "
                      f"| {against(scaled(m, count), scaled(mb, base), count == base)} "
                      f"| {spread(per_file(f.values(), count), ms)} "
                      f"| {against(scaled(f, count), scaled(fb, base), count == base, marked=False)} "
                      f"| {ratio_cell(m, f, FLOOR_TARGET)} |")


def against(walls, base_walls, is_base, marked=True):
    """The median against the directory of the fewest files. Those runs were
    not side by side, so no ratio run by run is shown."""
    if is_base:
        return "1"
    m, b = common.median(list(walls.values())), common.median(list(base_walls.values()))
    if m is None or not b:
        return "-"
    return ratio(m / b, TREE_TARGET) if marked else f"{m / b:.2f}"
