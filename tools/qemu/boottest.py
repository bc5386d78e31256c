#!/usr/bin/env python3
"""Boots a scenario in QEMU and judges its serial output.

A scenario file (tests/boot/*.boot) holds lines "key: value":
  image:    file in the build directory to boot (default boot-image)
  memory:   guest memory (default 1G)
  smp:      CPUs (default 4)
  machine:  QEMU machine type (default q35); a second -machine under qemu: would not replace it
  cpu:      processor model (default qemu64)
  firmware: bios (SeaBIOS, default) or efi (OVMF)
  append:   kernel command line
  initrd:   file in the build directory handed over as the initial RAM disk
  qemu:     extra QEMU arguments (may repeat)
  timeout:  hard limit in seconds (default 60)
  clock:    "instructions" runs the guest under instruction counting (one instruction a
            nanosecond, idle time skipped): every guest clock then follows executed instructions,
            so measurements of time inside the guest do not depend on the load of the host
  expect:   a text that must appear, in the order of the expect lines (may repeat)
  expect-re: a regular expression that must match a line, in order (may repeat)
  forbid:   a text that must not appear (may repeat)
  allow:    a normally fatal text that this scenario expects (oops, panic, WARNING)
  end:      a text after which the run is complete; QEMU is stopped there
  file:     NAME HEX...: bytes the scenario writes before the run (may repeat); a qemu argument
            names the file as {file:NAME}
The run fails on an oops, a panic or a "WARNING:" line unless allowed, on a missing expected
text, and when QEMU neither exits nor reaches the end text within the time limit.
A boot without a first user program ends in the panic NORMAL_END: that panic is the normal end
of start-up, not a fault. Its report (the panic line and, with panic=0, the end marker) is left
out of the fatal-report check and the run is complete once it is printed, unless the scenario
names its own end. Any other panic still fails, as does any oops, BUG or warning before it that
the scenario does not allow. A command line
that selects in-kernel tests ("ktest=") also needs a test summary showing that at least one ran.
"""
import os
import re
import select
import subprocess
import sys
import time

NORMAL_END = "Kernel panic - not syncing: No working init found."
FATAL = ["Oops", "Kernel panic", "WARNING:", "BUG:", "general protection fault", "PANIC: early exception"]


def parse(path):
    sc = {"image": "boot-image", "memory": "1G", "smp": "4", "machine": "q35", "cpu": "qemu64", "firmware": "bios",
          "append": "", "timeout": "60", "clock": "", "expect": [], "forbid": [], "allow": [], "qemu": [],
          "end": None, "initrd": None, "file": []}
    with open(path) as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            key, _, value = line.partition(":")
            key, value = key.strip(), value[1:] if value.startswith(" ") else value
            if key == "expect":
                sc["expect"].append(("text", value))
            elif key == "expect-re":
                sc["expect"].append(("re", value))
            elif key in ("forbid", "allow", "qemu", "file"):
                sc[key].append(value)
            elif key in sc:
                sc[key] = value
            else:
                raise SystemExit(f"{path}: unknown key {key!r}")
    return sc


KTEST_SUMMARY = re.compile(r"ktest: (\d+) passed, (\d+) failed$", re.M)


def ktest_problems(append, text):
    """In-kernel tests selected on the command line must have run: a selection that matches
    nothing (a renamed suite) would otherwise read as a clean "0 passed, 0 failed"."""
    problems = []
    for arg in append.split():
        if arg.startswith("ktest="):
            runs = KTEST_SUMMARY.findall(text)
            if not runs:
                problems.append("no in-kernel test summary")
            elif sum(int(p) + int(f) for p, f in runs) == 0:
                problems.append(f"no in-kernel test ran for {arg!r}")
    return problems


def normal_end_printed(out):
    """The whole line of the normal end's panic has arrived."""
    i = out.find(NORMAL_END.encode())
    return i >= 0 and out.find(b"\n", i) >= 0


def without_normal_end(text):
    """The output with the normal end's panic report removed. Its text names its cause, so it is
    never the end of another fault: an oops, a BUG or a warning before it is judged on its own."""
    i = text.find(NORMAL_END)
    if i < 0:
        return text
    after = text[i:].split("\n")
    rest = [l for l in after[1:] if not l.startswith("---[ end " + NORMAL_END)]
    return text[:i] + "\n".join(rest)


