#!/usr/bin/env python3
"""Times mapfix against the floor-out and against the tools a user would
pick instead, each run on a fresh copy of the same generated file.

The floor-out is a plain copy of a file the size of mapfix's result,
flushed and renamed over it: writing the result durably is what no safe
rewrite can avoid. Every input, at every size (64 MiB to 4 GiB by default),
is timed on two media in one run:
- on the disk (where the data directory lives): mapfix and the floor-out;
- on tmpfs, where flushing costs nothing, at the sizes memory allows:
  mapfix, the floor-out there, and perl, python, sed and tr with unix2dos,
  none of which flushes (the others up to --others-up-to only).
mapfix and the floor-out run a second time on every row held to two
processors, not CPU 0, which takes the device interrupts on many machines.
The input already in form runs on the disk only. Prints median wall times,
mapfix's peak memory, the ratios against their targets, and whether perl
and python wrote the same bytes as mapfix.

Run through run.sh, which installs what is missing and builds the helpers.
Nothing here asserts a time: the figures are for people to read.
"""
import argparse
import hashlib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import gen_maps

HERE = Path(__file__).resolve().parent
MiB = 1 << 20

# The same transform as mapfix: ESC to comma, each break to CR LF, and CR LF
# after a last line that has none.
PERL = (r's/\x1b/,/g; s/\r\n|\r|\n/\r\n/g; '
        r'$_ .= "\r\n" if length && substr($_, -1) ne "\n"')
TR_UNIX2DOS = 'tr "\\033" , < "$1" | unix2dos -q -f > "$1.tmp" && mv "$1.tmp" "$1"'

OTHERS = ["perl", "python", "sed", "tr+unix2dos"]
# Tools whose output must equal mapfix's byte for byte; the others do a
# near transform (sed and unix2dos know no lone CR and add no last break).
SAME_TRANSFORM = {"perl", "python"}

# Targets, for marking the figures that miss them.
FLOOR_TARGET, IN_FORM_TARGET, RSS_TARGET_MIB = 1.10, 0.3, 16
MARK = " (!)"  # emptied for a quick run, whose small files the targets are not for


def two_cpus():
    """Two processors this process may use, the highest numbered: CPU 0 (and
    often 1) takes the interrupts. None when there are not two."""
    usable = sorted(os.sched_getaffinity(0))
    others = [c for c in usable if c != 0]
    return others[-2:] if len(others) >= 2 else None


TWO = two_cpus()
TWO_CPUS = ["taskset", "-c", ",".join(map(str, TWO))] if TWO else []


def tool_commands(args):
    mapfix = lambda f: [args.mapfix, "-m", f]
    return {
        "mapfix": mapfix,
        "mapfix@2": lambda f: TWO_CPUS + mapfix(f),
        "floor-out": lambda f: [args.floor, f],
        "floor-out@2": lambda f: TWO_CPUS + [args.floor, f],
        "perl": lambda f: ["perl", "-0777", "-pi", "-e", PERL, f],
        "python": lambda f: [sys.executable, str(HERE / "rewrite.py"), f],
        "sed": lambda f: ["sed", "-i", "-e", r"s/\x1b/,/g", "-e", r"s/\r$//", "-e", r"s/$/\r/", f],
        "tr+unix2dos": lambda f: ["sh", "-c", TR_UNIX2DOS, "sh", f],
    }


def available(tool):
    need = {"perl": ["perl"], "sed": ["sed"], "tr+unix2dos": ["sh", "tr", "unix2dos"],
            "mapfix@2": ["taskset"], "floor-out@2": ["taskset"]}.get(tool, [])
    if not all(shutil.which(n) for n in need):
        return False
    return TWO is not None or not tool.endswith("@2")


def file_hash(path):
    digest = hashlib.blake2b()
    with open(path, "rb") as f:
        while chunk := f.read(8 * MiB):
            digest.update(chunk)
    return digest.hexdigest()


