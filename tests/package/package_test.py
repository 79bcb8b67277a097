#!/usr/bin/env python3
"""The release files of scripts/package.sh: what the zip holds, the installer
under Wine (silent install, files, shortcut, uninstall entry, firewall rule
commands, the installed program starting, silent uninstall; an upgrade over
0.1.0 and installing and uninstalling while the program runs), and the .deb
(fields, contents, lintian, the packaged program opening its window).

Usage: package_test.py DIST TESTED_EXE RECORD_ARGS_EXE X11_TOOL   (WINEPREFIX exported)
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import hashlib
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from xvfb import start_xvfb, stop_xvfb, wait_for  # noqa: E402

DIST, TESTED_EXE, RECORD_ARGS, X11_TOOL = sys.argv[1:5]
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TITLE = "Велтар сервер"
RELEASE_0_1_0 = "35cb0b0"  # the commit whose installer script made the 0.1.0 release


def version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(vantor_receiver VERSION ([0-9.]+)", f.read()).group(1)


VERSION = version()
ZIP = os.path.join(DIST, f"vantor-receiver-{VERSION}-win64.zip")
SETUP = os.path.join(DIST, f"vantor-receiver-{VERSION}-setup.exe")
DEB = os.path.join(DIST, f"vantor-receiver_{VERSION}_amd64.deb")


def read(path):
    with open(path, "rb") as f:
        return f.read()


# Every work built into a release file, with words of its licence that its
# notice must carry: (name, licence words).
WINDOWS_WORKS = [
    ("DejaVu Sans", "Bitstream Vera"),
    ("Noto Sans Symbols 2", "Open Font License"),
    ("Dear ImGui", "Permission is hereby granted"),
    ("GLFW", "This software is provided 'as-is'"),
    ("stb", "Permission is hereby granted"),
    ("winpthreads", "Permission is hereby granted"),
    ("GCC Runtime Library Exception", "GCC RUNTIME LIBRARY EXCEPTION"),
]
DEB_WORKS = WINDOWS_WORKS[:3] + [("stb", "public-domain")]


class Notices(unittest.TestCase):
    def check(self, text, works, where):
        self.assertIn("MIT", text.replace("Expat", "MIT"), where)
        for name, words in works:
            self.assertIn(name, text, f"{where} names {name}")
            self.assertIn(words.lower(), text.lower(), f"{where} carries the licence of {name}")

    def test_every_built_in_work_is_named_with_its_licence(self):
        folder = f"vantor-receiver-{VERSION}-win64/"
        with zipfile.ZipFile(ZIP) as z:
            self.check(z.read(folder + "THIRD-PARTY-NOTICES.txt").decode("utf-8"), WINDOWS_WORKS, "the zip")
            self.assertIn("Permission is hereby granted", z.read(folder + "LICENSE.txt").decode("utf-8"))
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["dpkg-deb", "-x", DEB, tmp], check=True)
            with open(os.path.join(tmp, "usr/share/doc/vantor-receiver/copyright"), encoding="utf-8") as f:
                copyright = f.read()
        self.assertTrue(copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))
        self.check(copyright, DEB_WORKS, "the .deb")
        # The installer's copy is checked where it is installed (Installer).

    def test_checksums_match_the_release_files(self):
        with open(os.path.join(DIST, "SHA256SUMS")) as f:
            sums = dict(reversed(line.split(None, 1)) for line in f.read().splitlines())
        names = {n.strip().lstrip("*") for n in sums}
        self.assertEqual(names, {os.path.basename(p) for p in (ZIP, SETUP, DEB)})
        for name, digest in sums.items():
            self.assertEqual(hashlib.sha256(read(os.path.join(DIST, name.strip().lstrip("*")))).hexdigest(), digest)


class Zip(unittest.TestCase):
    def test_holds_the_tested_exe_and_a_readme(self):
        folder = f"vantor-receiver-{VERSION}-win64/"
        with zipfile.ZipFile(ZIP) as z:
            self.assertEqual(sorted(z.namelist()), [folder + n for n in (
                "LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt", "vantor-receiver.exe")])
            self.assertEqual(z.read(folder + "vantor-receiver.exe"), read(TESTED_EXE))
            readme = z.read(folder + "README.txt").decode("utf-8-sig")
        self.assertIn(VERSION, readme)
        for needed in ("38300", "Security", "Firewall", "netsh advfirewall", "Безопасность", "Брандмауэр",
                       "2> receiver-log.txt", "Журнал", "Log"):
            self.assertIn(needed, readme)
        self.assertNotIn("@VERSION@", readme)
        # Russian first, for the people who use it, then English.
        self.assertLess(readme.index("Безопасность"), readme.index("Security"))

    def test_readme_opens_in_every_notepad(self):
        folder = f"vantor-receiver-{VERSION}-win64/"
        with zipfile.ZipFile(ZIP) as z:
            raw = z.read(folder + "README.txt")
        self.assertTrue(raw.startswith(b"\xef\xbb\xbf"), "UTF-8 with a BOM")
        self.assertNotIn(b"\n", raw.replace(b"\r\n", b""), "CR LF line ends only")


def resource_types(exe):
    """The resource types a Windows program carries (icoutils' wrestool)."""
    out = subprocess.run(["wrestool", "-l", exe], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"--type=(\w+)", out))


