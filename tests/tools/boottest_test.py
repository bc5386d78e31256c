#!/usr/bin/env python3
"""The boot-scenario judge's rule for in-kernel tests: a selection must have run something."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "qemu"))
import boottest  # noqa: E402

APPEND = "earlyprintk=serial,ttyS0,115200 ktest=percpu"


class EmptyKtestRunIsNotAPass(unittest.TestCase):
    def test_verdicts(self):
        cases = [
            # (command line, serial output, passes?)
            (APPEND, "TAP version 13\n1..0\nktest: 0 passed, 0 failed\n", False),
            (APPEND, "reboot: machine restart\n", False),
            (APPEND, "1..3\nktest: 3 passed, 0 failed\nreboot: machine restart\n", True),
            (APPEND, "[    1.5] ktest: 2 passed, 0 failed\n", True),
            # The failures themselves are the scenario's expect lines to judge.
            (APPEND, "not ok 1 - x\nktest: 0 passed, 1 failed\n", True),
            ("earlyprintk=serial,ttyS0,115200", "reboot: machine restart\n", True),
            ("ktest.crash=warn", "ktest: crash test warn\n", True),
        ]
        for append, text, passes in cases:
            with self.subTest(append=append, text=text):
                self.assertEqual(boottest.ktest_problems(append, text) == [], passes)


if __name__ == "__main__":
    unittest.main()