def run_once(command, time_file, timeout):
    """Wall seconds and peak RSS in KiB, or None when it timed out."""
    full = ["/usr/bin/time", "-f", "%M", "-o", str(time_file)] + command
    start = time.perf_counter()
    process = subprocess.Popen(full, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        _, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None
    wall = time.perf_counter() - start
    if process.returncode != 0:
        raise SystemExit(f"{command} failed ({process.returncode}): {stderr.decode(errors='replace')}")
    return wall, int(time_file.read_text().split()[-1])


def fresh_copy(source, work_dir, pause):
    shutil.rmtree(work_dir, ignore_errors=True)
    work_dir.mkdir(parents=True)
    target = work_dir / source.name
    shutil.copyfile(source, target)
    # The copy's own write-back must not land in the timed run.
    os.sync()
    # On a virtual machine that hands freed memory back to its host, memory
    # freed moments ago is cheap to take again and memory idle for a few
    # seconds is not. Without a pause each tool would profit from, or pay
    # for, whatever the tool before it freed; with one, all start alike.
    time.sleep(pause)
    return target


def file_system(path):
    try:
        out = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE", "-T", str(path)],
                             capture_output=True, text=True, check=True).stdout.split()
        return f"{out[0]} on {out[1]}" if len(out) >= 2 else "unknown"
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def is_tmpfs(path):
    return file_system(path).startswith("tmpfs")


class Tmpfs:
    """A private directory on tmpfs: the shared-memory one, or one mounted
    for the run when the script is root and may mount (never in a quick
    run). Removed, and unmounted if mounted here, when the run ends."""

    def __init__(self, data_dir, need, may_mount):
        self.mounted = None
        self.path = None
        shm = Path("/dev/shm")
        if shm.is_dir() and os.access(shm, os.W_OK) and is_tmpfs(shm):
            if shutil.disk_usage(shm).free > need:
                self.path = Path(tempfile.mkdtemp(prefix="mapfix-bench.", dir=shm))
                return
        if may_mount and os.geteuid() == 0 and shutil.which("mount"):
            point = data_dir / "tmpfs"
            point.mkdir(exist_ok=True)
            size = f"size={need // MiB + 64}m"
            if subprocess.run(["mount", "-t", "tmpfs", "-o", size, "tmpfs", str(point)]).returncode == 0:
                self.mounted = point
                self.path = point / "run"
                self.path.mkdir()

    def close(self):
        if self.path is not None:
            shutil.rmtree(self.path, ignore_errors=True)
        if self.mounted is not None:
            subprocess.run(["umount", str(self.mounted)])


def memory_available():
    """MemAvailable from /proc/meminfo, in bytes; 0 when unknown."""
    try:
        for line in open("/proc/meminfo"):
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def size_label(size):
    return f"{size / MiB:.0f} MiB" if size >= MiB else f"{size / 1024:.0f} KiB"


def seconds(value):
    return "-" if value is None else (f"{value:.3f}" if value < 10 else f"{value:.1f}")


