#!/usr/bin/env python3
"""The front script's option handling: mistakes are reported before anything is built, and the
kernel parameters after "--" reach QEMU's -append as the kernel will tokenize them. QEMU and the
build are stand-ins here (a stub QEMU and a build directory whose targets only touch files)."""
import json
import os
import stat
import subprocess
import tempfile
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ZORVO = os.path.join(TOP, "zorvo")

FAKE_NINJA = """rule touch
  command = touch $out
build boot-image: touch
build host-tests-and-benchmarks: touch
default host-tests-and-benchmarks
"""

STUB_QEMU = """#!/usr/bin/env python3
import json, sys
json.dump(sys.argv[1:], open(sys.argv[0] + ".args", "w"))
"""


def qemu_args(qemu):
    with open(qemu + ".args") as f:
        return json.load(f)


def zorvo(args, build, qemu=None):
    env = dict(os.environ, ZORVO_BUILD_DIR=build)
    if qemu:
        env["ZORVO_QEMU"] = qemu
    return subprocess.run([ZORVO] + args, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120)


class OptionMistakesStopBeforeBuilding(unittest.TestCase):
    def test_mistakes(self):
        cases = [
            (["run", "--frob"], 2, "run: unknown option '--frob'"),
            (["frob"], 2, "unknown command 'frob'"),
            (["run", "--smp"], 2, "--smp needs a value"),
            (["run", "--mem"], 2, "--mem needs a value"),
            (["bench", "--filter"], 2, "--filter needs a value"),
            (["run", "--efi"], 1, "no working EFI entry"),
            (["run", "--", 'a="b c"'], 2, "cannot hold both spaces and double quotes"),
        ]
        for args, rc, message in cases:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as build:
                r = zorvo(args, build)
                self.assertEqual(r.returncode, rc, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("unbound variable", r.stderr)
                self.assertEqual(os.listdir(build), [], "built or configured before complaining")


class RunBuildsOnlyWhatItBootsAndKeepsQuoting(unittest.TestCase):
    def test_run(self):
        with tempfile.TemporaryDirectory() as build:
            with open(os.path.join(build, "build.ninja"), "w") as f:
                f.write(FAKE_NINJA)
            qemu = os.path.join(build, "qemu")
            with open(qemu, "w") as f:
                f.write(STUB_QEMU)
            os.chmod(qemu, os.stat(qemu).st_mode | stat.S_IXUSR)
            r = zorvo(["run", "--smp", "2", "--", "foo=bar baz", "quiet", "two words", "x=1"],
                      build, qemu)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.exists(os.path.join(build, "boot-image")))
            self.assertFalse(os.path.exists(os.path.join(build, "host-tests-and-benchmarks")),
                             "run built more than the boot image")
            args = qemu_args(qemu)
            self.assertEqual(args[args.index("-smp") + 1], "2")
            self.assertEqual(args[args.index("-append") + 1],
                             'earlyprintk=serial,ttyS0,115200 foo="bar baz" quiet "two words" x=1')
            r = zorvo(["run"], build, qemu)
            self.assertEqual(r.returncode, 0, r.stderr)
            args = qemu_args(qemu)
            self.assertEqual(args[args.index("-append") + 1], "earlyprintk=serial,ttyS0,115200")


if __name__ == "__main__":
    unittest.main()
