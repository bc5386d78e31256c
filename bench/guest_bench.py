#!/usr/bin/env python3
"""Runs the in-guest micro-benchmarks and prints their figures.

Boots the test build of the kernel (boot-image-test) on one CPU under
"-icount shift=0,sleep=off": the time-stamp counter then advances once per executed instruction,
so a figure is an instruction count per operation and the same on a busy or an idle machine.
The guest runs the benchmarks selected by "kbench=" at the end of start-up; the boot then ends
(with no root file system, in the "No working init found." panic) and the emulator exits.

usage: guest_bench.py BUILD_DIR [--select all|alloc|alloc.<name>,...] [--memory 256M] [--timeout 120]
Exit status 0 when the run finished ("bench: done") with no fatal report, 1 otherwise.
"""
import argparse
import os
import re
import subprocess
import sys

FATAL = ["Oops", "Kernel panic", "WARNING:", "BUG:", "general protection fault", "PANIC: early exception"]


def main():
    ap = argparse.ArgumentParser(description="Run the in-guest micro-benchmarks.")
    ap.add_argument("build")
    ap.add_argument("--select", default="all", help='value of "kbench=" (default all)')
    ap.add_argument("--memory", default="256M")
    ap.add_argument("--cpu", default="qemu64")
    ap.add_argument("--timeout", type=float, default=120)
    args = ap.parse_args()

    image = os.path.join(args.build, "boot-image-test")
    if not os.path.exists(image):
        sys.exit(f"guest_bench: {image} is missing; build first")
    # Instruction counting needs the single-threaded translator: no thread=multi here.
    cmd = ["qemu-system-x86_64", "-machine", "q35", "-cpu", args.cpu, "-smp", "1", "-m", args.memory,
           "-accel", "tcg", "-icount", "shift=0,sleep=off", "-display", "none", "-no-reboot",
           "-serial", "stdio", "-monitor", "none", "-kernel", image,
           "-append", f"earlyprintk=serial,ttyS0,115200 kbench={args.select}"]
    try:
        run = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=args.timeout)
        out, timed_out = run.stdout, False
    except subprocess.TimeoutExpired as e:
        out, timed_out = e.stdout or b"", True
    text = out.decode("utf-8", "replace").replace("\r\n", "\n")
    log = os.path.join(args.build, "boot-logs", "guest-bench.log")
    os.makedirs(os.path.dirname(log), exist_ok=True)
    with open(log, "w") as f:
        f.write(text)

    figures = [m.group(1) for m in re.finditer(r"^\[[ 0-9.]+\] (bench: .*)$", text, re.M)]
    for line in figures:
        print(line)
    problems = []
    if timed_out:
        problems.append(f"no restart within {args.timeout:.0f} s")
    if not any(line.startswith("bench: done") for line in figures):
        problems.append("the benchmarks did not finish")
    # With no root file system the boot ends in this panic once the benchmarks have run.
    judged = text.replace("Kernel panic - not syncing: No working init found.", "")
    problems += [f"fatal report in output: {f!r}" for f in FATAL if f in judged]
    for p in problems:
        print(f"guest_bench: {p} (serial log in {log})", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
