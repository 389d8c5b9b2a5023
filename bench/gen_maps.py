#!/usr/bin/env python3
"""Generates the benchmark's map files, the same bytes on every run.

usage: gen_maps.py KIND SIZE_BYTES PATH   (KIND: see KINDS)
"""
import random
import sys

NAMES = ["harbour", "mill", "north gate", "well", "old bridge", "tower", "ford", "market",
         "chapel", "quarry", "crossroads", "inn", "ferry", "watch post", "orchard"]
KINDS_OF_PLACE = ["town", "village", "farm", "ruin", "camp", "road", "river", "forest"]

BLOCK = 4 << 20  # the pattern that typical files repeat


def typical_lines(rng, line_break, separator="\x1b"):
    """About BLOCK bytes of map records: fields separated by ESC."""
    lines = []
    size = 0
    while size < BLOCK:
        fields = [
            str(rng.randrange(1, 10_000_000)),
            f"{rng.choice(NAMES)} {rng.randrange(1, 1000)}",
            f"{rng.uniform(-180, 180):.6f}",
            f"{rng.uniform(-90, 90):.6f}",
            rng.choice(KINDS_OF_PLACE),
            str(rng.randrange(0, 5000)),
        ]
        if rng.random() < 0.3:
            fields.append("note " + "x" * rng.randrange(0, 60))
        line = separator.join(fields).encode() + line_break
        lines.append(line)
        size += len(line)
    return b"".join(lines)


def write_repeated(out, block, size, cut_at):
    """Writes block again and again up to size bytes, the last copy cut
    after its last cut_at byte that still fits."""
    remaining = size
    while remaining >= len(block):
        out.write(block)
        remaining -= len(block)
    if remaining:
        end = block.rfind(cut_at, 0, remaining) + 1 if cut_at else remaining
        out.write(block[:end])


def generate(kind, size, path):
    rng = random.Random(20240603)
    with open(path, "wb") as out:
        if kind == "typical-lf":
            write_repeated(out, typical_lines(rng, b"\n"), size, b"\n")
        elif kind == "typical-crlf":
            write_repeated(out, typical_lines(rng, b"\r\n"), size, b"\n")
        elif kind == "in-form":
            # What a rewrite leaves: CR LF lines and commas, nothing to change.
            write_repeated(out, typical_lines(rng, b"\r\n", ","), size, b"\n")
        elif kind == "only-lf":
            write_repeated(out, b"\n" * BLOCK, size, None)
        elif kind == "only-esc":
            write_repeated(out, b"\x1b" * BLOCK, size, None)
        elif kind == "one-line":
            # Records without a single line break: one line of the whole size.
            block = typical_lines(rng, b"\x1b")
            write_repeated(out, block, size, None)
        else:
            raise SystemExit(f"unknown kind {kind}")


KINDS = ["typical-lf", "typical-crlf", "only-lf", "only-esc", "one-line", "in-form"]

if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    generate(sys.argv[1], int(sys.argv[2]), sys.argv[3])
