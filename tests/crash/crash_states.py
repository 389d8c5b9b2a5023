#!/usr/bin/env python3
"""Every state a crash can leave in the middle of a rewrite, rebuilt and rerun.

Records the file-system calls of one rewrite with strace, replays them on a
model of the file system that keeps, for every file and directory, what is
on disk (what the last fsync covered) apart from what is only in memory,
and after each call rebuilds the states a crash could leave: each file and
directory touched since its last flush as it is on disk or as it is in
memory, and a file's unflushed writes torn at 512-byte units. A directory
not flushed since it changed may be on disk as it was at any moment since
its last flush: nothing orders its changes against another file's. A file
opened with O_TMPFILE has no entry until linkat gives it one. Each state is
made real where the rewrite ran, so that every path a mark holds leads
where it led; mapfix then runs on it through every name of the file, and
must leave exactly the new content there, no name beside the file's and
nothing in the state folder, which lies beside the file as far as a crash
is concerned.

Usage: crash_states.py MAPFIX ROAD, with ROAD "in-place" (a file with a
second name in another directory, journalled), "new-file", or
"new-file-discarded" (the swap fails, and the new file is discarded).
Exits 77 when strace is missing.
"""
import itertools
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

UNIT = 512
CALLS = ("openat,openat2,write,pwrite64,fsync,fdatasync,ftruncate,fallocate,renameat2,rename,"
         "renameat,linkat,unlinkat,mkdirat,fsetxattr,fremovexattr,close")
RENAME_NOREPLACE, RENAME_EXCHANGE = 1, 2
ROADS = ("in-place", "new-file", "new-file-discarded")
MARK = "user.mapfix.replacing"


def old_content():
    line = b"12.5\x1b47.25\x1bsurvey point with a longer label\n"
    return line * 40  # several units, every line growing by one byte


def rewritten(data):
    lines = re.split(rb"\r\n|\r|\n", data)
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join(line.replace(b"\x1b", b",") + b"\r\n" for line in lines)


class Inode:
    def __init__(self, data=b""):
        self.data, self.xattrs = bytearray(data), {}
        self.disk_data, self.disk_xattrs = bytes(data), {}

    def dirty(self):
        return bytes(self.data) != self.disk_data or self.xattrs != self.disk_xattrs


class Directory:
    def __init__(self, entries=None):
        self.entries = dict(entries or {})
        self.disk_entries = dict(self.entries)
        self.history = []  # each state since the last flush, the last one in memory

    def changed(self):
        if self.entries != (self.history[-1] if self.history else self.disk_entries):
            self.history.append(dict(self.entries))

    def flushed(self):
        self.disk_entries, self.history = dict(self.entries), []

    def dirty(self):
        return bool(self.history)

    def on_disk_options(self):
        """Every state the directory may have on disk, the flushed one first."""
        options = [self.disk_entries]
        for entries in self.history:
            if entries not in options:
                options.append(entries)
        return options


HEX = re.compile(r"\\x([0-9a-f]{2})")


def unhex(text):
    return bytes(int(h, 16) for h in HEX.findall(text))


TOKEN = re.compile(r'\s*(?:"((?:\\x[0-9a-f]{2})*)"|(\w+)<((?:\\x[0-9a-f]{2})*)>(?:\(deleted\))?|([^,]+))')


def arguments(text):
    """The arguments of a call: bytes for strings, (fd, path) for descriptors."""
    parsed = []
    for match in TOKEN.finditer(text):
        if match.group(1) is not None:
            parsed.append(unhex(match.group(1)))
        elif match.group(2) is not None:
            parsed.append((match.group(2), unhex(match.group(3)).decode()))
        else:
            token = match.group(4).strip()
            if token:
                parsed.append(token)
    return parsed


LINE = re.compile(r"^\d+\s+(\w+)\((.*)\) += (-?\d+)(?:<((?:\\x[0-9a-f]{2})*)>)?")


def trace(mapfix, target, environment, work, inject=()):
    log = os.path.join(work, "trace")
    # LeakSanitizer cannot run under ptrace; a sanitized build still traces.
    environment = dict(environment)
    environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    faults = [argument for call in inject for argument in ("-e", "inject=%s:error=EIO" % call)]
    run = subprocess.run(["strace", "-f", "-y", "-xx", "-s", "16777216", "-o", log, "-e",
                          "trace=" + CALLS] + faults + [mapfix, "-m", target], env=environment,
                         stdout=subprocess.DEVNULL)
    if (run.returncode != 0) != bool(inject):
        sys.exit("crash_states: the traced rewrite ended with status %d" % run.returncode)
    calls = []
    with open(log, encoding="ascii", errors="replace") as lines:
        for line in lines:
            match = LINE.match(line)
            if match and int(match.group(3)) >= 0:
                returned = unhex(match.group(4)).decode() if match.group(4) else None
                calls.append((match.group(1), arguments(match.group(2)), int(match.group(3)),
                              returned))
    return calls


