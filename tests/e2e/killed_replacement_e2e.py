#!/usr/bin/env python3
"""The new-file road, killed or interrupted at each of its steps, and run again.

mapfix runs under strace, which kills it with SIGKILL as it enters one
call: each call from the creation of the new file to the end, one run
each. The file must then hold its old or its new content, and the next run
must leave exactly the new content, with nothing beside the file, no mark
on it and nothing in the state folder.

Usage: killed_replacement_e2e.py MAPFIX CASE, with CASE
  "marks"      in a directory of the build tree's file system;
  "no-marks"   on a bindfs mount with --xattr-none (no extended attributes,
               no unnamed files), where a note in the state folder stands in
               for the marks;
  "named-marks" on a bindfs mount that keeps extended attributes but makes
               no unnamed files, so that the new file is named from the start;
  "large-dir"  one run in a directory of 10,000 files reads no directory,
               and opens nothing in the state folder;
  "flush-order" the old file's mark is flushed before the new file is named,
               and the new file's mark goes only after the directory flush.
Each of the first three with "-interrupted" sends SIGINT instead, after
which the run itself must have left nothing: no name, no mark, no note.
Each with "-held" has another process hold what a kill left while the
file, written to again by its user, is rewritten: the leftover stays, and
once let go the next run must still find it and leave nothing. With
"-failed" the removal of the leftover fails instead (EIO, injected). With
"-discarded" no run is killed: the swap fails, and so does the removal of
the new file that is then discarded; the next run must leave nothing.
Exits 77 when what a case needs (strace, root, FUSE, bindfs) is missing.
"""
import fcntl
import os
import pwd
import re
import shutil
import signal as signal_module
import subprocess
import sys
import tempfile

SKIP = 77
OLD = b"12.5\x1b47.25\x1bsurvey point\n" * 200 + b"last\x1bline"
NEW = b"12.5,47.25,survey point\r\n" * 200 + b"last,line\r\n"
STEP_CALLS = ("openat,pwrite64,write,fsync,fdatasync,ftruncate,fallocate,renameat2,renameat,"
              "rename,linkat,unlinkat,fsetxattr,fremovexattr,copy_file_range,close,flock")
LINE = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)\) += (-?\d+)")
# Set in the mount namespace of the script's own, in which an overlay lies
# over the user's home.
OWN_HOME = "MAPFIX_KILLED_OWN_HOME"
# Where a run writes a note, under the home the user database gives, as
# (what the runs left there, the folder as the runs see it): each is emptied
# before a run and must stay empty.
NOTE_FOLDERS = []


def skip(why):
    print("killed_replacement: skipped: " + why)
    sys.exit(SKIP)


def run(mapfix, path, state, wrapper=()):
    environment = dict(os.environ, XDG_STATE_HOME=state)
    if wrapper:
        # LeakSanitizer cannot run under ptrace.
        environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return subprocess.run(list(wrapper) + [mapfix, "-m", path], capture_output=True,
                          env=environment)


def traced(mapfix, path, state, log, calls):
    return run(mapfix, path, state, ["strace", "-f", "-y", "-o", log, "-e", "trace=" + calls])


def read_trace(log):
    with open(log, encoding="ascii", errors="replace") as lines:
        return [(m.group(1), m.group(2), int(m.group(3)))
                for m in map(LINE.match, lines) if m]


def marks(path):
    try:
        return [name for name in os.listxattr(path) if name.startswith("user.mapfix.")]
    except OSError:
        return []


def state_files(state):
    found = []
    for folder in [state] + [left for left, _ in NOTE_FOLDERS]:
        for _, _, files in os.walk(folder):
            found += files
    return found


def empty_note_folders():
    for left, seen in NOTE_FOLDERS:
        for name in os.listdir(left) if os.path.isdir(left) else []:
            os.unlink(os.path.join(seen, name))


