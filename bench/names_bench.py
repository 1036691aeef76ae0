#!/usr/bin/env python3
"""Start-up and name look-up of the korvelt binary: a 0-byte conversion in an
empty directory and in one of many long names sharing a prefix, the usage
screen, and a process that does nothing, in paired, interleaved runs.

    python3 bench/names_bench.py KORVELT [NAMES] [RUNS]

NAMES (default 10000) long names are made in a fresh directory under /tmp;
each round runs every case once, in turn, so that the machine's load falls
on all of them alike.  Prints the median, the quartiles and the peak
resident size (of the program itself, from wait4) of each case, and how
often one run lists each directory (under strace, when it is installed).
"""
import os
import pty
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def spawn(argv, cwd, env, tty=False):
    """Wall seconds of one run and what it printed; on a terminal of its
    own when tty is set (a pseudo-terminal that a thread drains)."""
    here = os.getcwd()
    out = tempfile.TemporaryFile()
    if tty:
        master, slave = pty.openpty()
        got = []
        drain = threading.Thread(target=lambda: _drain(master, got))
        drain.start()
        fds = [(os.POSIX_SPAWN_DUP2, slave, 0), (os.POSIX_SPAWN_DUP2, slave, 1),
               (os.POSIX_SPAWN_DUP2, slave, 2)]
    else:
        null = os.open(os.devnull, os.O_RDWR)
        fds = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, out.fileno(), 1),
               (os.POSIX_SPAWN_DUP2, null, 2)]
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=fds,
                             setsid=tty)
        _, status, _ = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.chdir(here)
    if tty:
        os.close(slave)
        drain.join()
        os.close(master)
        printed = b"".join(got)
    else:
        os.close(null)
        out.seek(0)
        printed = out.read()
    out.close()
    if os.waitstatus_to_exitcode(status) != 0 or b"OOPS" in printed:
        return elapsed, None
    return elapsed, printed


def _drain(fd, got):
    while True:
        try:
            b = os.read(fd, 65536)
        except OSError:
            return
        if not b:
            return
        got.append(b)


def peak_kib(argv, cwd, env):
    """Peak resident KiB of the program itself, as GNU time reports it."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "/dev/stderr"] + argv, cwd=cwd,
                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1])


def quartiles(xs):
    q = statistics.quantiles(xs, n=4)
    return q[0], statistics.median(xs), q[2]


def listings(argv, cwd, env):
    """Directory opens of one run, by path."""
    if not shutil.which("strace"):
        return {}
    log = os.path.join(cwd, "..", "strace.out")
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat", "-o", log] + argv,
                   cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = {}
    with open(log) as f:
        for line in f:
            if "openat(" in line and "O_DIRECTORY" in line and "= -1" not in line:
                path = line.split('"')[1]
                counts[path] = counts.get(path, 0) + 1
    os.unlink(log)
    return counts


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    korvelt = os.path.abspath(sys.argv[1])
    names = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 41
    top = tempfile.mkdtemp(prefix="KN", dir="/tmp")
    try:
        empty = os.path.join(top, "EMPTY")
        big = os.path.join(top, "BIG")
        temp = os.path.join(top, "TEMP")
        for d in (empty, big, temp):
            os.mkdir(d, 0o700)
        for i in range(names):
            open(os.path.join(big, "a-long-name-sharing-one-prefix-%05d.txt" % i), "w").close()
        long_target = "a-long-name-sharing-one-prefix-%05d.txt" % (names // 2)
        # The same file by its alias: the names sort by their number, and
        # each takes the next number of its stem.
        k = names // 2 + 1
        alias = "%s~%d.TXT" % ("A-LONG"[:7 - len(str(k))], k)
        for d in (empty, big):
            open(os.path.join(d, "F.TXT"), "w").close()
        env = {"PATH": "/usr/bin:/bin", "TEMP": temp, "TERM": "xterm"}
        nothing = shutil.which("true")
        # label, argv, directory, on a terminal
        cases = [
            ("0-byte, empty directory", [korvelt, "F.TXT"], empty, False),
            ("0-byte 8.3 name, %d long names" % names, [korvelt, "F.TXT"], big, False),
            ("0-byte long name, %d long names" % names, [korvelt, long_target], big, False),
            ("0-byte by its alias, %d long names" % names, [korvelt, alias], big, False),
            ("0-byte, empty directory, terminal", [korvelt, "F.TXT"], empty, True),
            ("usage screen", [korvelt], empty, False),
            ("usage screen, terminal", [korvelt], empty, True),
            ("a process that does nothing", [nothing], empty, False),
        ]
        failed = set()
        for label, argv, cwd, tty in cases:  # warm the caches once
            if spawn(argv, cwd, env, tty)[1] is None:
                failed.add(label)
        times = {c[0]: [] for c in cases}
        for _ in range(runs):
            for label, argv, cwd, tty in cases:
                if label not in failed:
                    times[label].append(spawn(argv, cwd, env, tty)[0])
        fs = subprocess.run(["stat", "-f", "-c", "%T", top], capture_output=True,
                            text=True).stdout.strip()
        print("%d paired rounds in %s (%s), load %.2f; medians and quartiles of wall time" %
              (runs, top, fs, os.getloadavg()[0]))
        print("  %-44s %8s %8s %8s %9s" % ("case", "q1 ms", "median", "q3 ms", "peak KiB"))
        for label, argv, cwd, tty in cases:
            if label in failed:
                print("  %-44s the run failed: not measured" % label)
                continue
            q1, med, q3 = quartiles(times[label])
            print("  %-44s %8.2f %8.2f %8.2f %9d" %
                  (label, q1 * 1e3, med * 1e3, q3 * 1e3, peak_kib(argv, cwd, env)))
        base = times[cases[0][0]]
        for label, _, _, _ in cases[1:4]:
            if label in failed:
                continue
            r = [a / b for a, b in zip(times[label], base)]
            q1, med, q3 = quartiles(r)
            print("  %-44s %.2f x the empty directory, paired (q1 %.2f, q3 %.2f): %s" %
                  (label, med, q1, q3, "met" if med <= 3 else "NOT met"))
        for label, argv, cwd, _ in cases[:4]:
            counts = {} if label in failed else listings(argv, cwd, env)
            if counts:
                print("  %-44s %d directory opens, at most %d of one directory" %
                      (label, sum(counts.values()), max(counts.values())))
    finally:
        shutil.rmtree(top)


if __name__ == "__main__":
    main()
