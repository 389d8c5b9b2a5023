#!/usr/bin/env python3
"""Times mapfix against the floor (a plain flushed copy renamed over the
file) and against the tools a user would pick instead, each run on a fresh
copy of the same generated file; and against the floor-out, the same copy
of a file the size of mapfix's result, which tells what writing and
flushing the new content alone costs where it grows. Prints median wall
time and peak memory, the ratios, and whether perl and python give the
same bytes as mapfix.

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

# Tools whose output must equal mapfix's byte for byte; the others do a
# near transform (sed and unix2dos know no lone CR and add no last break).
SAME_TRANSFORM = {"perl", "python"}


def tool_commands(args):
    return {
        "mapfix": lambda f: [args.mapfix, "-m", f],
        "floor": lambda f: [args.floor, f],
        # The same plain copy, of a file the size of mapfix's result: what
        # writing and flushing the new content alone costs here.
        "floor-out": lambda f: [args.floor, f],
        "perl": lambda f: ["perl", "-0777", "-pi", "-e", PERL, f],
        "python": lambda f: [sys.executable, str(HERE / "rewrite.py"), f],
        "sed": lambda f: ["sed", "-i", "-e", r"s/\x1b/,/g", "-e", r"s/\r$//", "-e", r"s/$/\r/", f],
        "tr+unix2dos": lambda f: ["sh", "-c", TR_UNIX2DOS, "sh", f],
    }


def file_hash(path):
    digest = hashlib.blake2b()
    with open(path, "rb") as f:
        while chunk := f.read(8 * MiB):
            digest.update(chunk)
    return digest.hexdigest()


def run_once(command, work_dir, timeout):
    """Wall seconds and peak RSS in KiB, or None when it timed out."""
    time_file = work_dir.parent / "time.out"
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


def size_label(size):
    return f"{size / MiB:.0f} MiB" if size >= MiB else f"{size / 1024:.0f} KiB"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mapfix", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--quick", action="store_true", help="sizes / 64, one run: a smoke test")
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every size")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--pause", type=float, default=3.0,
                        help="seconds of rest before each timed run")
    parser.add_argument("--timeout", type=float, default=90.0, help="seconds before a run is killed")
    parser.add_argument("--slow", type=float, default=15.0,
                        help="a tool whose first run takes longer is run once only")
    parser.add_argument("--data", default=str(HERE / "data"))
    parser.add_argument("--inputs", nargs="+", choices=gen_maps.KINDS, default=gen_maps.KINDS,
                        help="which 256 MiB inputs to run (all by default)")
    parser.add_argument("--no-growth", action="store_true",
                        help="skip the 64 MiB and 1 GiB runs")
    args = parser.parse_args()
    if args.quick:
        args.scale, args.runs, args.pause = args.scale / 64, 1, 0.0

    data_dir = Path(args.data)
    data_dir.mkdir(parents=True, exist_ok=True)
    work_dir = data_dir / "work"
    commands = tool_commands(args)

    def input_file(kind, mib):
        size = int(mib * MiB * args.scale)
        path = data_dir / f"{kind}-{size}.map"
        if not path.exists():
            print(f"generating {path.name}", flush=True)
            gen_maps.generate(kind, size, path.with_suffix(".part"))
            path.with_suffix(".part").rename(path)
        return path

    # (input, tools): every tool on the 256 MiB files; mapfix and the floor
    # alone on the other sizes, for the growth with size.
    plan = [(input_file(kind, 256), list(commands)) for kind in args.inputs]
    if not args.no_growth:
        plan += [(input_file("typical-lf", mib), ["mapfix", "floor"]) for mib in (64, 1024)]

    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), "unknown")
    print(f"machine: {os.cpu_count()} cores, {cpu}; runs per figure: {args.runs} (median)")
    print(f"data: {data_dir}\n", flush=True)

    results = {}  # (input name, tool) -> dict
    mismatches = []
    for source, tools in plan:
        walls = {tool: [] for tool in tools}
        rss = {tool: 0 for tool in tools}
        reference = None
        out_size = None
        rewritten = data_dir / (source.stem + ".rewritten")
        for run in range(args.runs):
            for tool in tools:
                if run > 0 and (not walls[tool] or walls[tool][0] > args.slow):
                    continue
                target = fresh_copy(rewritten if tool == "floor-out" else source, work_dir,
                                    args.pause)
                measured = run_once(commands[tool](str(target)), work_dir, args.timeout)
                if measured is None:
                    print(f"  {source.name} {tool}: killed after {args.timeout:.0f} s", flush=True)
                    continue
                walls[tool].append(measured[0])
                rss[tool] = max(rss[tool], measured[1])
                if run == 0 and tool not in ("floor", "floor-out"):
                    digest = file_hash(target)
                    if tool == "mapfix":
                        reference, out_size = digest, target.stat().st_size
                        shutil.copyfile(target, rewritten)
                    else:
                        same = digest == reference
                        results[(source.name, tool, "same")] = same
                        if not same and tool in SAME_TRANSFORM:
                            mismatches.append((source.name, tool))
        shutil.rmtree(work_dir, ignore_errors=True)
        rewritten.unlink(missing_ok=True)
        for tool in tools:
            results[(source.name, tool)] = {
                "median": statistics.median(walls[tool]) if walls[tool] else None,
                "runs": len(walls[tool]),
                "rss": rss[tool],
                "in": source.stat().st_size,
                "out": out_size,
            }
        print(f"done: {source.name}", flush=True)

    print()
    print("| input | size | tool | median s | runs | peak RSS MiB | vs mapfix | same bytes |")
    print("|---|---:|---|---:|---:|---:|---:|---|")
    for source, tools in plan:
        base = results[(source.name, "mapfix")]["median"]
        for tool in tools:
            r = results[(source.name, tool)]
            median = f"{r['median']:.3f}" if r["median"] is not None else f"> {args.timeout:.0f}"
            ratio = (f"{r['median'] / base:.2f}x" if r["median"] is not None and base
                     else "-")
            same = results.get((source.name, tool, "same"))
            same_text = "" if same is None else ("yes" if same else "no")
            kind = source.name.rsplit("-", 1)[0]
            print(f"| {kind} | {size_label(r['in'])} | {tool} | {median} | {r['runs']} "
                  f"| {r['rss'] / 1024:.1f} | {ratio} | {same_text} |")

    print("\nmapfix against its targets")
    print("| input | size | mapfix / floor (<= 2.0) | mapfix / floor-out | fastest other "
          "| it / mapfix (>= 8) | peak RSS / bound (<= 1) |")
    print("|---|---:|---:|---:|---|---:|---:|")
    for source, tools in plan:
        m = results[(source.name, "mapfix")]
        floor = results[(source.name, "floor")]["median"]
        others = [(results[(source.name, t)]["median"], t) for t in tools
                  if t not in ("mapfix", "floor", "floor-out")]
        floor_out = results.get((source.name, "floor-out"), {}).get("median")
        out_ratio = f"{m['median'] / floor_out:.2f}" if floor_out else "-"
        timed = [o for o in others if o[0] is not None]
        if timed:
            fastest_time, fastest = min(timed)
            fastest_text, speedup = fastest, f"{fastest_time / m['median']:.1f}x"
        else:
            fastest_text, speedup = ("-", "-") if not others else ("all killed", "-")
        bound = 2.2 * m["out"] + 16 * MiB
        kind = source.name.rsplit("-", 1)[0]
        print(f"| {kind} | {size_label(m['in'])} | {m['median'] / floor:.2f} | {out_ratio} "
              f"| {fastest_text} | {speedup} | {m['rss'] * 1024 / bound:.2f} |")

    print("\ngrowth with size (typical-lf)")
    print("| size | mapfix s | s per GiB | floor s | peak RSS MiB | peak RSS / rewritten size |")
    print("|---:|---:|---:|---:|---:|---:|")
    growth = sorted((s for s, _ in plan if s.name.startswith("typical-lf-")),
                    key=lambda p: p.stat().st_size)
    for source in growth:
        m = results[(source.name, "mapfix")]
        f = results[(source.name, "floor")]
        print(f"| {size_label(m['in'])} | {m['median']:.3f} | {m['median'] / (m['in'] / (1 << 30)):.3f} "
              f"| {f['median']:.3f} | {m['rss'] / 1024:.1f} | {m['rss'] * 1024 / m['out']:.2f} |")

    if mismatches:
        print("\nOUTPUT DIFFERS FROM MAPFIX:", ", ".join(f"{t} on {n}" for n, t in mismatches))
        return 1
    print("\ncross-check: perl and python wrote the same bytes as mapfix on every input")
    return 0


if __name__ == "__main__":
    sys.exit(main())