class Model:
    """The file system below the root, replayed call by call."""

    def __init__(self, root, tree):
        self.root = root
        self.dirs = {}
        self.fds = {}
        self.positions = {}
        for path, entries in tree.items():
            self.dirs[path] = Directory(entries)

    def inside(self, path):
        return path == self.root or path.startswith(self.root + "/")

    def lookup(self, path):
        parent, name = os.path.split(path)
        directory = self.dirs.get(parent)
        return directory.entries.get(name) if directory else None

    def apply(self, name, args, result, returned):
        self.replay(name, args, result, returned)
        for directory in self.dirs.values():
            directory.changed()

    def replay(self, name, args, result, returned):
        if name in ("openat", "openat2") and returned and self.inside(returned):
            flags = args[2]
            fd = result
            if "O_TMPFILE" in flags:
                self.fds[fd] = Inode()
            elif "O_DIRECTORY" in flags:
                self.fds[fd] = returned
            else:
                inode = self.lookup(returned)
                if inode is None and "O_CREAT" in flags:
                    inode = Inode()
                    parent, base = os.path.split(returned)
                    self.dirs[parent].entries[base] = inode
                self.fds[fd] = inode
            self.positions[fd] = 0
        elif name == "close":
            self.fds.pop(int(args[0][0]), None)
        elif name == "mkdirat" and self.inside(args[0][1]):
            path = os.path.join(args[0][1], args[1].decode())
            self.dirs[path] = Directory()
            self.dirs[args[0][1]].entries[args[1].decode()] = path
        elif name in ("write", "pwrite64"):
            fd = int(args[0][0])
            inode = self.fds.get(fd)
            if isinstance(inode, Inode):
                data = args[1][:result]
                at = int(args[3]) if name == "pwrite64" else self.positions[fd]
                if len(inode.data) < at:
                    inode.data.extend(bytes(at - len(inode.data)))
                inode.data[at:at + len(data)] = data
                if name == "write":
                    self.positions[fd] = at + len(data)
        elif name == "ftruncate":
            inode = self.fds.get(int(args[0][0]))
            if isinstance(inode, Inode):
                size = int(args[1])
                del inode.data[size:]
                inode.data.extend(bytes(size - len(inode.data)))
        elif name == "fallocate":
            inode = self.fds.get(int(args[0][0]))
            if isinstance(inode, Inode) and args[1] == "0":
                end = int(args[2]) + int(args[3])
                inode.data.extend(bytes(max(0, end - len(inode.data))))
        elif name in ("fsync", "fdatasync"):
            target = self.fds.get(int(args[0][0]))
            if isinstance(target, Inode):
                target.disk_data, target.disk_xattrs = bytes(target.data), dict(target.xattrs)
            elif target in self.dirs:
                self.dirs[target].flushed()
        elif name == "fsetxattr":
            inode = self.fds.get(int(args[0][0]))
            if isinstance(inode, Inode):
                inode.xattrs[args[1].decode()] = args[2][:int(args[3])]
        elif name == "fremovexattr":
            inode = self.fds.get(int(args[0][0]))
            if isinstance(inode, Inode):
                inode.xattrs.pop(args[1].decode(), None)
        elif name == "linkat" and self.inside(args[2][1]):
            source = args[1].decode()
            fd = source.rsplit("/", 1)[1] if source.startswith("/proc/self/fd/") else args[0][0]
            self.dirs[args[2][1]].entries[args[3].decode()] = self.fds[int(fd)]
        elif name == "unlinkat" and self.inside(args[0][1]):
            self.dirs[args[0][1]].entries.pop(args[1].decode(), None)
        elif name in ("renameat2", "renameat") and self.inside(args[0][1]):
            old_dir, old = self.dirs[args[0][1]], args[1].decode()
            new_dir, new = self.dirs[args[2][1]], args[3].decode()
            flags = args[4] if len(args) > 4 else "0"
            if "RENAME_EXCHANGE" in flags:
                old_dir.entries[old], new_dir.entries[new] = new_dir.entries[new], old_dir.entries[old]
            else:
                new_dir.entries[new] = old_dir.entries.pop(old)

    def objects(self):
        inodes = {}
        for directory in self.dirs.values():
            for entries in [directory.entries, directory.disk_entries] + directory.history:
                for value in entries.values():
                    if isinstance(value, Inode):
                        inodes[id(value)] = value
        for value in self.fds.values():
            if isinstance(value, Inode):
                inodes[id(value)] = value
        return list(inodes.values())