def own_home():
    """Mounts an overlay over the user's home, in the namespace that main
    entered, so that what the runs write there (the notes) goes to a folder
    of the script's and never reaches the real home; the folder, to remove."""
    home = pwd.getpwuid(os.geteuid()).pw_dir
    layers = tempfile.mkdtemp(prefix="mapfix-home-")
    upper, work = os.path.join(layers, "upper"), os.path.join(layers, "work")
    os.mkdir(upper, 0o700)
    os.mkdir(work, 0o700)
    options = "lowerdir=%s,upperdir=%s,workdir=%s" % (home, upper, work)
    if subprocess.run(["mount", "-t", "overlay", "overlay", "-o", options, home],
                      capture_output=True).returncode != 0:
        shutil.rmtree(layers, ignore_errors=True)
        skip("could not mount an overlay over the home " + home)
    folder = os.path.join(".local", "state", "mapfix")
    NOTE_FOLDERS.append((os.path.join(upper, folder), os.path.join(home, folder)))
    return home, layers


def steps(calls, directory):
    """Each call from the new file's creation on, as (name, occurrence)."""
    start = next((i for i, (name, args, _) in enumerate(calls)
                  if name == "openat" and ("O_TMPFILE" in args or "O_CREAT" in args)
                  and directory in args), None)
    if start is None:
        sys.exit("killed_replacement: the trace shows no new file: it was not read")
    seen, picked = {}, []
    for index, (name, _, _) in enumerate(calls):
        seen[name] = seen.get(name, 0) + 1
        if index >= start:
            picked.append((name, seen[name]))
    return picked


def rewritten_while_kept(mapfix, path, state, leftover, kept):
    """What is wrong when the file is rewritten while the leftover cannot
    be removed: another process holds it (kept "held"), or its removal
    fails (kept "failed")."""
    what = []
    wrapper = ["strace", "-f", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
               "inject=unlinkat:error=EIO:when=1"] if kept == "failed" else []
    with open(leftover, "rb") as holder:
        if kept == "held":
            fcntl.flock(holder, fcntl.LOCK_SH)
        # Through the file's own inode, as its user's editor might: what
        # points to the leftover is on the inode, or about it in a note.
        with open(path, "r+b") as out:
            out.truncate(0)
            out.write(OLD)
        during = run(mapfix, path, state, wrapper)
        with open(path, "rb") as done:
            content = done.read()
        if (during.returncode, during.stdout, during.stderr, content) != (0, b"", b"", NEW):
            what.append("while %s the run gave status %d, %r %r" % (
                kept, during.returncode, during.stdout, during.stderr))
        if not os.path.lexists(leftover):
            what.append("the leftover was removed while %s" % kept)
    return what


def check_discarded(mapfix, directory, state):
    """A new file whose removal fails as it is discarded, found by the next run."""
    path = os.path.join(directory, "map")
    with open(path, "wb") as out:
        out.write(OLD)
    failed = run(mapfix, path, state, ["strace", "-f", "-o", "/dev/null", "-e",
                                       "trace=renameat2,rename,renameat,unlinkat", "-e",
                                       "inject=renameat2,rename,renameat:error=EIO", "-e",
                                       "inject=unlinkat:error=EIO:when=1"])
    with open(path, "rb") as done:
        between = done.read()
    left = sorted(os.listdir(directory))
    again = run(mapfix, path, state)
    with open(path, "rb") as done:
        after = done.read()
    what = []
    if failed.returncode == 0 or between != OLD or len(left) != 2:
        what.append("the failed run gave status %d and left %s" % (failed.returncode, left))
    if (again.returncode, again.stdout, again.stderr, after) != (0, b"", b"", NEW):
        what.append("the rerun gave status %d, %r %r" % (again.returncode, again.stdout,
                                                         again.stderr))
    if sorted(os.listdir(directory)) != ["map"]:
        what.append("beside the file: %s" % sorted(os.listdir(directory)))
    if marks(path) or state_files(state):
        what.append("the file keeps %s, the state folder %s" % (marks(path), state_files(state)))
    print("killed_replacement: discarded: %s" % ("; ".join(what) or "nothing wrong"))
    return not what


