# SPDX-License-Identifier: GPL-3.0-or-later
"""The installed programs: `cmake --install` puts the binaries, the man pages and the
documentation where a Debian system looks for them, and what it installed runs from there.
The man pages format without a warning and carry the sections a reader looks for; the
installed READMEs name the installed programs and files only. The service's unit reads
the settings installed with it and is sandboxed."""

import gzip
import json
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
        # Outside /usr the settings stay inside the prefix, and the unit reads them there.
        self.assertIn("\nEnvironmentFile=%s\n" % self.path("etc/default/orvanex-log"), unit)
        self.assertIn("\nExecReload=/bin/kill -HUP $MAINPID\n", unit)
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
            unit = f.read()
        self.assertIn("\nExecStart=/usr/bin/orvanex-log ", unit)
        self.assertIn("\nEnvironmentFile=/etc/default/orvanex-log\n", unit)

    def test_the_service_is_sandboxed_to_what_a_recorder_needs(self):
        """systemd's own rating of the installed unit: an exposure under 5, the file system
        read-only but for the state folder that --out names, no new privileges, its own
        /tmp, no home folders, of the devices only serial lines and pseudo-terminals, and
        IPv4 and IPv6 sockets (KISS over TCP, the HTTP view, the telemetry server)."""
        unit = self.path("lib/systemd/system/orvanex-log.service")
        run = subprocess.run(["systemd-analyze", "security", "--offline=true", unit],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        exposure = re.search(r"Overall exposure level for orvanex-log\.service: (\d+\.\d+) ", run.stdout)
        self.assertIsNotNone(exposure, run.stdout)
        self.assertLess(float(exposure.group(1)), 5.0, run.stdout)
        run = subprocess.run(["systemd-analyze", "security", "--offline=true", "--json=short", unit],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        checks = {check["name"]: check for check in json.loads(run.stdout)}
        for name, description in [
                ("ProtectSystem=", "Service has strict read-only access to the OS file hierarchy"),
                ("ProtectHome=", "Service has no access to home directories"),
                ("PrivateTmp=", "Service has no access to other software's temporary files"),
                ("NoNewPrivileges=", "Service processes cannot acquire new privileges"),
                ("CapabilityBoundingSet=~CAP_SYS_ADMIN", "Service has no administrator privileges"),
                ("RestrictAddressFamilies=~AF_PACKET", "Service cannot allocate packet sockets"),
                ("RestrictAddressFamilies=~AF_(INET|INET6)", "Service may allocate Internet sockets"),
                ("RestrictAddressFamilies=~AF_UNIX", "Service may allocate local sockets")]:
            with self.subTest(name):
                self.assertEqual(checks[name]["description"], description)
        # The real-time clock (read only) is systemd's own, for ProtectClock=.
        devices = checks["DeviceAllow="]["description"].split(": ", 1)[1].split()
        self.assertEqual(sorted(devices), ["char-pts:rw", "char-rtc:r", "char-ttyACM:rw",
                                           "char-ttyS:rw", "char-ttyUSB:rw"])
        # ProtectSystem=strict leaves writable only what the unit names: its state folder.
        with open(unit) as f:
            settings = re.findall(r"(?m)^(\w+)=(.*)$", f.read())
        self.assertIn(("StateDirectory", "orvanex-log"), settings)
        self.assertEqual([key for key, _ in settings if key in ("ReadWritePaths", "ReadWriteDirectories")], [])
        exec_start = dict(settings)["ExecStart"]
        self.assertIn(" --out /var/lib/orvanex-log ", exec_start)

    def test_the_installed_log_tool_tells_its_version(self):
        run = subprocess.run([self.path("bin/orvanex-log"), "--version"], capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "orvanex-log %s\n" % project_version())

    def test_the_installed_readmes_name_no_build_tree_and_their_links_resolve(self):
        docs = self.path("share/doc/orvanex")
        readmes = [os.path.join(folder, name) for folder, _, names in os.walk(docs)
                   for name in names if name.endswith(".md")]
        self.assertIn(os.path.join(docs, "README.md"), readmes)
        for readme in readmes:
            with self.subTest(os.path.relpath(readme, docs)):
                with open(readme) as f:
                    text = f.read()
                self.assertEqual(re.findall(r"\bbuild[\w-]*/\S*|(?:-B|--install|--test-dir) build\S*", text), [])
                self.assertNotIn("<!--", text)
                for target in re.findall(r"\]\(([^)\s]+)\)", text):
                    if not re.match(r"[a-z]+:", target):
                        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(readme), target)), target)
        # The README's chart is installed beside it, and it points there.
        with open(os.path.join(docs, "README.md")) as f:
            self.assertTrue("](sample_pass_chart.png)" in f.read(), "the README shows no chart beside it")
        with open(os.path.join(SOURCE_DIR, "docs/sample_pass_chart.png"), "rb") as f:
            source = f.read()
        with open(os.path.join(docs, "sample_pass_chart.png"), "rb") as f:
            self.assertEqual(f.read(), source)

    def test_the_readme_and_the_page_say_where_captures_go_and_what_closes_them(self):
        """The current folder; and besides A, the keys F10 and Q (whatever the answer) and
        a foreign telemetry frame in the telemetry view end the mode, closing the captures."""
        with open(self.path("share/doc/orvanex/README.md")) as f:
            readme = " ".join(f.read().split())
        page = subprocess.run(["man", "-l", self.path("share/man/man1/orvanex.1.gz")],
                              capture_output=True, text=True, timeout=30,
                              env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="1000")).stdout
        # At this width every entry and paragraph of the page is one line.
        entries = {line.split()[0]: line for line in (" ".join(l.split()) for l in page.splitlines()) if line}
        foreign = [line for line in page.splitlines() if "not from VESKA" in line]
        for where, text, wanted in [
                ("README", readme, r"Captures go in the current folder, the one orvanex was started in"),
                ("README", readme, r"\| `F10` \|[^|]*it ends the mode first: open captures are closed"),
                ("README", readme, r"\| `Q` \|[^|]*open captures are closed whatever you answer"),
                ("README", readme, r"In the T mode, a telemetry frame from another satellite [^|]*ends the "
                                   r"mode: the open captures are closed"),
                ("page", entries.get("Captures", ""), r"written in the current folder, the one the program "
                                                     r"was started in"),
                ("page", entries.get("F10", ""), r"It ends the mode first: the open captures are closed"),
                ("page", entries.get("Q", ""), r"It ends the mode first: the open captures are closed "
                                               r"whatever the answer"),
                ("page", " ".join(foreign), r"met in the telemetry view, .* and ends the mode, closing "
                                            r"the open captures")]:
            with self.subTest(where=where, wanted=wanted):
                self.assertRegex(text, wanted)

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