class Installer(unittest.TestCase):
    """One prefix for the whole run: install, look, start, uninstall, look again."""

    PROGRAMS = "drive_c/Program Files/Vantor Receiver"
    SHORTCUT = "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vantor Receiver.lnk"
    KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VantorReceiver"

    def setUp(self):
        # The recorder is a native program where Wine has a builtin netsh: prefer it.
        overrides = os.environ.get("WINEDLLOVERRIDES", "")
        self.xvfb, self.env = start_xvfb({"WINEDEBUG": "-all",
                                          "WINEDLLOVERRIDES": ";".join(filter(None, [overrides, "netsh.exe=n"]))})
        self.prefix = os.environ["WINEPREFIX"]
        self.calls = os.path.join(self.prefix, "drive_c", "netsh-calls.txt")

    def tearDown(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stop_xvfb(self.xvfb)

    def wine(self, *args, timeout=300):
        return subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)

    def path(self, rel):
        return os.path.join(self.prefix, rel)

    def key_value(self, name):
        r = self.wine("reg", "query", self.KEY, "/v", name)
        out = r.stdout.decode("utf-8", "replace")
        return out if r.returncode == 0 else None

    def entry_shows(self, version):
        """Whether the uninstall entry names `version`, read until it does: a
        read right after an install once found no entry at all (CI, 2 cores)."""
        return wait_for(lambda: version in (self.key_value("DisplayVersion") or ""), timeout=30)

    def netsh_calls(self):
        try:
            return read(self.calls).decode("utf-16-le")
        except OSError:
            return ""

    def record_netsh(self):
        # Wine's netsh is a stub: a recorder stands in, so the commands can be checked.
        with open(self.path("drive_c/windows/system32/netsh.exe"), "wb") as f:
            f.write(read(RECORD_ARGS))
        if os.path.exists(self.calls):
            os.remove(self.calls)

    def window_shown(self):
        return subprocess.run(["xdotool", "search", "--name", f"^{TITLE}$"], env=self.env,
                              capture_output=True, text=True).stdout.strip()

    def start_program(self, exe):
        run = subprocess.Popen(["wine", exe], env=self.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (run.kill(), run.wait()))
        self.assertTrue(wait_for(self.window_shown, timeout=60), "the installed program opens its window")
        return run

    def rules_left(self):
        """The firewall rules the recorded netsh commands leave, by name."""
        rules = []
        for verb, name in re.findall(r'firewall (add|delete) rule name="([^"]+)"', self.netsh_calls()):
            if verb == "add":
                rules.append(name)
            else:
                rules = [r for r in rules if r != name]
        return rules

    def entries_named(self, name):
        r = self.wine("reg", "query", r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                      "/s", "/v", "DisplayName")
        return r.stdout.decode("utf-8", "replace").count(name)

    def test_silent_install_start_and_uninstall(self):
        self.record_netsh()
        self.assertEqual(self.wine(SETUP, "/S").returncode, 0)
        exe = self.path(self.PROGRAMS + "/vantor-receiver.exe")
        self.assertTrue(wait_for(lambda: os.path.exists(exe), timeout=30), "the program is installed")
        self.assertEqual(read(exe), read(TESTED_EXE))
        uninstaller = self.path(self.PROGRAMS + "/uninstall.exe")
        self.assertTrue(os.path.exists(uninstaller))
        with open(self.path(self.PROGRAMS + "/THIRD-PARTY-NOTICES.txt"), encoding="utf-8") as f:
            Notices().check(f.read(), WINDOWS_WORKS, "the installed notices")
        self.assertTrue(os.path.exists(self.path(self.PROGRAMS + "/LICENSE.txt")))
        # Icon group (14) and version record (16) on the installer and the uninstaller.
        for program in (SETUP, uninstaller):
            self.assertLessEqual({"14", "16"}, resource_types(program), program)
        self.assertTrue(os.path.exists(self.path(self.SHORTCUT)), "Start-menu shortcut")
        for name, want in (("DisplayName", "Vantor Receiver"), ("DisplayVersion", VERSION),
                           ("DisplayIcon", "vantor-receiver.exe"), ("UninstallString", "uninstall.exe"),
                           ("QuietUninstallString", "/S"), ("Publisher", "Publisher"),
                           ("EstimatedSize", "0x")):
            value = self.key_value(name)
            self.assertIsNotNone(value, f"uninstall entry has {name}")
            self.assertIn(want, value, name)
        calls = self.netsh_calls()
        self.assertRegex(calls, r'advfirewall firewall add rule name="Vantor Receiver \(TCP 38300\)" dir=in '
                                r'action=allow program="C:\\Program Files\\Vantor Receiver\\vantor-receiver.exe" '
                                r'protocol=TCP localport=38300 profile=private')

        # The installed program starts and shows its window.
        run = self.start_program(exe)
        run.kill()
        run.wait()
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # The uninstaller re-runs itself from a temporary copy: wait for its effect.
        self.wine(self.path(self.PROGRAMS + "/uninstall.exe"), "/S")
        gone = wait_for(lambda: not os.path.exists(self.path(self.PROGRAMS)), timeout=60)
        self.assertTrue(gone, "the program folder is removed")
        self.assertFalse(os.path.exists(self.path(self.SHORTCUT)))
        self.assertIsNone(self.key_value("DisplayName"), "the uninstall entry is removed")
        self.assertIn('advfirewall firewall delete rule name="Vantor Receiver (TCP 38300)"',
                      self.netsh_calls().split("add rule")[-1])

    def old_setup(self):
        """The 0.1.0 installer as it was released, made from its script in the history."""
        script = subprocess.run(["git", "-C", ROOT, "show", f"{RELEASE_0_1_0}:packaging/windows/receiver.nsi"],
                                capture_output=True, check=True).stdout
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        with open(os.path.join(folder, "receiver.nsi"), "wb") as f:
            f.write(script)
        setup = os.path.join(folder, "setup-0.1.0.exe")
        subprocess.run(["makensis", "-V1", "-DVERSION=0.1.0", f"-DEXE={os.path.abspath(TESTED_EXE)}",
                        f"-DICON={os.path.join(ROOT, 'assets', 'receiver.ico')}", f"-DOUTFILE={setup}",
                        os.path.join(folder, "receiver.nsi")], check=True, capture_output=True)
        return setup

    def test_upgrade_over_0_1_0_and_while_the_program_runs(self):
        self.record_netsh()
        self.assertEqual(self.wine(self.old_setup(), "/S").returncode, 0)
        exe = self.path(self.PROGRAMS + "/vantor-receiver.exe")
        self.assertTrue(wait_for(lambda: os.path.exists(exe), timeout=30), "0.1.0 is installed")
        self.assertTrue(self.entry_shows("0.1.0"), "0.1.0's uninstall entry")

        # The new setup over the running old version: it closes the program and
        # replaces its file (rewritten, not left as it was), in the same place.
        run = self.start_program(exe)
        before = os.stat(exe).st_ino, os.stat(exe).st_ctime_ns
        time.sleep(0.05)  # so that a rewrite shows in the change time
        self.assertEqual(self.wine(SETUP, "/S").returncode, 0)
        self.assertFalse(self.window_shown(), "the running program was closed")
        self.assertTrue(wait_for(lambda: run.poll() is not None, timeout=30), "and has ended")
        self.assertNotEqual((os.stat(exe).st_ino, os.stat(exe).st_ctime_ns), before, "the program file is replaced")
        self.assertEqual(read(exe), read(TESTED_EXE))
        self.assertTrue(os.path.exists(self.path(self.PROGRAMS + "/THIRD-PARTY-NOTICES.txt")))
        self.assertTrue(self.entry_shows(VERSION), "the new version's uninstall entry")
        self.assertEqual(self.entries_named("Vantor Receiver"), 1, "one uninstall entry")
        self.assertEqual(self.rules_left(), ["Vantor Receiver (TCP 38300)"], "one firewall rule")
        self.assertTrue(os.path.exists(self.path(self.SHORTCUT)), "the shortcut is kept")

        # Uninstalling while the program runs closes it too, and removes everything.
        run = self.start_program(exe)
        self.wine(self.path(self.PROGRAMS + "/uninstall.exe"), "/S")
        self.assertTrue(wait_for(lambda: not os.path.exists(self.path(self.PROGRAMS)), timeout=60),
                        "the program folder is removed")
        self.assertTrue(wait_for(lambda: run.poll() is not None, timeout=30), "the program has ended")
        self.assertIsNone(self.key_value("DisplayName"), "the uninstall entry is removed")
        self.assertEqual(self.rules_left(), [], "no firewall rule is left")


