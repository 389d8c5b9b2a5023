#!/usr/bin/env python3
"""Times mapfix against the floor and against the tools a user would pick
instead, each run on a fresh copy of the same generated file.

The floor is a plain copy of a file the size of mapfix's result, flushed
and renamed over it: writing the result durably is what no safe rewrite can
avoid. It is timed two ways, flushed once at the end and written behind as
it goes, and a row's floor is the faster of the two there. Every input, at
every size (64 MiB to 1 GiB by default), is timed on two media in one run:
- on the disk (where the data directory lives): mapfix and the floor;
- on tmpfs, where flushing costs nothing, at the sizes memory allows:
  mapfix, the floor there, and perl, python, sed and tr with unix2dos,
  none of which flushes (the others up to --others-up-to only).
mapfix and the floor run a second time on every row held to two
processors, not CPU 0, which takes the device interrupts on many machines.
The input already in form runs on the disk only. Prints median wall times
and their spread, mapfix's peak memory, the ratios against their targets,
and whether perl and python wrote the same bytes as mapfix.

--tree times trees of small files instead (tree.py).

Run through run.sh, which installs what is missing and builds the helpers.
Nothing here asserts a time: the figures are for people to read.
"""
import argparse
import hashlib
import shutil
import sys
import time
from pathlib import Path

# The modules beside this one leave no compiled copies in the checkout.
sys.dont_write_bytecode = True

import common  # noqa: E402
import gen_maps  # noqa: E402
from common import (FLOOR_TARGET, FLOORS, IN_FORM_TARGET, MiB, RSS_TARGET_MIB, TWO, TWO_CPUS,
                    TWO_TEXT, Tmpfs, floor_of, load_average, ratio_cell, run_once,
                    size_label, spread)  # noqa: E402

HERE = Path(__file__).resolve().parent

# The same transform as mapfix: ESC to comma, each break to CR LF, and CR LF
# after a last line that has none.
PERL = (r's/\x1b/,/g; s/\r\n|\r|\n/\r\n/g; '
        r'$_ .= "\r\n" if length && substr($_, -1) ne "\n"')
TR_UNIX2DOS = 'tr "\\033" , < "$1" | unix2dos -q -f > "$1.tmp" && mv "$1.tmp" "$1"'

OTHERS = ["perl", "python", "sed", "tr+unix2dos"]
# Tools whose output must equal mapfix's byte for byte; the others do a
# near transform (sed and unix2dos know no lone CR and add no last break).
SAME_TRANSFORM = {"perl", "python"}


def tool_commands(args):
    mapfix = lambda f: [args.mapfix, "-m", f]
    commands = {
        "mapfix": mapfix,
        "mapfix@2": lambda f: TWO_CPUS + mapfix(f),
        "perl": lambda f: ["perl", "-0777", "-pi", "-e", PERL, f],
        "python": lambda f: [sys.executable, str(HERE / "rewrite.py"), f],
        "sed": lambda f: ["sed", "-i", "-e", r"s/\x1b/,/g", "-e", r"s/\r$//", "-e", r"s/$/\r/", f],
        "tr+unix2dos": lambda f: ["sh", "-c", TR_UNIX2DOS, "sh", f],
    }
    for name, flags in FLOORS.items():
        commands[f"floor {name}"] = lambda f, flags=flags: [args.floor] + flags + [f]
        commands[f"floor {name}@2"] = lambda f, flags=flags: TWO_CPUS + [args.floor] + flags + [f]
    return commands


def available(tool):
    need = {"perl": ["perl"], "sed": ["sed"], "tr+unix2dos": ["sh", "tr", "unix2dos"]}.get(tool, [])
    if tool.endswith("@2"):
        need = ["taskset"]
    if not all(shutil.which(n) for n in need):
        return False
    return TWO is not None or not tool.endswith("@2")


def file_hash(path):
    digest = hashlib.blake2b()
    with open(path, "rb") as f:
        while chunk := f.read(8 * MiB):
            digest.update(chunk)
    return digest.hexdigest()