def check_kills(mapfix, directory, state, signal="KILL", kept=None):
    path = os.path.join(directory, "map")
    log = os.path.join(state, "..", "trace")
    with open(path, "wb") as out:
        out.write(OLD)
    if traced(mapfix, path, state, log, STEP_CALLS).returncode != 0:
        sys.exit("killed_replacement: the traced run failed")
    failures = kept_steps = 0
    chosen = steps(read_trace(log), directory)
    for name, occurrence in chosen:
        shutil.rmtree(state, ignore_errors=True)
        os.mkdir(state, 0o700)
        empty_note_folders()
        for entry in os.listdir(directory):
            os.unlink(os.path.join(directory, entry))
        with open(path, "wb") as out:
            out.write(OLD)
        killed = run(mapfix, path, state,
                     ["strace", "-f", "-o", "/dev/null", "-e", "trace=" + name, "-e",
                      "inject=%s:signal=%s:when=%d" % (name, signal, occurrence)])
        with open(path, "rb") as done:
            between = done.read()
        # strace ends as the signal ended mapfix: any other end means the
        # call never came, and the step tested nothing.
        if killed.returncode != -getattr(signal_module, "SIG" + signal):
            failures += 1
            print("killed_replacement: at %s #%d: the signal did not land (status %d)"
                  % (name, occurrence, killed.returncode))
            continue
        what = []
        if kept:
            left = [entry for entry in os.listdir(directory) if entry != "map"]
            if not left:
                continue  # nothing left to hold
            kept_steps += 1
            what += rewritten_while_kept(mapfix, path, state, os.path.join(directory, left[0]),
                                         kept)
        if signal != "KILL":
            # An interrupt is cleaned up after by the run itself.
            if sorted(os.listdir(directory)) != ["map"] or marks(path) or state_files(state):
                failures += 1
                print("killed_replacement: interrupted at %s #%d: left %s %s %s"
                      % (name, occurrence, sorted(os.listdir(directory)), marks(path),
                         state_files(state)))
        again = run(mapfix, path, state)
        with open(path, "rb") as done:
            after = done.read()
        if between not in (OLD, NEW):
            what.append("the killed run left neither content")
        if (again.returncode, again.stdout, again.stderr, after) != (0, b"", b"", NEW):
            what.append("the rerun gave status %d, %r %r" % (again.returncode, again.stdout,
                                                             again.stderr))
        if sorted(os.listdir(directory)) != ["map"]:
            what.append("beside the file: %s" % sorted(os.listdir(directory)))
        if marks(path):
            what.append("the file keeps %s" % marks(path))
        if state_files(state):
            what.append("the state folder keeps %s" % state_files(state))
        if what:
            failures += 1
            print("killed_replacement: at %s #%d: %s" % (name, occurrence, "; ".join(what)))
    print("killed_replacement: %d steps, %d wrong" % (len(chosen), failures))
    if kept and not kept_steps:
        print("killed_replacement: no kill left anything behind")
        return False
    return failures == 0


def large_directory(mapfix, work, state):
    directory = os.path.join(work, "many")
    os.mkdir(directory)
    for number in range(10000):
        open(os.path.join(directory, "survey-%05d.map" % number), "wb").close()
    path = os.path.join(directory, "map")
    with open(path, "wb") as out:
        out.write(OLD)
    log = os.path.join(work, "trace")
    done = traced(mapfix, path, state, log, "getdents64,getdents,openat")
    calls = read_trace(log)
    if done.returncode != 0 or not calls:
        sys.exit("killed_replacement: the traced run failed, or its trace was not read")
    read = [call for call in calls if call[0].startswith("getdents")]
    # Where files take marks, no note is looked for or written.
    folder = [call for call in calls if call[0] == "openat" and state in call[1]]
    with open(path, "rb") as held:
        content = held.read()
    print("killed_replacement: %d calls that read a directory, %d opens in the state folder,"
          " content %s" % (len(read), len(folder), "new" if content == NEW else "wrong"))
    return not read and not folder and content == NEW


