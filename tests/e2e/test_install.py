"""The installed programs: `cmake --install` puts the binaries, the man pages and the
documentation where a Debian system looks for them, and what it installed runs from there.
The man pages format without a warning and carry the sections a reader looks for."""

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


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="orvanex-install-")
        run = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix],
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + run.stdout + run.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, True)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_binaries_pages_readme_and_samples_are_where_gnu_dirs_put_them(self):
        for relative in ["bin/orvanex", "bin/orvanex-decode", "bin/orvanex-log"]:
            with self.subTest(relative):
                self.assertTrue(os.access(self.path(relative), os.X_OK), relative)
        for relative in ["share/man/man1/orvanex.1.gz", "share/man/man1/orvanex-decode.1.gz",
                         "share/man/man1/orvanex-log.1.gz",
                         "share/doc/orvanex/README.md", "share/doc/orvanex/jsonl.md",
                         "share/doc/orvanex/receive-times.md",
                         "share/doc/orvanex/samples/sample_pass_direwolf.RAW"]:
            with self.subTest(relative):
                self.assertTrue(os.path.isfile(self.path(relative)), relative)
        # The sample is installed byte for byte.
        with open(os.path.join(SOURCE_DIR, "samples/sample_pass_direwolf.RAW"), "rb") as f:
            source = f.read()
        with open(self.path("share/doc/orvanex/samples/sample_pass_direwolf.RAW"), "rb") as f:
            self.assertEqual(f.read(), source)

    def test_the_installed_programs_tell_their_version_and_decode_the_installed_sample(self):
        run = subprocess.run([self.path("bin/orvanex-decode"), "--version"], capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "orvanex-decode %s\n" % project_version())
        run = subprocess.run([self.path("bin/orvanex"), "--version"], capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "orvanex %s\n" % project_version())
        run = subprocess.run([self.path("bin/orvanex-decode"), "--stats",
                              self.path("share/doc/orvanex/samples/sample_pass_direwolf.RAW")],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertRegex(run.stdout, r"Telemetry pages +[1-9]")

    def test_the_service_unit_runs_the_installed_binary_with_its_settings(self):
        with open(self.path("lib/systemd/system/orvanex-log.service")) as f:
            unit = f.read()
        self.assertIn("\nExecStart=%s --line ${ORVANEX_LOG_LINE} --out /var/lib/orvanex-log "
                      "$ORVANEX_LOG_OPTIONS $ORVANEX_LOG_SIDS\n" % self.path("bin/orvanex-log"), unit)
        self.assertIn("\nEnvironmentFile=-/etc/default/orvanex-log\n", unit)
        self.assertIn("\nExecReload=/bin/kill -HUP $MAINPID\n", unit)
        # Outside /usr the settings stay inside the prefix.
        with open(self.path("etc/default/orvanex-log")) as f:
            settings = f.read()
        self.assertRegex(settings, r"(?m)^ORVANEX_LOG_LINE=\S+$")
        self.assertRegex(settings, r'(?m)^ORVANEX_LOG_OPTIONS="[^"]*"$')
        self.assertRegex(settings, r'(?m)^ORVANEX_LOG_SIDS=""$')
        run = subprocess.run(["systemd-analyze", "verify", self.path("lib/systemd/system/orvanex-log.service")],
                             capture_output=True, text=True, timeout=60,
                             env=dict(os.environ, MANPATH=self.path("share/man")))
        # The unit's own syntax is clean; the check may only miss the man page, which
        # systemd looks for in the system's own paths.
        problems = [line for line in (run.stdout + run.stderr).splitlines() if line and "man orvanex-log" not in line]
        self.assertEqual(problems, [])

    def test_a_staged_install_for_usr_puts_everything_under_the_stage_only(self):
        """As a package build stages it: DESTDIR with the prefix /usr. Every file lands
        under DESTDIR/usr or DESTDIR/etc, and the unit names /usr/bin."""
        stage = tempfile.mkdtemp(prefix="orvanex-stage-")
        self.addCleanup(shutil.rmtree, stage, True)
        run = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", "/usr"],
                             capture_output=True, text=True, timeout=120,
                             env=dict(os.environ, DESTDIR=stage))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        files = sorted(os.path.relpath(os.path.join(folder, name), stage)
                       for folder, _, names in os.walk(stage) for name in names)
        self.assertEqual([f for f in files if not f.startswith(("usr/", "etc/"))], [])
        for relative in ["usr/bin/orvanex", "usr/bin/orvanex-decode", "usr/bin/orvanex-log",
                         "usr/share/man/man1/orvanex.1.gz", "usr/share/doc/orvanex/README.md",
                         "usr/lib/systemd/system/orvanex-log.service", "etc/default/orvanex-log"]:
            self.assertIn(relative, files)
        with open(os.path.join(stage, "usr/lib/systemd/system/orvanex-log.service")) as f:
            self.assertIn("\nExecStart=/usr/bin/orvanex-log ", f.read())

    def test_the_installed_log_tool_tells_its_version(self):
        run = subprocess.run([self.path("bin/orvanex-log"), "--version"], capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "orvanex-log %s\n" % project_version())

    def test_man_finds_the_installed_pages(self):
        environment = dict(os.environ, MANPATH=self.path("share/man"))
        for page in ["orvanex", "orvanex-decode", "orvanex-log"]:
            with self.subTest(page):
                run = subprocess.run(["man", "-w", page], capture_output=True, text=True,
                                     env=environment, timeout=30)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout.strip(), self.path("share/man/man1/%s.1.gz" % page))

    def test_the_pages_format_without_warnings_and_hold_their_sections(self):
        sections = {
            "orvanex": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "FILES",
                        "TELEMETRY UNITS", "ENVIRONMENT", "EXIT STATUS", "SEE ALSO"],
            "orvanex-decode": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CSV TABLE",
                               "TELEMETRY UNITS", "ENVIRONMENT", "EXIT STATUS", "SEE ALSO"],
            "orvanex-log": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SIGNALS", "MESSAGES",
                            "SERVICE", "FILES", "ENVIRONMENT", "EXIT STATUS", "SEE ALSO"],
        }
        environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="")
        for page, wanted in sections.items():
            with self.subTest(page):
                installed = self.path("share/man/man1/%s.1.gz" % page)
                with open(os.path.join(SOURCE_DIR, "docs", page + ".1"), "rb") as f:
                    self.assertEqual(gzip.open(installed).read(), f.read())
                run = subprocess.run(["man", "--warnings", "-l", installed], capture_output=True,
                                     text=True, env=environment, timeout=30)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                headings = re.findall(r"^([A-Z][A-Z ]+)$", run.stdout, re.M)
                for section in wanted:
                    self.assertIn(section, headings)
                whatis = subprocess.run(["lexgrog", installed], capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(whatis.returncode, 0, whatis.stdout + whatis.stderr)
                self.assertIn('"%s - ' % page, whatis.stdout)


if __name__ == "__main__":
    unittest.main()