class DebianPackage(unittest.TestCase):
    def run_ok(self, *args):
        r = subprocess.run(list(args), capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_fields(self):
        info = self.run_ok("dpkg-deb", "--info", DEB)
        self.assertRegex(info, r"\n Package: vantor-receiver\n")
        self.assertIn(f" Version: {VERSION}\n", info)
        self.assertIn(" Architecture: amd64\n", info)
        depends = re.search(r" Depends: (.*)\n", info).group(1)
        for lib in ("libc6", "libglfw3", "libx11-6", "libxtst6", "libxkbcommon0", "libwayland-client0",
                    "libsystemd0"):
            self.assertIn(lib, depends)

    def test_contents_stay_in_the_package_paths(self):
        listing = self.run_ok("dpkg-deb", "--contents", DEB)
        files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
        icons = [f"./usr/share/icons/hicolor/{n}x{n}/apps/vantor-receiver.png" for n in (16, 32, 48, 64, 128, 256)]
        self.assertEqual(files, sorted([
            "./usr/bin/vantor-receiver",
            "./usr/share/applications/vantor-receiver.desktop",
            "./usr/share/doc/vantor-receiver/changelog.gz",
            "./usr/share/doc/vantor-receiver/copyright",
            "./usr/share/man/man1/vantor-receiver.1.gz",
            "./usr/share/man/ru/man1/vantor-receiver.1.gz",
            "./usr/share/metainfo/invalid.vantor_receiver.VantorReceiver.metainfo.xml",
        ] + icons))
        self.assertRegex(listing, r"-rwxr-xr-x root/root .* \./usr/bin/vantor-receiver")

    def test_lintian_finds_no_error_and_no_warning(self):
        r = subprocess.run(["lintian", "--no-tag-display-limit", DEB], capture_output=True, text=True, timeout=600)
        found = [line for line in r.stdout.splitlines() if line.startswith(("E:", "W:"))]
        self.assertEqual(found, [])

    def test_metadata_validates_and_speaks_russian_too(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.run_ok("dpkg-deb", "-x", DEB, tmp)
            meta = os.path.join(tmp, "usr/share/metainfo/invalid.vantor_receiver.VantorReceiver.metainfo.xml")
            self.run_ok("appstreamcli", "validate", "--no-net", meta)
            text = read(meta).decode("utf-8")
            self.assertIn(f'<release version="{VERSION}"', text)
            self.assertIn('<summary xml:lang="ru">', text)
            self.assertIn("<screenshot", text)
            desktop = read(os.path.join(tmp, "usr/share/applications/vantor-receiver.desktop")).decode("utf-8")
            self.assertIn("Name[ru]=", desktop)
            for page, words in (("usr/share/man/man1/vantor-receiver.1.gz", "NAME"),
                                ("usr/share/man/ru/man1/vantor-receiver.1.gz", "ИМЯ")):
                shown = subprocess.run(["man", "-l", os.path.join(tmp, page)], capture_output=True,
                                       env=dict(os.environ, LC_ALL="C.UTF-8", MANPAGER="cat"),
                                       text=True, timeout=60)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertIn(words, shown.stdout)
                self.assertIn(VERSION, shown.stdout)

    def test_version_and_help(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.run_ok("dpkg-deb", "-x", DEB, tmp)
            program = os.path.join(tmp, "usr/bin/vantor-receiver")
            self.assertEqual(self.run_ok(program, "--version"), f"vantor-receiver {VERSION}\n")
            self.assertIn("--version", self.run_ok(program, "--help"))

    def test_desktop_entry_and_program_work(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.run_ok("dpkg-deb", "-x", DEB, tmp)
            self.run_ok("desktop-file-validate", os.path.join(tmp, "usr/share/applications/vantor-receiver.desktop"))
            xvfb, env = start_xvfb()
            try:
                proc = subprocess.Popen([os.path.join(tmp, "usr/bin/vantor-receiver")], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                win = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", f"^{TITLE}$"], env=env,
                                                      capture_output=True, text=True).stdout.split())
                self.assertTrue(win, "the packaged program opens its window")
                subprocess.run([X11_TOOL, "close", win[0]], env=env)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                self.assertEqual(proc.returncode, 0, proc.stderr.read())
            finally:
                stop_xvfb(xvfb)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