def ratio(value, target, at_most=True):
    """The ratio, with a mark when it misses its target."""
    if value is None:
        return "-"
    missed = value > target if at_most else value < target
    return f"{value:.2f}" + (MARK if missed else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mapfix", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--quick", action="store_true",
                        help="sizes of 1 and 4 MiB, one run, no rest, no mount, only the tools present")
    parser.add_argument("--sizes", type=int, nargs="+", default=[64, 256, 1024, 4096],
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
                        help="time mapfix and the floor-out only")
    args = parser.parse_args()
    if args.quick:
        global MARK
        args.sizes, args.others_up_to, args.runs, args.pause, MARK = [1, 4], 4, 1, 0.0, ""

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
    available_memory = memory_available()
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
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), "unknown")
    print(f"machine: {os.cpu_count()} cores ({len(os.sched_getaffinity(0))} usable), {cpu}")
    print(f"runs per figure: {args.runs} (median), {args.pause:g} s rest before each")
    if args.quick:
        print("quick run: the files are too small for the targets, so no miss is marked")
    print(f"disk: {disk_dir} ({file_system(data_dir)})")
    if tmpfs.path is None:
        print("tmpfs: none usable here; the tmpfs table is left out")
    else:
        print(f"tmpfs: {tmpfs.path} ({file_system(tmpfs.path)})")
    print(flush=True)

    results = {}  # (input kind, place, tool) -> dict
    notes = []
    mismatches = []
    floors = ["floor-out"] + (["floor-out@2"] if "mapfix@2" in mapfixes else [])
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
        walls = {step: [] for step in plan}
        rss = {step: 0 for step in plan}
        digests = {}
        out_size = None
        rewritten = data_dir / (source.stem + ".rewritten")
        for run in range(args.runs):
            for place, tool in plan:
                work_dir = where[place]
                target = fresh_copy(rewritten if tool.startswith("floor-out") else source,
                                    work_dir, args.pause)
                inode = target.stat().st_ino
                measured = run_once(commands[tool](str(target)), work_dir.parent / "time.out",
                                    args.timeout)
                if measured is None:
                    print(f"  {kind} {place} {tool}: killed after {args.timeout:.0f} s", flush=True)
                    continue
                walls[(place, tool)].append(measured[0])
                rss[(place, tool)] = max(rss[(place, tool)], measured[1])
                if run == 0 and not tool.startswith("floor-out"):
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
                "median": statistics.median(walls[step]) if walls[step] else None,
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

    def median(kind, place, tool):
        r = results.get((kind, place, tool))
        return None if r is None else r["median"]

    def over(a, b):
        return None if a is None or not b else a / b

    def memory(kind, place, tool):
        r = results.get((kind, place, tool))
        if r is None:
            return "-"
        mib = r["rss"] / 1024
        return f"{mib:.1f}" + (MARK if mib > RSS_TARGET_MIB else "")

    def disk_table(tool, floor):
        print(f"\non the disk:\n\n| input | mapfix s | floor-out s | mapfix / floor-out "
              f"(<= {FLOOR_TARGET}; in form <= {IN_FORM_TARGET}) | peak RSS MiB (<= {RSS_TARGET_MIB}) |")
        print("|---|---:|---:|---:|---:|")
        for kind in kinds:
            m, f = median(kind, "disk", tool), median(kind, "disk", floor)
            target = IN_FORM_TARGET if kind.startswith("in-form") else FLOOR_TARGET
            print(f"| {kind} | {seconds(m)} | {seconds(f)} | {ratio(over(m, f), target)} "
                  f"| {memory(kind, 'disk', tool)} |")

    def tmpfs_table(tool, floor):
        columns = (["input", "mapfix s", "floor-out s"] + [f"{o} s" for o in others]
                   + [f"mapfix / floor-out (<= {FLOOR_TARGET})", "peak RSS MiB", "fastest other",
                      "it / mapfix"])
        print("\non tmpfs:\n\n| " + " | ".join(columns) + " |")
        print("|---|" + "---:|" * (3 + len(others)) + "---:|---|---:|")
        for kind in kinds:
            if (kind, "tmpfs", tool) not in results:
                continue
            m, f = median(kind, "tmpfs", tool), median(kind, "tmpfs", floor)
            timed = [(median(kind, "tmpfs", o), o) for o in others
                     if median(kind, "tmpfs", o) is not None]
            fastest, name = min(timed) if timed else (None, "-")
            speedup = over(fastest, m)
            speedup_text = "-" if speedup is None else f"{speedup:.1f}x"
            cells = " | ".join(seconds(median(kind, "tmpfs", o)) for o in others)
            print(f"| {kind} | {seconds(m)} | {seconds(f)} | {cells + ' | ' if others else ''}"
                  f"{ratio(over(m, f), FLOOR_TARGET)} | {memory(kind, 'tmpfs', tool)} | {name} "
                  f"| {speedup_text} |")

    two = ",".join(map(str, TWO or []))
    for tool, floor, title in (("mapfix", "floor-out", "on all the processors this process may use"),
                               ("mapfix@2", "floor-out@2", f"held to two processors (taskset -c {two})")):
        if tool not in mapfixes:
            continue
        print(f"\nmapfix {title}")
        if "disk" in args.media:
            disk_table(tool, floor)
        if tmpfs.path is not None and "tmpfs" in args.media:
            tmpfs_table(tool, floor)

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