def fresh_copy(source, work_dir, pause):
    shutil.rmtree(work_dir, ignore_errors=True)
    work_dir.mkdir(parents=True)
    target = work_dir / source.name
    shutil.copyfile(source, target)
    common.rest(pause)
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mapfix", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--quick", action="store_true",
                        help="small files, one run, no rest, no mount, only the tools present")
    parser.add_argument("--tree", action="store_true",
                        help="trees of small files, one process per file (tree.py), not large files")
    parser.add_argument("--sizes", type=int, nargs="+", default=[64, 256, 1024],
                        help="input sizes in MiB (those the disk has no room for are left out)")
    parser.add_argument("--media", nargs="+", choices=["disk", "tmpfs"], default=["disk", "tmpfs"],
                        help="where to time (both by default)")
    parser.add_argument("--others-up-to", type=int, default=256,
                        help="the largest size in MiB the other tools are timed at")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pause", type=float, default=3.0,
                        help="seconds of rest before each timed run")
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds before a run is killed")
    parser.add_argument("--data", default=str(HERE / "data"))
    parser.add_argument("--inputs", nargs="+", choices=gen_maps.KINDS, default=gen_maps.KINDS,
                        help="which inputs to run (all by default)")
    parser.add_argument("--no-others", action="store_true",
                        help="time mapfix and the floor only")
    parser.add_argument("--directories", type=int, nargs="+", default=[100, 1000, 10000, 100000],
                        help="with --tree: the numbers of files in the directories timed")
    args = parser.parse_args()
    args.started = time.monotonic()
    if args.tree:
        import tree
        return tree.main(args)
    if args.quick:
        args.sizes, args.others_up_to, args.runs, args.pause, common.MARK = [1, 4], 4, 1, 0.0, ""

    data_dir = Path(args.data)
    data_dir.mkdir(parents=True, exist_ok=True)
    commands = tool_commands(args)
    others = [] if args.no_others else [t for t in OTHERS if available(t)]
    missing = [t for t in OTHERS if t not in others and not args.no_others]
    if missing and not args.quick:
        raise SystemExit(f"missing tools: {', '.join(missing)} (run.sh installs them)")
    mapfixes = ["mapfix"] + (["mapfix@2"] if available("mapfix@2") else [])

    # The input, its copy, a result that may double and its copy, at once.
    sizes = [m * MiB for m in args.sizes
             if 5 * m * MiB + 256 * MiB < shutil.disk_usage(data_dir).free]

    def input_file(kind, size):
        path = data_dir / f"{kind}-{size}.map"
        if not path.exists():
            print(f"generating {path.name}", flush=True)
            gen_maps.generate(kind, size, path.with_suffix(".part"))
            path.with_suffix(".part").rename(path)
        return path

    sources = [input_file(kind, size) for size in sizes for kind in args.inputs]
    # Memory for tmpfs: the sizes whose run fits in half of what the system
    # can give (free memory and the page cache it may drop).
    available_memory = common.memory_available()
    in_memory = [z for z in sizes if 5 * z + 64 * MiB < available_memory // 2]
    tmpfs = Tmpfs(data_dir, 5 * max(in_memory, default=MiB) + 64 * MiB,
                  may_mount=not args.quick)
    args.tmpfs_sizes = set(in_memory)
    try:
        return measure(args, data_dir, commands, others, mapfixes, sources, tmpfs)
    finally:
        tmpfs.close()


def measure(args, data_dir, commands, others, mapfixes, sources, tmpfs):
    disk_dir = data_dir / "work"
    common.print_machine(args, [("disk", disk_dir), ("tmpfs", tmpfs.path)])
    if args.quick:
        print("quick run: the files are too small for the targets, so no miss is marked")
    print(flush=True)

    results = {}  # (input kind, place, tool) -> dict
    notes = []
    mismatches = []
    floors = [f"floor {name}" for name in FLOORS]
    if "mapfix@2" in mapfixes:
        floors += [f"{floor}@2" for floor in floors]
    for source in sources:
        name, size = source.stem.rsplit("-", 1)
        size = int(size)
        kind = f"{name} {size_label(size)}"
        places = [("disk", disk_dir)]
        on_tmpfs = (tmpfs.path is not None and "tmpfs" in args.media and name != "in-form"
                    and size in args.tmpfs_sizes)
        if on_tmpfs:
            places.append(("tmpfs", tmpfs.path / "work"))
        plan = [("disk", t) for t in mapfixes + floors] if "disk" in args.media else []
        if on_tmpfs:
            with_others = others if size <= args.others_up_to * MiB else []
            plan += [("tmpfs", t) for t in mapfixes + floors + with_others]
        where = dict(places)
        walls = {step: {} for step in plan}  # run -> seconds
        rss = {step: 0 for step in plan}
        digests = {}
        out_size = None
        rewritten = data_dir / (source.stem + ".rewritten")
        for run in range(args.runs):
            for place, tool in plan:
                work_dir = where[place]
                target = fresh_copy(rewritten if tool.startswith("floor") else source,
                                    work_dir, args.pause)
                inode = target.stat().st_ino
                measured = run_once(commands[tool](str(target)), work_dir.parent / "time.out",
                                    args.timeout)
                if measured is None:
                    print(f"  {kind} {place} {tool}: killed after {args.timeout:.0f} s", flush=True)
                    continue
                walls[(place, tool)][run] = measured[0]
                rss[(place, tool)] = max(rss[(place, tool)], measured[1])
                if run == 0 and not tool.startswith("floor"):
                    digests[(place, tool)] = file_hash(target)
                    if tool == "mapfix" and (place == "disk" or "disk" not in args.media):
                        out_size = target.stat().st_size
                        shutil.copyfile(target, rewritten)
                        if target.stat().st_ino == inode:
                            notes.append(f"{kind}: mapfix kept the file's inode on the disk")
            for _, work_dir in places:
                shutil.rmtree(work_dir, ignore_errors=True)
        for step in plan:
            place, tool = step
            results[(kind, place, tool)] = {
                "walls": walls[step],
                "runs": len(walls[step]),
                "rss": rss[step],
                "in": source.stat().st_size,
                "out": out_size,
            }
        # What mapfix wrote, everywhere, against perl's and python's bytes.
        if not digests:
            print(f"done: {source.name} (nothing to time here)", flush=True)
            continue
        reference = digests.get(("disk", "mapfix"), digests.get(("tmpfs", "mapfix")))
        if name == "in-form" and reference != file_hash(source):
            mismatches.append(f"mapfix changed the bytes of {kind}")
        for (place, tool), digest in digests.items():
            same = digest == reference
            results[(kind, place, tool, "same")] = same
            if not same and (tool.startswith("mapfix") or tool in SAME_TRANSFORM):
                mismatches.append(f"{tool} on {place} on {kind}")
        rewritten.unlink(missing_ok=True)
        print(f"done: {source.name}", flush=True)

    kinds = []
    for source in sources:
        name, size = source.stem.rsplit("-", 1)
        kinds.append(f"{name} {size_label(int(size))}")

    def walls_of(kind, place, tool):
        r = results.get((kind, place, tool))
        return {} if r is None else r["walls"]

    def memory(kind, place, tool):
        r = results.get((kind, place, tool))
        if r is None:
            return "-"
        mib = r["rss"] / 1024
        return f"{mib:.1f}" + (common.MARK if mib > RSS_TARGET_MIB else "")

    def floor_cells(kind, place, suffix):
        """The floors' times, the one that won, and its walls."""
        by_floor = {name: walls_of(kind, place, f"floor {name}{suffix}") for name in FLOORS}
        won, floor_walls = floor_of(by_floor)
        cells = [spread(list(w.values())) for w in by_floor.values()] + [won]
        return cells, floor_walls

    floor_columns = [f"floor {name} s" for name in FLOORS] + ["floor won by"]

    def table(place, tool, with_others):
        suffix = tool[len("mapfix"):]
        target_text = f"<= {FLOOR_TARGET}" + (f"; in form <= {IN_FORM_TARGET}" if place == "disk" else "")
        columns = (["input", "mapfix s"] + floor_columns + [f"{o} s" for o in with_others]
                   + [f"mapfix / floor ({target_text})", f"peak RSS MiB (<= {RSS_TARGET_MIB})"])
        if with_others:
            columns += ["fastest other", "it / mapfix"]
        print(f"\non {'the disk' if place == 'disk' else 'tmpfs'}:\n\n| " + " | ".join(columns) + " |")
        print("|---|---:|" + "---:|" * len(FLOORS) + "---|" + "---:|" * (len(with_others) + 2)
              + ("---|---:|" if with_others else ""))
        for kind in kinds:
            if (kind, place, tool) not in results:
                continue
            mine = walls_of(kind, place, tool)
            cells, floor_walls = floor_cells(kind, place, suffix)
            target = IN_FORM_TARGET if kind.startswith("in-form") else FLOOR_TARGET
            row = [kind, spread(list(mine.values()))] + cells
            row += [spread(list(walls_of(kind, place, o).values())) for o in with_others]
            row += [ratio_cell(mine, floor_walls, target), memory(kind, place, tool)]
            if with_others:
                timed = [(common.median(list(walls_of(kind, place, o).values())), o)
                         for o in with_others if walls_of(kind, place, o)]
                fastest, fastest_name = min(timed) if timed else (None, "-")
                m = common.median(list(mine.values()))
                row += [fastest_name, "-" if fastest is None or not m else f"{fastest / m:.1f}x"]
            print("| " + " | ".join(row) + " |")

    for tool, title in (("mapfix", "on all the processors this process may use"),
                        ("mapfix@2", f"held to two processors (taskset -c {TWO_TEXT})")):
        if tool not in mapfixes:
            continue
        print(f"\nmapfix {title}")
        if "disk" in args.media:
            table("disk", tool, [])
        if tmpfs.path is not None and "tmpfs" in args.media:
            table("tmpfs", tool, others)

    print(f"\nload average (1, 5, 15 min) at the end: {load_average()}")
    print(f"the run took {(time.monotonic() - args.started) / 60:.1f} min")
    runs = {r["runs"] for k, r in results.items() if len(k) == 3 and r["runs"]}
    if runs != {args.runs}:
        print(f"\nnot every figure has {args.runs} runs: some were killed after {args.timeout:.0f} s")
    for note in notes:
        print(note)
    if mismatches:
        print("\nOUTPUT DIFFERS FROM MAPFIX: " + ", ".join(mismatches))
        return 1
    checked = [t for t in SAME_TRANSFORM
               if any(k[2] == t and k[1] == "tmpfs" for k in results if len(k) == 3)]
    if checked:
        print(f"\ncross-check: {' and '.join(sorted(checked))} wrote the same bytes as mapfix "
              "on every input, on tmpfs; mapfix wrote the same bytes everywhere")
    return 0


if __name__ == "__main__":
    sys.exit(main())
