"""What the benchmark's modes share: the processors, the timed run, the
media and the way figures are printed."""
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

MiB = 1 << 20

# Targets, for marking the figures that miss them.
FLOOR_TARGET, IN_FORM_TARGET, RSS_TARGET_MIB = 1.10, 0.3, 16
MARK = " (!)"  # emptied for a quick run, whose small files the targets are not for

# The two floors, as floor_copy's arguments; the floor of a row is the one
# whose median is the smaller there.
FLOORS = {"plain": [], "write-behind": ["--write-behind"]}


def two_cpus():
    """Two processors this process may use, the highest numbered: CPU 0 (and
    often 1) takes the interrupts. None when there are not two."""
    usable = sorted(os.sched_getaffinity(0))
    others = [c for c in usable if c != 0]
    return others[-2:] if len(others) >= 2 else None


TWO = two_cpus()
TWO_CPUS = ["taskset", "-c", ",".join(map(str, TWO))] if TWO else []
TWO_TEXT = ",".join(map(str, TWO or []))


def run_once(command, time_file, timeout, cwd=None):
    """Wall seconds and peak RSS in KiB (of the largest process when the
    command starts others), or None when it timed out."""
    full = ["/usr/bin/time", "-f", "%M", "-o", str(time_file)] + command
    start = time.perf_counter()
    process = subprocess.Popen(full, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               start_new_session=True, cwd=cwd)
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


def rest(pause):
    # The copy's own write-back must not land in the timed run.
    os.sync()
    # On a virtual machine that hands freed memory back to its host, memory
    # freed moments ago is cheap to take again and memory idle for a few
    # seconds is not. Without a pause each tool would profit from, or pay
    # for, whatever the tool before it freed; with one, all start alike.
    time.sleep(pause)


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


def load_average():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def print_machine(args, media):
    """The machine and the run, and the load it starts under."""
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), "unknown")
    print(f"machine: {os.cpu_count()} cores ({len(os.sched_getaffinity(0))} usable), {cpu}")
    print(f"two processors: {TWO_TEXT or 'not two usable'}")
    print(f"runs per figure: {args.runs} (median, and min-max), {args.pause:g} s rest before each")
    for name, path in media:
        if path is None:
            print(f"{name}: none usable here; its tables are left out")
        else:
            existing = next(p for p in [Path(path), *Path(path).parents] if p.exists())
            print(f"{name}: {path} ({file_system(existing)})")
    print(f"load average (1, 5, 15 min) at the start: {load_average()}", flush=True)


def size_label(size):
    return f"{size / MiB:.0f} MiB" if size >= MiB else f"{size / 1024:.0f} KiB"


def seconds(value):
    if value is None:
        return "-"
    if value < 0.01:
        return f"{value * 1000:.2f} ms"
    return f"{value:.3f}" if value < 10 else f"{value:.1f}"


def spread(values, show=seconds):
    """The median and, when there is more than one, the min-max."""
    if not values:
        return "-"
    text = show(statistics.median(values))
    if len(values) > 1:
        text += f" ({show(min(values))}-{show(max(values))})"
    return text


def ratio(value, target, at_most=True):
    """The ratio, with a mark when it misses its target."""
    if value is None:
        return "-"
    missed = value > target if at_most else value < target
    return f"{value:.2f}" + (MARK if missed else "")


def median(values):
    return statistics.median(values) if values else None


def ratio_cell(walls, floor_walls, target):
    """The ratio of the medians, marked against its target, and the min-max
    of the ratios run by run (each run's pair was timed side by side)."""
    m, f = median(list(walls.values())), median(list(floor_walls.values()))
    if m is None or not f:
        return "-"
    text = ratio(m / f, target)
    paired = [walls[r] / floor_walls[r] for r in walls if floor_walls.get(r)]
    if len(paired) > 1:
        text += f" ({min(paired):.2f}-{max(paired):.2f})"
    return text


def floor_of(walls_by_floor):
    """The floor whose median is the smaller, as (its name, its walls)."""
    timed = [(median(list(w.values())), name) for name, w in walls_by_floor.items() if w]
    if not timed:
        return "-", {}
    name = min(timed)[1]
    return name, walls_by_floor[name]
