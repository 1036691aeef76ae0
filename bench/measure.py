#!/usr/bin/env python3
"""korvelt's benchmarks on Linux: paired, interleaved runs, medians and spread.

Run through bench/run.sh, which builds the programs first.  Every program is
timed as a direct child of this script (no shell in between): wall time
around fork, exec and wait, and the child's own peak resident size from
wait4.  Within a round every contender runs once, in an order that rotates
from round to round, each starting from a fresh copy of the same input made
before its clock starts; figures are the medians of the rounds, with the
lowest and highest beside them, and a ratio is the median of the rounds'
own ratios.
Peaks below the spawn helper's own (under 1 MiB) read as its own.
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
p.add_argument("--sizes", default="16,256,1024")
p.add_argument("--shapes", default="text,crlf,nolf,random")
p.add_argument("--runs", type=int, default=7)
p.add_argument("--dir-names", type=int, default=10000)
p.add_argument("--dir-runs", type=int, default=3)
args = p.parse_args()
args.build = os.path.abspath(args.build)
args.work = os.path.abspath(args.work)

here = os.path.dirname(os.path.abspath(__file__))
korvelt = os.path.join(args.build, "korvelt")
pass_bench = os.path.join(args.build, "conversion_bench")
baseline = os.path.join(args.build, "baseline_bench")
spawn = os.path.join(args.build, "spawn_bench")
tr = shutil.which("tr")
work = args.work
temp = os.path.join(work, "TEMP")
os.makedirs(temp, exist_ok=True)
result_file = os.path.join(work, "spawn.out")
goals = []  # (name, figure, met)


def run(argv, cwd=work, stdin=None, stdout=None):
    """Runs argv through the spawn helper; returns (seconds, peak KiB, status)."""
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    fout = open(stdout, "wb") if stdout else subprocess.DEVNULL
    env = dict(os.environ, TEMP=temp)
    subprocess.run([spawn, result_file] + argv, cwd=cwd, stdin=fin, stdout=fout,
                   stderr=subprocess.DEVNULL, env=env, check=True)
    for f in (fin, fout):
        if f is not subprocess.DEVNULL:
            f.close()
    with open(result_file) as f:
        seconds, peak, status = f.read().split()
    return float(seconds), int(peak), int(status)


class Contender:
    def __init__(self, name, setup, timed):
        self.name, self.setup, self.timed = name, setup, timed
        self.times, self.peaks = [], []


def rounds(contenders, runs, sync=False):
    """Interleaved runs: one of each contender per round, order rotating."""
    for r in range(runs):
        order = contenders[r % len(contenders):] + contenders[: r % len(contenders)]
        for c in order:
            if c.setup:
                c.setup()
            if sync:
                os.sync()
            t, m, status = c.timed()
            if status != 0:
                sys.exit("%s failed with status %d" % (c.name, status))
            c.times.append(t)
            c.peaks.append(m)


def fmt_time(t):
    return "%8.1f ms" % (t * 1e3) if t < 1 else "%8.3f s " % t


def show(c):
    med = statistics.median(c.times)
    print("    %-34s %s  [%s .. %s]  peak %6d KiB"
          % (c.name, fmt_time(med), fmt_time(min(c.times)).strip(), fmt_time(max(c.times)).strip(),
             max(c.peaks)))


def paired_ratio(a, b):
    """Median and range of the per-round ratios a/b."""
    rs = sorted(x / y for x, y in zip(a.times, b.times))
    return statistics.median(rs), rs[0], rs[-1]


def goal(name, figure, met):
    goals.append((name, figure, met))
    print("    goal: %-62s %-24s %s" % (name, figure, "met" if met else "NOT MET"))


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


print("work files on: %s, %s" % (work, fs_type(work)))
print("machine: %d processors, load average %.1f at the start (others may be building: see the spread)"
      % (os.cpu_count(), os.getloadavg()[0]))
print("runs: %d a contender, interleaved; peaks under %d KiB read as that (the spawn helper's own)\n"
      % (args.runs, run(["/bin/true"])[1]))

sizes = [int(s) for s in args.sizes.split(",") if s]
shapes = args.shapes.split(",")
shape_names = {"text": "ordinary CR LF text", "crlf": "only CR LF pairs", "nolf": "no line feed",
               "random": "random bytes, no 26"}
korvelt_peaks = {}

for size in sizes:
    for shape in shapes:
        print("== %d MiB, %s" % (size, shape_names[shape]))
        source = os.path.join(work, "SOURCE.DAT")
        expected = os.path.join(work, "EXPECTED.DAT")
        subprocess.run([sys.executable, os.path.join(here, "make_input.py"), shape,
                        str(size << 20), source], check=True)
        run([tr, "-d", "\\n"], stdin=source, stdout=expected)

        # The conversion pass alone beside a plain copy loop.
        out = os.path.join(work, "OUT.DAT")

        def no_out():
            if os.path.exists(out):
                os.remove(out)

        conv = Contender("conversion pass (emulated PC)", no_out,
                         lambda: run([pass_bench, work, "SOURCE.DAT", "OUT.DAT"]))
        copy = Contender("64 KiB read-and-write copy loop", no_out,
                         lambda: run([baseline, "--copy", source, out]))
        rounds([conv, copy], args.runs)
        no_out()
        conv.timed()
        if not same_file(out, expected):
            sys.exit("the conversion pass's output is wrong")
        no_out()
        show(conv)
        show(copy)
        r = paired_ratio(conv, copy)
        goal("%d MiB %s: pass / copy loop <= 1.1" % (size, shape), "%.2f (%.2f..%.2f)" % r, r[0] <= 1.1)

        # The whole in-place run.
        targets = {}

        def fresh(name):
            def make():
                shutil.copyfile(source, os.path.join(work, name))
            targets[name] = os.path.join(work, name)
            return make

        def tr_pipeline():
            t = os.path.join(work, "T3.NEW")
            result = run([tr, "-d", "\\n"], stdin=targets["T3.TXT"], stdout=t)
            start = time.perf_counter()
            os.rename(t, targets["T3.TXT"])
            return (result[0] + time.perf_counter() - start,) + result[1:]

        whole = Contender("korvelt, in place", fresh("T1.TXT"), lambda: run([korvelt, "T1.TXT"]))
        floor = Contender("floor: baseline, in place", fresh("T2.TXT"), lambda: run([baseline, "T2.TXT"]))
        pipe = Contender("tr -d '\\n' < f > t, rename t f", fresh("T3.TXT"), tr_pipeline)
        rounds([whole, floor, pipe], args.runs, sync=True)
        for name in targets:
            if not same_file(targets[name], expected):
                sys.exit("%s's result is wrong" % name)
            os.remove(targets[name])
        if os.listdir(temp):
            sys.exit("work files left in TEMP")
        for c in (whole, floor, pipe):
            show(c)
        # The goals are set at 256 MiB and up; smaller figures are shown.
        for other, name, limit, strict in ((floor, "floor", 1.15, False), (pipe, "tr pipeline", 1.0, True)):
            r = paired_ratio(whole, other)
            text = "%d MiB %s: korvelt / %s %s %g" % (size, shape, name, "<" if strict else "<=", limit)
            if size >= 256:
                goal(text, "%.2f (%.2f..%.2f)" % r, r[0] < limit if strict else r[0] <= limit)
            else:
                print("    %-70s %.2f (%.2f..%.2f)" % (text, r[0], r[1], r[2]))
        korvelt_peaks[(size, shape)] = max(whole.peaks)
        print("    peaks of the programs themselves: korvelt %d KiB, conversion pass %d KiB, baseline %d KiB, "
              "tr %d KiB" % (max(whole.peaks), max(conv.peaks), max(floor.peaks), max(pipe.peaks)))
        os.remove(source)
        os.remove(expected)

# Start-up: a 0-byte file and the usage screen, beside a process that does nothing.
print("== start-up")
empty_dir = os.path.join(work, "EMPTY")
os.makedirs(empty_dir, exist_ok=True)
zero = os.path.join(empty_dir, "ZERO.TXT")


def make_zero():
    open(zero, "wb").close()


zero_run = Contender("korvelt on a 0-byte file", make_zero, lambda: run([korvelt, "ZERO.TXT"], cwd=empty_dir))
usage = Contender("korvelt's usage screen", None, lambda: run([korvelt], cwd=empty_dir))
nothing = Contender("a process that does nothing (true)", None, lambda: run(["/bin/true"], cwd=empty_dir))
rounds([zero_run, usage, nothing], max(args.runs, 30))
for c in (zero_run, usage, nothing):
    show(c)
z, u, n = (statistics.median(c.times) for c in (zero_run, usage, nothing))
goal("0-byte file <= 4 ms", "%.1f ms" % (z * 1e3), z <= 0.004)
goal("usage screen <= 2 ms", "%.1f ms" % (u * 1e3), u <= 0.002)
print("    (spawning and waiting for a process here costs %.1f ms of each figure)" % (n * 1e3))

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
r = paired_ratio(in_crowd, in_empty)
goal("%d names / empty directory <= 3" % args.dir_names, "%.1f (%.1f..%.1f)" % r, r[0] <= 3)
shutil.rmtree(crowd)

# Memory.
print("== peak resident memory of korvelt")
peaks = sorted(list(korvelt_peaks.values()) + [max(zero_run.peaks), max(usage.peaks)])
print("    from %d to %d KiB over every size and shape, the 0-byte run and the usage screen" % (peaks[0], peaks[-1]))
print("    (among %d names: %d KiB)"
      % (args.dir_names, max(in_crowd.peaks)))
goal("peak <= 4 MiB for every size", "%d KiB" % peaks[-1], peaks[-1] <= 4096)
goal("peak flat: largest - smallest <= 256 KiB", "%d KiB" % (peaks[-1] - peaks[0]), peaks[-1] - peaks[0] <= 256)

print("\n== goals")
for name, figure, met in goals:
    print("  %-66s %-24s %s" % (name, figure, "met" if met else "NOT MET"))
