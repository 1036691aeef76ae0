#!/usr/bin/env python3
"""korvelt's benchmarks on Linux: paired, interleaved runs, medians and spread.

Run through bench/run.sh, which builds the programs first and calls this
once for each file system.  Every program is timed as a direct child of
the spawn helper (no shell in between): wall time around fork, exec and
wait, and the child's own user time and peak resident size from wait4.
Within a round every contender runs once, in an order that rotates from
round to round, each starting from a fresh copy of the same input made
before its clock starts; figures are the medians of the rounds, with the
lowest and highest beside them, and a ratio is the median of the rounds'
own ratios.  Peaks below the spawn helper's own (under 1 MiB) read as its
own.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

p = argparse.ArgumentParser()
p.add_argument("--build", required=True)
p.add_argument("--work", required=True)
p.add_argument("--fs-kind", default="ext4", help="ext4, xfs, btrfs or other: which goals apply")
p.add_argument("--sizes", default="16,256,1024")
p.add_argument("--shapes", default="text,crlf,nolf,random")
p.add_argument("--runs", type=int, default=7)
p.add_argument("--extras", action="store_true",
               help="also TEMP unset, start-up, the crowded directory and memory")
p.add_argument("--dir-names", type=int, default=50000)
p.add_argument("--dir-runs", type=int, default=3)
p.add_argument("--goals-file", help="appends each goal here, one a line, for the summary")
p.add_argument("--tree", action="store_true",
               help="the tree of small files against the floor loop, perl -pi and dos2unix's tools")
p.add_argument("--tree-files", type=int, default=2000)
p.add_argument("--tree-runs", type=int, default=5)
p.add_argument("--parallel", action="store_true",
               help="the tree by several korvelt processes at once (xargs -P)")
args = p.parse_args()
args.build = os.path.abspath(args.build)
args.work = os.path.abspath(args.work)

here = os.path.dirname(os.path.abspath(__file__))
korvelt = os.path.join(args.build, "korvelt")
pass_bench = os.path.join(args.build, "conversion_bench")
baseline = os.path.join(args.build, "baseline_bench")
spawn = os.path.join(args.build, "spawn_bench")
tr, cp, mv = shutil.which("tr"), shutil.which("cp"), shutil.which("mv")
work = args.work
temp = os.path.join(work, "TEMP")  # korvelt's work directory, beside the files
floor_temp = os.path.join(work, "FTEMP")
pipe_temp = os.path.join(work, "CTEMP")
for d in (temp, floor_temp, pipe_temp):
    os.makedirs(d, exist_ok=True)
result_file = os.path.join(work, "spawn.out")
fs = args.fs_kind


class Timed:
    def __init__(self, seconds, peak, status, user):
        self.seconds, self.peak, self.status, self.user = seconds, peak, status, user

    def __add__(self, other):
        return Timed(self.seconds + other.seconds, max(self.peak, other.peak),
                     self.status or other.status, self.user + other.user)


def run(argv, cwd=work, stdin=None, stdout=None, env=None):
    """Runs argv through the spawn helper."""
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    fout = open(stdout, "wb") if stdout else subprocess.DEVNULL
    if env is None:
        env = dict(os.environ, TEMP=temp)
    subprocess.run([spawn, result_file] + argv, cwd=cwd, stdin=fin, stdout=fout,
                   stderr=subprocess.DEVNULL, env=env, check=True)
    for f in (fin, fout):
        if f is not subprocess.DEVNULL:
            f.close()
    with open(result_file) as f:
        seconds, peak, status, user = f.read().split()
    return Timed(float(seconds), int(peak), int(status), float(user))


class Contender:
    def __init__(self, name, setup, timed):
        self.name, self.setup, self.timed = name, setup, timed
        self.times, self.users, self.peaks = [], [], []


def rounds(contenders, runs, sync=False):
    """Interleaved runs: one of each contender per round, order rotating."""
    for r in range(runs):
        order = contenders[r % len(contenders):] + contenders[: r % len(contenders)]
        for c in order:
            if c.setup:
                c.setup()
            if sync:
                os.sync()
            t = c.timed()
            if t.status != 0:
                sys.exit("%s failed with status %d" % (c.name, t.status))
            c.times.append(t.seconds)
            c.users.append(t.user)
            c.peaks.append(t.peak)


def fmt_time(t):
    return "%8.1f ms" % (t * 1e3) if t < 1 else "%8.3f s " % t


def show(c, user=False):
    med = statistics.median(c.times)
    extra = "  user %s" % fmt_time(statistics.median(c.users)).strip() if user else ""
    print("    %-38s %s  [%s .. %s]%s  peak %6d KiB"
          % (c.name, fmt_time(med), fmt_time(min(c.times)).strip(), fmt_time(max(c.times)).strip(),
             extra, max(c.peaks)))


def paired_ratio(a, b, user=False):
    """Median and range of the per-round ratios a/b (wall, or user time)."""
    xs, ys = (a.users, b.users) if user else (a.times, b.times)
    # A user time below the clock's step reads as one step.
    rs = sorted(max(x, 1e-3) / max(y, 1e-3) for x, y in zip(xs, ys))
    return statistics.median(rs), rs[0], rs[-1]


def goal(name, r, limit, strict=False):
    met = r[0] < limit if strict else r[0] <= limit
    figure = "%.2f (%.2f..%.2f)" % r
    over = "" if met else "  (%+.0f%% over)" % ((r[0] / limit - 1) * 100)
    line = "%-66s %-20s %s%s" % ("[%s] %s %s %g" % (fs, name, "<" if strict else "<=", limit), figure,
                                 "met" if met else "NOT MET", over)
    print("    goal: " + line)
    if args.goals_file:
        with open(args.goals_file, "a") as f:
            f.write(line + "\n")


def shown(name, r):
    print("    %-66s %.2f (%.2f..%.2f)" % ("[%s] %s" % (fs, name), r[0], r[1], r[2]))


def same_file(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def fs_type(path):
    lines = subprocess.run(["df", "--output=fstype,source,target", path], capture_output=True,
                           text=True).stdout.split("\n")
    if len(lines) < 2 or not lines[1].split():
        return "file system unknown"
    kind, source, target = lines[1].split()[:3]
    return "%s file system (%s, mounted on %s)" % (kind, source, target)


def korvelt_has_force():
    out = subprocess.run([korvelt, "--help"], capture_output=True, text=True)
    return "--force" in out.stdout + out.stderr


print("work files on: %s, %s" % (work, fs_type(work)))
print("machine: %d processors, load average %.1f at the start (others may be busy: see the spread)"
      % (os.cpu_count(), os.getloadavg()[0]))
print("runs: %d a contender, interleaved; peaks under %d KiB read as that (the spawn helper's own)\n"
      % (args.runs, run(["/bin/true"]).peak))

sizes = [int(s) for s in args.sizes.split(",") if s]
shapes = args.shapes.split(",")
shape_names = {"text": "ordinary CR LF text", "crlf": "only CR LF pairs", "nolf": "no line feed",
               "random": "random bytes, no 26"}
force = ["--force"] if korvelt_has_force() else []
if not force:
    print("(korvelt --help lists no --force: the random bytes run without it)\n")
korvelt_peaks = {}
source = os.path.join(work, "SOURCE.DAT")
expected = os.path.join(work, "EXPECTED.DAT")
targets = {}


def fresh(name):
    def make():
        shutil.copyfile(source, os.path.join(work, name))
    targets[name] = os.path.join(work, name)
    return make


def cp_tr_mv():
    """The plain shell way: a backup, the filter, the result moved over."""
    t = targets["T3.TXT"]
    backup, out = os.path.join(pipe_temp, "BACKUP.TXT"), os.path.join(pipe_temp, "T3.NEW")
    total = run([cp, t, backup]) + run([tr, "-d", "\\n"], stdin=t, stdout=out) + run([mv, out, t])
    start = time.perf_counter()
    os.remove(backup)
    total.seconds += time.perf_counter() - start
    return total


for size in sizes:
    for shape in shapes:
        print("== %s, %d MiB, %s" % (fs, size, shape_names[shape]))
        subprocess.run([sys.executable, os.path.join(here, "make_input.py"), shape,
                        str(size << 20), source], check=True)
        run([tr, "-d", "\\n"], stdin=source, stdout=expected)
        extra = force if shape == "random" else []

        # The conversion pass alone beside the floor's pass.
        out = os.path.join(work, "OUT.DAT")

        def no_out():
            if os.path.exists(out):
                os.remove(out)

        conv = Contender("conversion pass (emulated PC)", no_out,
                         lambda: run([pass_bench, work, "SOURCE.DAT", "OUT.DAT"]))
        floor_pass = Contender("floor's pass (64 KiB, dispatched)", no_out,
                               lambda: run([baseline, "--pass", source, out]))
        rounds([conv, floor_pass], args.runs)
        no_out()
        conv.timed()
        if not same_file(out, expected):
            sys.exit("the conversion pass's output is wrong")
        no_out()
        show(conv, user=True)
        show(floor_pass, user=True)
        r = paired_ratio(conv, floor_pass, user=True)
        text = "%d MiB %s: pass user time / floor's pass" % (size, shape)
        if size >= 256:
            goal(text, r, 1.5)
        else:
            shown(text + " (goal from 256 MiB)", r)

        # The whole in-place run.
        whole = Contender("korvelt, in place", fresh("T1.TXT"),
                          lambda: run([korvelt] + extra + ["T1.TXT"]))
        floor = Contender("floor: the three steps", fresh("T2.TXT"),
                          lambda: run([baseline, "T2.TXT", floor_temp]))
        pipe = Contender("cp + tr -d '\\n' + mv", fresh("T3.TXT"), cp_tr_mv)
        rounds([whole, floor, pipe], args.runs, sync=True)
        for name in targets:
            if not same_file(targets[name], expected):
                sys.exit("%s's result is wrong" % name)
            os.remove(targets[name])
        for d in (temp, floor_temp, pipe_temp):
            if os.listdir(d):
                sys.exit("work files left in %s" % d)
        for c in (whole, floor, pipe):
            show(c)
        limit = 1.05 if fs == "ext4" else 1.10
        floor_sizes = (16, 256) if fs == "ext4" else (256,)
        r = paired_ratio(whole, floor)
        text = "%d MiB %s: korvelt / three-step floor" % (size, shape)
        if size in floor_sizes and fs in ("ext4", "xfs", "btrfs", "tmpfs"):
            goal(text, r, limit)
        else:
            shown(text, r)
        goal("%d MiB %s: korvelt / cp+tr+mv" % (size, shape), paired_ratio(whole, pipe), 1.0,
             strict=True)
        korvelt_peaks[(size, shape)] = max(whole.peaks)
        print("    peaks of the programs themselves: korvelt %d KiB, conversion pass %d KiB, floor %d KiB"
              % (max(whole.peaks), max(conv.peaks), max(floor.peaks)))
        os.remove(source)
        os.remove(expected)


def tree_paths(n):
    """A tree of n names, a hundred to a directory, 8.3 each."""
    return [os.path.join("D%02d" % (i // 100), "F%04d.TXT" % i) for i in range(n)]


def make_tree(master, paths):
    block = open(source, "rb").read()
    for i, name in enumerate(paths):
        path = os.path.join(master, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Each file its own 4 KiB of CR LF text, cut at a line end.
        at = block.index(b"\r\n", (i * 997) % (len(block) - 8192)) + 2
        with open(path, "wb") as f:
            f.write(block[at:at + 4096])


def fresh_tree(master, copy):
    def make():
        if os.path.exists(copy):
            shutil.rmtree(copy)
        shutil.copytree(master, copy)
    return make


def tree_is_converted(master, copy, paths):
    for name in paths:
        with open(os.path.join(master, name), "rb") as f:
            want = f.read().replace(b"\n", b"")
        with open(os.path.join(copy, name), "rb") as f:
            if f.read() != want:
                return False
    return True


def tree_section():
    n = args.tree_files
    print("== %s, a tree of %d files of 4 KiB (CR LF text), %d rounds" % (fs, n, args.tree_runs))
    subprocess.run([sys.executable, os.path.join(here, "make_input.py"), "text", str(1 << 20), source],
                   check=True)
    paths = tree_paths(n)
    master = os.path.join(work, "TREE")
    make_tree(master, paths)
    listing = os.path.join(work, "TREE.LST")
    with open(listing, "w") as f:
        f.write("".join(p + "\n" for p in paths))
    xargs, perl = shutil.which("xargs"), shutil.which("perl")
    d2u, u2m = shutil.which("dos2unix"), shutil.which("unix2mac")
    copies = {k: os.path.join(work, "TREE" + k) for k in "KSFPD"}
    # TEMP unset, as most users run it: each process its own work
    # directory, in TMPDIR here so that it is on the file system measured.
    no_temp = {k: v for k, v in os.environ.items() if k != "TEMP"}
    no_temp["TMPDIR"] = temp
    one = Contender("korvelt, all in one call (side by side)", fresh_tree(master, copies["K"]),
                    lambda: run([korvelt] + paths, cwd=copies["K"], env=no_temp))
    serial = Contender("korvelt -j 1, all in one call", fresh_tree(master, copies["S"]),
                       lambda: run([korvelt, "-j", "1"] + paths, cwd=copies["S"], env=no_temp))
    loop = Contender("floor loop: the three steps a file", fresh_tree(master, copies["F"]),
                     lambda: run([xargs, "-a", listing, "-I{}", baseline, "{}", floor_temp],
                                 cwd=copies["F"]))
    contenders = [one, serial, loop]
    if perl:
        contenders.append(Contender("perl -pi -e 'tr/\\n//d'", fresh_tree(master, copies["P"]),
                                    lambda: run([perl, "-pi", "-e", "tr/\\n//d"] + paths,
                                                cwd=copies["P"])))
    if d2u and u2m:
        contenders.append(Contender("dos2unix, then unix2mac", fresh_tree(master, copies["D"]),
                                    lambda: run([d2u, "-q"] + paths, cwd=copies["D"])
                                    + run([u2m, "-q"] + paths, cwd=copies["D"])))
    else:
        print("    (dos2unix and unix2mac are not installed: scripts/test-deps.sh or run.sh installs them)")
    rounds(contenders, args.tree_runs, sync=True)
    for c in contenders:
        show(c)
    for k, copy in copies.items():
        if os.path.exists(copy):
            if not tree_is_converted(master, copy, paths):
                sys.exit("the tree converted by %s is wrong" % k)
            shutil.rmtree(copy)
    print("    korvelt: %.2f ms a file side by side, %.2f ms one at a time (medians); the floor loop: "
          "%.2f ms a file" % (statistics.median(one.times) / n * 1e3,
                              statistics.median(serial.times) / n * 1e3,
                              statistics.median(loop.times) / n * 1e3))
    goal("%d files of 4 KiB: korvelt / the floor loop" % n, paired_ratio(one, loop), 1.0)
    goal("%d files of 4 KiB: korvelt -j 1 / the floor loop" % n, paired_ratio(serial, loop), 1.0)
    for c in contenders[3:]:
        if c.name.startswith("perl"):
            shown("%d files of 4 KiB: korvelt / perl -pi" % n, paired_ratio(one, c))
        else:
            goal("%d files of 4 KiB: korvelt / dos2unix then unix2mac" % n, paired_ratio(one, c), 1.0,
                 strict=True)

    if args.parallel:
        # TEMP unset: each run its own private work directory, so nothing
        # shared makes the processes take turns.
        print("== %s, the same tree by several korvelt processes at once (xargs -P, TEMP unset)" % fs)
        # Each process one file at a time (-j 1): what is measured is that
        # the processes never wait for each other.
        ways = []
        for procs in (1, 2, 4, 8):
            copy = os.path.join(work, "TREEP%d" % procs)
            per = (n + procs - 1) // procs

            def timed(procs=procs, per=per, copy=copy):
                return run([xargs, "-a", listing, "-P", str(procs), "-n", str(per), korvelt, "-j", "1"],
                           cwd=copy, env=no_temp)
            ways.append(Contender("xargs -P%d -n%d korvelt" % (procs, per), fresh_tree(master, copy), timed))
        rounds(ways, args.tree_runs, sync=True)
        for c in ways:
            show(c)
        for procs in (1, 2, 4, 8):
            copy = os.path.join(work, "TREEP%d" % procs)
            if not tree_is_converted(master, copy, paths):
                sys.exit("the tree converted by %d processes at once is wrong" % procs)
            shutil.rmtree(copy)
        for a, b in zip(ways[1:], ways):
            goal("%s / %s" % (a.name.split(" -n")[0], b.name.split(" -n")[0]), paired_ratio(a, b), 1.0,
                 strict=True)
    shutil.rmtree(master)
    shutil.rmtree(os.path.join(temp, "korvelt-%d" % os.geteuid()), ignore_errors=True)
    os.remove(listing)
    os.remove(source)


if args.tree:
    tree_section()

if not args.extras:
    sys.exit(0)

# TEMP unset against TEMP beside the file: the default work directory.
print("== %s, TEMP unset against TEMP beside the file (256 MiB of text)" % fs)
subprocess.run([sys.executable, os.path.join(here, "make_input.py"), "text", str(256 << 20), source],
               check=True)
unset_env = {k: v for k, v in os.environ.items() if k != "TEMP"}
unset = Contender("korvelt, TEMP unset", fresh("T1.TXT"),
                  lambda: run([korvelt, "T1.TXT"], env=unset_env))
beside = Contender("korvelt, TEMP beside the file", fresh("T2.TXT"), lambda: run([korvelt, "T2.TXT"]))
rounds([unset, beside], args.runs, sync=True)
show(unset)
show(beside)
print("    (with TEMP unset: TMPDIR=%s, HOME=%s on %s)"
      % (os.environ.get("TMPDIR", "(unset)"), os.environ.get("HOME", "(unset)"),
         fs_type(os.environ.get("HOME", "/"))))
goal("TEMP unset / TEMP beside the file", paired_ratio(unset, beside), 1.05)
for name in ("T1.TXT", "T2.TXT"):
    os.remove(targets[name])
os.remove(source)

# Start-up: a 0-byte file and the usage screen, beside a process that does nothing.
print("== start-up")
empty_dir = os.path.join(work, "EMPTY")
os.makedirs(empty_dir, exist_ok=True)
zero = os.path.join(empty_dir, "ZERO.TXT")


def make_zero():
    open(zero, "wb").close()


zero_run = Contender("korvelt on a 0-byte file", make_zero, lambda: run([korvelt, "ZERO.TXT"], cwd=empty_dir))
# "/?": with no file and a standard input that is no terminal, korvelt is
# a filter.
usage = Contender("korvelt's usage screen", None, lambda: run([korvelt, "/?"], cwd=empty_dir))
nothing = Contender("a process that does nothing (true)", None, lambda: run(["/bin/true"], cwd=empty_dir))
rounds([zero_run, usage, nothing], max(args.runs, 30))
for c in (zero_run, usage, nothing):
    show(c)
goal("0-byte file / true", paired_ratio(zero_run, nothing), 2.5)
goal("usage screen / true", paired_ratio(usage, nothing), 1.5)

# Look-up: a 0-byte run in a directory of many long names sharing a prefix.
print("== a 0-byte file among %d long names sharing one prefix" % args.dir_names)
crowd = os.path.join(work, "CROWD")
os.makedirs(crowd, exist_ok=True)
for i in range(args.dir_names):
    open(os.path.join(crowd, "a long file name shared by all %05d.text" % i), "wb").close()


def zero_in(d):
    def make():
        open(os.path.join(d, "ZERO.TXT"), "wb").close()
    return make


in_crowd = Contender("korvelt among %d names" % args.dir_names, zero_in(crowd),
                     lambda: run([korvelt, "ZERO.TXT"], cwd=crowd))
in_empty = Contender("korvelt in an empty directory", zero_in(empty_dir),
                     lambda: run([korvelt, "ZERO.TXT"], cwd=empty_dir))
rounds([in_crowd, in_empty], args.dir_runs)
show(in_crowd)
show(in_empty)
goal("%d names / empty directory" % args.dir_names, paired_ratio(in_crowd, in_empty), 2)
shutil.rmtree(crowd)

# Memory.
print("== peak resident memory of korvelt")
peaks = sorted(list(korvelt_peaks.values()) + [max(zero_run.peaks), max(usage.peaks)])
print("    from %d to %d KiB over every size and shape, the 0-byte run and the usage screen"
      % (peaks[0], peaks[-1]))
mib = 1024.0
goal("peak at every size, in MiB", (peaks[-1] / mib,) * 3, 4)
goal("peak, 0-byte run among %d names, in MiB" % args.dir_names, (max(in_crowd.peaks) / mib,) * 3, 4)