def torn(disk, memory, rng):
    """Unflushed writes of a file that reached the disk only in part."""
    if len(disk) != len(memory) or disk == memory:
        return []
    variants = []
    for _ in range(2):
        mix = bytearray(disk)
        for at in range(0, len(mix), UNIT):
            if rng.random() < 0.5:
                mix[at:at + UNIT] = memory[at:at + UNIT]
        variants.append(bytes(mix))
    return variants


def states(model, rng):
    """Each state a crash could leave now: one choice per touched object."""
    dirty_dirs = [path for path, d in model.dirs.items() if d.dirty()]
    dirty_inodes = [inode for inode in model.objects() if inode.dirty()]
    choices = []
    for inode in dirty_inodes:
        options = [("disk", bytes(inode.disk_data), inode.disk_xattrs),
                   ("memory", bytes(inode.data), inode.xattrs)]
        for data in torn(inode.disk_data, bytes(inode.data), rng):
            options.append(("torn", data, inode.disk_xattrs))
            options.append(("torn", data, inode.xattrs))
        choices.append([(inode, option) for option in options])
    for path in dirty_dirs:
        options = model.dirs[path].on_disk_options()
        choices.append([(path, (label, entries)) for label, entries in
                        zip(["disk"] + ["step %d" % n for n in range(1, len(options))], options)])
    combinations = list(itertools.product(*choices))
    if len(combinations) > 64:
        combinations = rng.sample(combinations, 64)
    for combination in combinations:
        contents = {}
        entries = {path: dict(d.entries) for path, d in model.dirs.items()}
        for inode in model.objects():
            contents[id(inode)] = (bytes(inode.disk_data), inode.disk_xattrs)
        for chosen, option in combination:
            if isinstance(chosen, Inode):
                contents[id(chosen)] = (option[1], option[2])
            else:
                entries[chosen] = dict(option[1])
        yield contents, entries, combination


def materialize(model, contents, entries, into, vault, numbered):
    """Makes the state real under into; the vaulted inodes keep their own.

    A replacement's mark names an inode by its number: the number that the
    traced run saw for an inode in numbered is given the one it has now."""
    shutil.rmtree(into, ignore_errors=True)
    made = {}

    def build(path, target):
        os.mkdir(target, 0o700)
        for name, value in sorted(entries.get(path, {}).items()):
            where = os.path.join(target, name)
            if isinstance(value, str):
                if value in entries:
                    build(value, where)
                continue
            data, xattrs = contents[id(value)]
            if id(value) in made:
                os.link(made[id(value)], where)
                continue
            if id(value) in vault:
                os.link(vault[id(value)], where)
                with open(where, "r+b") as out:
                    out.truncate(0)
                    out.write(data)
            else:
                with open(where, "wb") as out:
                    out.write(data)
            for name_of in os.listxattr(where):
                if name_of.startswith("user."):
                    os.removexattr(where, name_of)
            for name_of, value_of in xattrs.items():
                os.setxattr(where, name_of, value_of)
            made[id(value)] = where

    build(model.root, into)
    renumbered = {str(number): str(os.stat(made[id(inode)]).st_ino)
                  for number, inode in numbered.items() if id(inode) in made}
    for where in made.values():
        try:
            value = os.getxattr(where, MARK).decode()
        except OSError:
            continue
        words = value.split(" ")
        if len(words) > 1 and words[1] in renumbered:
            words[1] = renumbered[words[1]]
            os.setxattr(where, MARK, " ".join(words).encode())


