#!/usr/bin/env python3
"""Starts a program, waits for its window (by title, on the current X display)
and for it to settle, then measures what it costs while nobody touches it:
its CPU time as a share of one core and the context switches of all its
threads per second. Prints results.tsv lines for lifecycle-report.py and ends
the program.

    idle-process.py --label L [--window-title T] [--settle S] [--window S] -- PROGRAM [ARGS...]
"""
import argparse
import glob
import os
import signal
import subprocess
import sys
import time


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        # The command name may hold spaces: the fields start after its ')'.
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def switches_by_thread(pid):
    counts = {}
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        tid = status.split("/")[4]
        total = 0
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split(":")[1])
        except OSError:
            continue  # the thread ended meanwhile
        counts[tid] = total
    return counts


def window_shown(title):
    try:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    return f'"{title}"' in tree


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--label", required=True)
    p.add_argument("--window-title")
    p.add_argument("--settle", type=float, default=2.0)
    p.add_argument("--window", type=float, default=3.0)
    p.add_argument("command", nargs=argparse.REMAINDER)
    args = p.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        p.error("no program to run")

    program = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if args.window_title:
            deadline = time.monotonic() + 30
            while not window_shown(args.window_title):
                if program.poll() is not None or time.monotonic() > deadline:
                    print(f"idle-process: {command[0]} showed no window \"{args.window_title}\"", file=sys.stderr)
                    return 1
                time.sleep(0.2)
        time.sleep(args.settle)

        t0, cpu0, sw0 = time.monotonic(), cpu_seconds(program.pid), switches_by_thread(program.pid)
        time.sleep(args.window)
        t1, cpu1, sw1 = time.monotonic(), cpu_seconds(program.pid), switches_by_thread(program.pid)
        if program.poll() is not None:
            print(f"idle-process: {command[0]} ended while it was measured", file=sys.stderr)
            return 1
        seconds = t1 - t0
        # A thread started meanwhile counts from nothing.
        switches = sum(n - sw0.get(tid, 0) for tid, n in sw1.items())
        print(f"{args.label}\tidle_cpu_pct\t{100.0 * (cpu1 - cpu0) / seconds:.4f}")
        print(f"{args.label}\tidle_switches_per_s\t{switches / seconds:.4f}")
        return 0
    finally:
        if program.poll() is None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(timeout=10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()


if __name__ == "__main__":
    sys.exit(main())
