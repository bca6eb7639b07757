# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian package that cpack makes of the build: lintian finds no error and no
warning in it (a maintainer's mail host, the description's widths, the copyright file and
the changelog among its checks), and it carries the licence's terms and a changelog of
this version where Debian keeps them."""

import glob
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("ORVANEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
BUILD_DIR = os.environ.get("ORVANEX_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(orvanex VERSION (\S+)", f.read()).group(1)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="orvanex-package-")
        run = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                              "-B", cls.folder], cwd=cls.folder, capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            shutil.rmtree(cls.folder, True)
            raise AssertionError("cpack failed:\n" + run.stdout + run.stderr)
        cls.deb = glob.glob(os.path.join(cls.folder, "orvanex_*.deb"))[0]
        cls.unpacked = os.path.join(cls.folder, "unpacked")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.unpacked], check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def test_lintian_finds_no_error_and_no_warning(self):
        run = subprocess.run(["lintian", "--fail-on", "error,warning", self.deb], capture_output=True,
                             text=True, timeout=300)
        self.assertEqual(re.findall(r"(?m)^[EW]: .*$", run.stdout), [])
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_the_package_carries_the_licence_terms_and_the_changelog(self):
        docs = os.path.join(self.unpacked, "usr/share/doc/orvanex")
        with open(os.path.join(docs, "copyright")) as f:
            copyright = f.read()
        self.assertRegex(copyright, r"(?m)^Files: \*\nCopyright: .+\nLicense: GPL-3\+$")
        self.assertIn("either version 3 of the License, or (at your option) any later", copyright)
        self.assertIn('"/usr/share/common-licenses/GPL-3"', copyright)
        # The tree's LICENSE is that text, word for word.
        with open(os.path.join(SOURCE_DIR, "LICENSE")) as f, open("/usr/share/common-licenses/GPL-3") as g:
            self.assertEqual(f.read(), g.read())
        with gzip.open(os.path.join(docs, "changelog.gz"), "rt") as f:
            changelog = f.read()
        self.assertTrue(changelog.startswith("orvanex (%s) " % project_version()), changelog)
        run = subprocess.run(["dpkg-parsechangelog", "-l-", "-SVersion"], input=changelog,
                             capture_output=True, text=True, timeout=30)
        self.assertEqual((run.returncode, run.stdout.strip()), (0, project_version()), run.stderr)


if __name__ == "__main__":
    unittest.main()
