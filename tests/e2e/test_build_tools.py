# SPDX-License-Identifier: GPL-3.0-or-later
"""tools/build and tools/run-tests: the job count from -j N (anywhere among the arguments)
or CMAKE_BUILD_PARALLEL_LEVEL, else every core; the other arguments passed on in order.
cmake, ctest and nproc are stand-ins on PATH that write down how they were called."""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("ORVANEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))

STAND_IN = """#!/bin/sh
echo "$(basename "$0") jobs=${CMAKE_BUILD_PARALLEL_LEVEL-unset} $*" >> "$CALLS"
[ "$(basename "$0")" != nproc ] || echo 7
"""


class JobCount(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="orvanex-tools-")
        self.addCleanup(shutil.rmtree, self.bin, True)
        for name in ["cmake", "ctest", "nproc"]:
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(STAND_IN)
            os.chmod(path, 0o755)

    def run_tool(self, tool, arguments, level=None):
        """The tool's exit code, its stderr and the calls of cmake and ctest, one line each."""
        calls = os.path.join(self.bin, "calls")
        if os.path.exists(calls):
            os.unlink(calls)
        environment = {k: v for k, v in os.environ.items() if k != "CMAKE_BUILD_PARALLEL_LEVEL"}
        environment.update({"PATH": self.bin + ":/usr/bin:/bin", "CALLS": calls})
        if level is not None:
            environment["CMAKE_BUILD_PARALLEL_LEVEL"] = level
        run = subprocess.run([os.path.join(SOURCE_DIR, "tools", tool), *arguments],
                             capture_output=True, text=True, env=environment, timeout=30)
        lines = []
        if os.path.exists(calls):
            with open(calls) as f:
                lines = [line for line in f.read().splitlines() if not line.startswith("nproc ")]
        return run.returncode, run.stderr, lines

    def test_build(self):
        configure = ("cmake jobs=%s -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release"
                     " -DORVANEX_WERROR=ON")
        cases = [
            ([], None, "unset", ""),
            (["-j", "3"], None, "3", ""),
            (["-j5"], None, "5", ""),
            ([], "2", "2", ""),
            (["-j", "3"], "2", "3", ""),
            (["-DORVANEX_TESTS=OFF", "-j", "4"], None, "4", " -DORVANEX_TESTS=OFF"),
            (["-DA=1", "-j4", "-DB=2"], None, "4", " -DA=1 -DB=2"),
        ]
        for arguments, level, jobs, passed in cases:
            with self.subTest(arguments=arguments, level=level):
                code, err, calls = self.run_tool("build", arguments, level)
                self.assertEqual(code, 0, err)
                self.assertEqual(calls, [configure % jobs + passed,
                                         "cmake jobs=%s --build build" % jobs])

    def test_run_tests(self):
        cases = [
            ([], None, "unset", "7", ""),
            (["-j", "3", "-R", "Serial|e2e"], None, "3", "3", " -R Serial|e2e"),
            (["-R", "Serial", "-j", "2"], None, "2", "2", " -R Serial"),
            (["-R", "x", "-j2", "--output-junit", "j.xml"], None, "2", "2",
             " -R x --output-junit j.xml"),
            ([], "4", "4", "4", ""),
        ]
        for arguments, level, jobs, ctest_jobs, passed in cases:
            with self.subTest(arguments=arguments, level=level):
                code, err, calls = self.run_tool("run-tests", arguments, level)
                self.assertEqual(code, 0, err)
                self.assertEqual(len(calls), 3, calls)
                self.assertTrue(calls[0].startswith("cmake jobs=%s -S . -B build " % jobs), calls)
                self.assertIn("cmake jobs=%s --build build" % jobs, calls)
                self.assertEqual(calls[-1], "ctest jobs=%s --test-dir build --output-on-failure"
                                 " -j %s%s" % (jobs, ctest_jobs, passed))

    def test_sanitize_anywhere_picks_its_build(self):
        code, err, calls = self.run_tool("run-tests",
                                         ["-R", "Uart", "--sanitize", "thread", "-j", "2"])
        self.assertEqual(code, 0, err)
        self.assertIn("-B build-thread ", calls[0])
        self.assertIn("-DORVANEX_SANITIZE=thread", calls[0])
        self.assertEqual(calls[-1],
                         "ctest jobs=2 --test-dir build-thread --output-on-failure -j 2 -R Uart")

    def test_bad_job_counts_are_refused_before_anything_runs(self):
        for tool in ["build", "run-tests"]:
            for arguments in [["-j", "0"], ["-jx"], ["-j"], ["-R", "x", "-j"], ["-j", "-1"]]:
                with self.subTest(tool=tool, arguments=arguments):
                    code, err, calls = self.run_tool(tool, arguments)
                    self.assertEqual(code, 2)
                    self.assertIn("tools/%s: " % tool, err)
                    self.assertEqual(calls, [])
            with self.subTest(tool=tool, level="many"):
                code, err, calls = self.run_tool(tool, [], "many")
                self.assertEqual(code, 2)
                self.assertEqual(calls, [])


if __name__ == "__main__":
    unittest.main()