def flush_order(mapfix, work, state):
    directory = os.path.join(work, "order")
    os.mkdir(directory)
    path = os.path.join(directory, "map")
    with open(path, "wb") as out:
        out.write(OLD)
    log = os.path.join(work, "trace")
    if traced(mapfix, path, state, log,
              "fsync,fsetxattr,fremovexattr,linkat,renameat2").returncode != 0:
        sys.exit("killed_replacement: the traced run failed")
    calls = read_trace(log)
    # The old file points to the name, flushed, before the name is given.
    pointed = [i for i, c in enumerate(calls) if c[0] == "fsetxattr" and "v2 pending" in c[1]]
    named = [i for i, c in enumerate(calls) if c[0] == "linkat" and c[2] == 0]
    if not pointed or not named:
        sys.exit("killed_replacement: no pointer or no naming in the trace")
    old_flushed = [i for i, c in enumerate(calls)
                   if c[0] == "fsync" and c[1].endswith("<%s>" % path) and i > pointed[0]]
    if not old_flushed or old_flushed[0] > named[0]:
        print("killed_replacement: the old file's mark at %d is not flushed before the name at %d"
              % (pointed[0], named[0]))
        return False
    swapped = [i for i, c in enumerate(calls) if c[0] == "renameat2" and c[2] == 0]
    flushed = [i for i, c in enumerate(calls)
               if c[0] == "fsync" and c[1].endswith("<%s>" % directory)]
    unmarked = [i for i, c in enumerate(calls)
                if c[0] == "fremovexattr" and "user.mapfix.replacing" in c[1]]
    if not swapped or not unmarked:
        sys.exit("killed_replacement: no swap or no mark removal in the trace")
    after = [i for i in flushed if i > swapped[0]]
    good = bool(after) and all(i > after[0] for i in unmarked)
    print("killed_replacement: directory flush at %s, mark removal at %s"
          % (after[:1], unmarked))
    return good


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    mapfix, case = os.path.abspath(sys.argv[1]), sys.argv[2]
    signal, kept = "KILL", None
    if case.endswith("-interrupted"):
        case, signal = case[:-len("-interrupted")], "INT"
    for how in ("held", "failed", "discarded"):
        if case.endswith("-" + how):
            case, kept = case[:-len(how) - 1], how
    if shutil.which("strace") is None:
        skip("strace is not installed")
    if subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True).returncode != 0:
        skip("strace may not trace here (ptrace refused)")
    if case == "no-marks" and OWN_HOME not in os.environ:
        # The notes lie under the home: in a mount namespace of its own, the
        # script lays an overlay over it.
        if os.geteuid() != 0:
            skip("mounting bindfs needs root")
        unshare = shutil.which("unshare")
        if unshare is None:
            skip("unshare (util-linux) is missing")
        os.execve(unshare, [unshare, "--mount", "--propagation", "private", sys.executable,
                            os.path.abspath(__file__)] + sys.argv[1:],
                  dict(os.environ, **{OWN_HOME: "1"}))
    work = tempfile.mkdtemp(prefix="mapfix-killed-", dir=os.path.dirname(mapfix))
    state = os.path.join(work, "state")
    os.mkdir(state, 0o700)
    mounted = None
    overlay = None
    try:
        probe = os.path.join(work, "probe")
        open(probe, "wb").close()
        try:
            os.setxattr(probe, "user.probe", b"x")
        except OSError:
            if case != "no-marks":
                skip("no user extended attributes under " + work)
        if case == "marks":
            directory = os.path.join(work, "files")
            os.mkdir(directory)
            ok = (check_discarded(mapfix, directory, state) if kept == "discarded" else
                  check_kills(mapfix, directory, state, signal, kept))
        elif case in ("no-marks", "named-marks"):
            if os.geteuid() != 0:
                skip("mounting bindfs needs root")
            if shutil.which("bindfs") is None or not os.path.exists("/dev/fuse"):
                skip("bindfs or /dev/fuse is missing")
            source, directory = os.path.join(work, "source"), os.path.join(work, "files")
            os.mkdir(source)
            os.mkdir(directory)
            options = ["-o", "xattr-none"] if case == "no-marks" else []
            if subprocess.run(["bindfs"] + options + [source, directory],
                              capture_output=True).returncode != 0:
                skip("bindfs could not mount here")
            mounted = directory
            if case == "no-marks":
                overlay = own_home()
            ok = (check_discarded(mapfix, directory, state) if kept == "discarded" else
                  check_kills(mapfix, directory, state, signal, kept))
        elif case == "large-dir":
            ok = large_directory(mapfix, work, state)
        elif case == "flush-order":
            ok = flush_order(mapfix, work, state)
        else:
            sys.exit(__doc__)
        sys.exit(0 if ok else 1)
    finally:
        if mounted:
            subprocess.run(["umount", mounted], capture_output=True)
        if overlay:
            subprocess.run(["umount", overlay[0]], capture_output=True)
            shutil.rmtree(overlay[1], ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