def under_way(into, root, names, state_folder, old, new):
    """Whether a state made real shows the rewrite begun and not done: a mark
    on the file, a journal, a name beside the file, or content that is
    neither the old nor the new."""
    for name in names:
        here = into + name[len(root):]
        if any(n.startswith("user.mapfix.") for n in os.listxattr(here)):
            return True
        with open(here, "rb") as held:
            if held.read() not in (old, new):
                return True
        if len(os.listdir(os.path.dirname(here))) > 1 + sum(
                os.path.dirname(n) == os.path.dirname(name) for n in names if n != name):
            return True
    return os.path.isdir(state_folder) and bool(os.listdir(state_folder))


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ROADS:
        sys.exit(__doc__)
    mapfix, road = os.path.abspath(sys.argv[1]), sys.argv[2]
    if shutil.which("strace") is None:
        print("crash_states: skipped: strace is not installed")
        sys.exit(77)
    # A container or a security policy may refuse ptrace to everyone.
    if subprocess.run(["strace", "-qq", "-o", os.devnull, "true"],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        print("crash_states: skipped: strace cannot trace here (ptrace is refused)")
        sys.exit(77)
    old, new = old_content(), rewritten(old_content())
    work = tempfile.mkdtemp(prefix="mapfix-crash-")
    try:
        root = os.path.join(work, "root")
        for part in ("", "/a", "/b", "/state"):
            os.mkdir(root + part, 0o700)
        target = os.path.join(root, "a", "map.txt")
        with open(target, "wb") as out:
            out.write(old)
        try:
            os.setxattr(target, "user.probe", b"x")
            os.removexattr(target, "user.probe")
        except OSError:
            # Without them no journal can be tied to the file, and a crash
            # in place can leave a mix, as the manual's NOTES say.
            print("crash_states: skipped: no user extended attributes under " + work)
            sys.exit(77)
        names = [target]
        if road == "in-place":
            names.append(os.path.join(root, "b", "alias.txt"))
            os.link(target, names[1])
        inode = Inode(old)
        tree = {root: {"a": root + "/a", "b": root + "/b", "state": root + "/state"},
                root + "/a": {"map.txt": inode}, root + "/b": {}, root + "/state": {}}
        if road == "in-place":
            tree[root + "/b"]["alias.txt"] = inode
        environment = dict(os.environ, XDG_STATE_HOME=root + "/state")
        numbered = {os.stat(target).st_ino: inode}
        discarded = road == "new-file-discarded"
        calls = trace(mapfix, target, environment, work, ("renameat2",) if discarded else ())
        if not any(name == "fsync" for name, _, _, _ in calls):
            sys.exit("crash_states: no flush was recorded: the trace was not read")
        if discarded and not any(name == "linkat" for name, _, _, _ in calls):
            sys.exit("crash_states: the new file was never named: nothing to discard")
        with open(target, "rb") as done:
            if done.read() != (old if discarded else new):
                sys.exit("crash_states: the traced rewrite did not leave the content expected")
        # The file's own inode survives a crash, and the journal names it:
        # kept under a name outside the tree, each state links it back.
        vault = {}
        if road == "in-place":
            os.mkdir(os.path.join(work, "vault"))
            vault[id(inode)] = os.path.join(work, "vault", "map")
            os.link(target, vault[id(inode)])

        model = Model(root, tree)
        rng = random.Random(7)
        checked = failed = begun = 0
        # Each state is rebuilt in the very place the rewrite ran: a mark
        # names its journal's folder by its path.
        into = root
        state_folder = os.path.join(into, "state", "mapfix")
        for step in range(len(calls) + 1):
            for contents, entries, combination in states(model, rng):
                for name in names:
                    materialize(model, contents, entries, into, vault, numbered)
                    here = into + name[len(root):]
                    begun += under_way(into, root, names, state_folder, old, new)
                    run = subprocess.run([mapfix, "-m", here], capture_output=True,
                                         env=dict(os.environ, XDG_STATE_HOME=into + "/state"))
                    held = [open(into + n[len(root):], "rb").read() for n in names]
                    left = sorted(os.listdir(state_folder)) if os.path.isdir(state_folder) else []
                    # Beside each of its names the file is alone, as before.
                    beside = sorted(n for directory in set(os.path.dirname(n) for n in names)
                                    for n in os.listdir(into + directory[len(root):])
                                    if os.path.join(directory, n) not in names)
                    checked += 1
                    if run.returncode != 0 or any(h != new for h in held) or left or beside:
                        failed += 1
                        if failed <= 5:
                            what = calls[step - 1][0] if step else "the start"
                            picked = ", ".join(o[0] + " " + ("file" if isinstance(c, Inode) else c)
                                               for c, o in combination)
                            outcome = run.stdout.decode(errors="replace").strip()
                            if not outcome and left:
                                outcome = "the state folder holds " + " ".join(left)
                            if not outcome and beside:
                                outcome = "left beside the file: " + " ".join(beside)
                            print("crash_states: after call %d (%s), state [%s], run through %s:"
                                  " status %d, %s" % (step, what, picked, name, run.returncode,
                                                      outcome or "wrong content"))
            if step < len(calls):
                model.apply(*calls[step])
        print("crash_states: %s: %d calls, %d crash states run, %d of them with the rewrite"
              " under way, %d wrong" % (road, len(calls), checked, begun, failed))
        if not begun:
            # Every state was the file before or after: the recorded calls
            # never reached the rewrite, and nothing was tested.
            print("crash_states: no crash state lay within the rewrite")
        sys.exit(1 if failed or not begun else 0)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
