# SPDX-License-Identifier: GPL-3.0-or-later
"""tools/install-deps while another apt holds one of its locks: it waits for the lock
instead of failing at once, and goes on when the lock is let go. apt runs for real, on a
state of its own (APT_CONFIG): the machine's package status copied, no sources, the locks
in a temporary folder; so nothing on the machine changes and nothing is fetched."""

import fcntl
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("ORVANEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))

# The locks another apt or dpkg holds while it works, under the state folder below.
LOCKS = ["dpkg/lock-frontend", "dpkg/lock", "lists/lock"]


@unittest.skipUnless(os.geteuid() == 0, "apt-get install runs as root (through sudo otherwise)")
class HeldLock(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvanex-apt-")
        self.addCleanup(shutil.rmtree, self.root, True)
        for folder in ["dpkg", "lists/partial", "cache/archives/partial", "log", "sources.list.d"]:
            os.makedirs(os.path.join(self.root, folder))
        shutil.copy("/var/lib/dpkg/status", os.path.join(self.root, "dpkg/status"))
        open(os.path.join(self.root, "sources.list"), "w").close()
        self.config = os.path.join(self.root, "apt.conf")
        with open(self.config, "w") as f:
            for key, relative in [("Dir::State", ""), ("Dir::State::Lists", "lists"),
                                  ("Dir::State::status", "dpkg/status"), ("Dir::Cache", "cache"),
                                  ("Dir::Log", "log"), ("Dir::Etc::sourcelist", "sources.list"),
                                  ("Dir::Etc::sourceparts", "sources.list.d")]:
                f.write('%s "%s";\n' % (key, os.path.join(self.root, relative)))

    def test_each_held_lock_is_waited_for(self):
        for lock in LOCKS:
            with self.subTest(lock):
                holder = os.open(os.path.join(self.root, lock), os.O_RDWR | os.O_CREAT, 0o640)
                fcntl.lockf(holder, fcntl.LOCK_EX)
                run = subprocess.Popen([os.path.join(SOURCE_DIR, "tools/install-deps")],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                       env=dict(os.environ, APT_CONFIG=self.config))
                try:
                    with self.assertRaises(subprocess.TimeoutExpired, msg="ended with the lock held"):
                        run.wait(timeout=3)
                finally:
                    os.close(holder)  # the other apt is done
                    _, errors = run.communicate(timeout=120)
                self.assertEqual(run.returncode, 0, errors)


if __name__ == "__main__":
    unittest.main()
