# SPDX-License-Identifier: GPL-3.0-or-later
"""tools/demo, run as a developer runs it, in a copy of the source tree's parts that it
uses (the built program linked in): the captures made in it land in a folder of its own,
named at the end, and the tree is left as it was."""

import os
import shutil
import tempfile
import unittest

from orvanex_session import BINARY, Session

SOURCE_DIR = os.environ.get("ORVANEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, _, names in os.walk(folder) for name in names)


class Demo(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="orvanex-demo-tree-")
        self.temporary = tempfile.mkdtemp(prefix="orvanex-demo-tmp-")
        self.started_in = tempfile.mkdtemp(prefix="orvanex-demo-cwd-")
        for folder in (self.tree, self.temporary, self.started_in):
            self.addCleanup(shutil.rmtree, folder, True)
        for relative in ["tools/demo", "tools/tnc_sim.py", "tools/ax25.py", "samples/sample_pass.kiss"]:
            os.makedirs(os.path.join(self.tree, os.path.dirname(relative)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE_DIR, relative), os.path.join(self.tree, relative))
        os.makedirs(os.path.join(self.tree, "build"))
        os.symlink(os.path.abspath(BINARY), os.path.join(self.tree, "build/orvanex"))

    def test_a_capture_made_in_the_demo_lands_in_its_own_folder(self):
        before = files_under(self.tree)
        # The session runs the demo script; the program's path it appends is not used.
        s = Session(cwd=self.started_in, tnc=False, env={"TMPDIR": self.temporary},
                    prefix=["sh", "-c", 'exec "$0"', os.path.join(self.tree, "tools/demo")])
        self.addCleanup(s.close)
        s.past_title()
        s.send("c")
        s.wait_for("Input RAW dump file: ")
        s.send("PASS1\r")
        s.wait_for("Capture ASCII on file? [Y/N]; ")
        s.send("n")
        s.wait_for("MODE = Capture")
        # A whole frame in the capture (it may have begun inside one): its closing FEND on
        # the disk, where the program writes it within moments of the frame's end.
        s.wait_for(lambda: self.captured_fend(), timeout=20, what="a FEND in the capture")
        s.send("a")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        self.assertEqual(s.quit(), 0)

        self.assertEqual(files_under(self.tree), before)
        self.assertEqual(files_under(self.started_in), [])
        folders = [name for name in os.listdir(self.temporary) if name.startswith("orvanex-demo.")]
        self.assertEqual(len(folders), 1, os.listdir(self.temporary))
        folder = os.path.join(self.temporary, folders[0])
        self.assertEqual(files_under(folder), ["PASS1.RAW", "PASS1.TIM"])
        with open(os.path.join(folder, "PASS1.RAW"), "rb") as f:
            self.assertIn(b"\xc0", f.read())
        self.assertIn(("The demo's captures are in %s" % folder).encode(), bytes(s.output))

    def captured_fend(self):
        for name in os.listdir(self.temporary):
            path = os.path.join(self.temporary, name, "PASS1.RAW")
            if name.startswith("orvanex-demo.") and os.path.exists(path):
                with open(path, "rb") as f:
                    return b"\xc0" in f.read()
        return False

    def test_a_demo_without_a_capture_leaves_no_folder(self):
        s = Session(cwd=self.started_in, tnc=False, env={"TMPDIR": self.temporary},
                    prefix=["sh", "-c", 'exec "$0"', os.path.join(self.tree, "tools/demo")])
        self.addCleanup(s.close)
        s.past_title()
        self.assertEqual(s.quit(), 0)
        self.assertEqual(os.listdir(self.temporary), [])


if __name__ == "__main__":
    unittest.main()