def unescape(text):
    return text.encode().decode("unicode_escape")


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: boottest.py BUILD_DIR SCENARIO")
    build, path = sys.argv[1], sys.argv[2]
    sc = parse(path)
    name = os.path.splitext(os.path.basename(path))[0]
    image = os.path.join(build, sc["image"])
    cmd = ["qemu-system-x86_64", "-machine", sc["machine"], "-cpu", sc["cpu"], "-smp", sc["smp"],
           "-m", sc["memory"], "-display", "none", "-no-reboot",
           "-serial", "stdio", "-monitor", "none", "-kernel", image, "-append", sc["append"]]
    if sc["clock"] == "instructions":
        # Instruction counting needs the single-threaded translator.
        cmd += ["-accel", "tcg", "-icount", "shift=0,sleep=off"]
    elif sc["clock"]:
        raise SystemExit(f"{path}: unknown clock: {sc['clock']}")
    else:
        cmd += ["-accel", "tcg,thread=multi"]
    if sc["firmware"] == "efi":
        cmd += ["-bios", "/usr/share/ovmf/OVMF.fd"]
    if sc["initrd"]:
        cmd += ["-initrd", os.path.join(build, sc["initrd"])]
    files_dir = os.path.join(build, "boot-files", name)
    files = {}
    for spec in sc["file"]:
        fname, *hexbytes = spec.split()
        os.makedirs(files_dir, exist_ok=True)
        files[fname] = os.path.join(files_dir, fname)
        with open(files[fname], "wb") as f:
            f.write(bytes(int(b, 16) for b in hexbytes))
    for extra in sc["qemu"]:
        for arg in extra.split():
            for fname, fpath in files.items():
                arg = arg.replace("{file:" + fname + "}", fpath)
            cmd.append(arg)

    timeout = float(sc["timeout"])
    log_path = os.path.join(build, "boot-logs", name + ".log")
    os.makedirs(os.path.dirname(log_path), exist_ok=True)
    print("+ " + " ".join(cmd), flush=True)
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    out = b""
    ended, timed_out = False, False
    end_text = unescape(sc["end"]).encode() if sc["end"] else None
    while True:
        left = timeout - (time.monotonic() - start)
        if left <= 0:
            timed_out = True
            break
        ready, _, _ = select.select([proc.stdout], [], [], min(left, 0.5))
        if ready:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            out += chunk
            if end_text and end_text in out or not end_text and normal_end_printed(out):
                ended = True
                time.sleep(0.2)
                break
        elif proc.poll() is not None:
            break
    if proc.poll() is None:
        proc.kill()
    rest = proc.communicate()[0] or b""
    out += rest
    elapsed = time.monotonic() - start
    text = out.decode("utf-8", "replace").replace("\r\n", "\n")
    with open(log_path, "w") as f:
        f.write(text)

    problems = []
    if timed_out and not ended:
        problems.append(f"no end within {timeout:.0f} s")
    pos = 0
    for kind, want in sc["expect"]:
        if kind == "text":
            w = unescape(want)
            i = text.find(w, pos)
            if i < 0:
                problems.append(f"missing (in order): {want!r}")
            else:
                pos = i + len(w)
        else:
            m = re.compile(want, re.M).search(text, pos)
            if not m:
                problems.append(f"no line matches (in order): {want!r}")
            else:
                pos = m.end()
    problems += ktest_problems(sc["append"], text)
    judged = without_normal_end(text)
    for f in sc["forbid"]:
        if unescape(f) in judged:
            problems.append(f"forbidden text present: {f!r}")
    for fatal in FATAL:
        if fatal in judged and not any(fatal in a or a in fatal for a in sc["allow"]):
            problems.append(f"fatal report in output: {fatal!r}")

    sys.stdout.write(text)
    if not text.endswith("\n"):
        sys.stdout.write("\n")
    print(f"--- {name}: {elapsed:.1f} s, serial log in {log_path}")
    if problems:
        for p in problems:
            print(f"FAIL {name}: {p}")
        return 1
    print(f"PASS {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
