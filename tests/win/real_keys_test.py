#!/usr/bin/env python3
"""The real .exe under Wine typing into Windows programs that read keys rather
than text: a virtual machine's console (a low-level hook that passes on only
real keys, by scan code), a program that reads WM_KEYDOWN only, each under the
executable name of a program that passes keys on, and a console program in
Wine's console window reading lines and key records. Beside them the EDIT
control, which the default path (Unicode key events) serves.

Wine reads another thread's layout back as the caller's own, so the targets
run in the receiver's locale and layout (the Xvfb's "us").

Usage: real_keys_test.py RECEIVER_EXE KEY_TARGET_EXE CONSOLE_TARGET_EXE EDIT_TARGET_EXE
(WINEPREFIX exported)
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from wine_session import WineSession  # noqa: E402
from xvfb import read_text, wait_for  # noqa: E402

EXE, KEY_TARGET, CONSOLE_TARGET, EDIT_TARGET = sys.argv[1:5]
GS = "\x1d"

# Each code the phone sends, and whether a US layout has a key for each of
# its characters. A marking code's group separator is Ctrl+] there.
CODES = [
    ("4006381333931", True),
    ("ABC-xyz-123", True),
    ("0104600000000001" + GS + "21aB3cD" + GS + "91ee07", True),
    ("Жук-7", False),
    ("ß Ω №", False),
    ("€😀-1", False),
]


class RealKeys(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = WineSession(EXE)
        cls.tmp = cls.s.tmp

    @classmethod
    def tearDownClass(cls):
        cls.s.close()

    def x(self, *args):
        return self.s.x(*args)

    def log(self):
        return self.s.log()

    def start_target(self, exe, args, title):
        return self.s.start_target(exe, args, title)

    def end_target(self, p, title):
        self.s.end_target(p, title)

    def named_copy(self, name):
        return self.s.named_copy(KEY_TARGET, name)

    def send(self, code, typed, want, lines_before):
        """Sends a code; waits until the log has a line for it and, when
        `want` is given, until the target holds it."""
        t0 = time.monotonic()
        self.s.phone.sendall((code + "\n").encode())
        wait_for(lambda: self.log().count("code of ") > lines_before, timeout=60)
        t1 = time.monotonic()
        if want is not None:
            wait_for(lambda: read_text(typed) == want, timeout=30)
        print(f"  {code!r}: logged after {t1 - t0:.2f} s, in the target after {time.monotonic() - t0:.2f} s",
              file=sys.stderr)
        return self.log().splitlines()[-1] if self.log() else ""

    def test_a_virtual_machines_console_gets_the_layouts_keys_or_nothing(self):
        """A window that passes on only real keys by scan code: every code the
        layout can type arrives exactly with one Enter; the rest are refused
        whole before any key, and never logged "typed"."""
        for exe, mode in (("VirtualBoxVM.exe", "hook"), ("vncviewer.exe", "keydown")):
            with self.subTest(exe=exe, mode=mode):
                typed = os.path.join(self.tmp, f"{exe}.txt")
                target = self.start_target(self.named_copy(exe), [typed, mode], "key target")
                self.assertTrue(wait_for(lambda: os.path.exists(typed), timeout=30))
                time.sleep(0.5)
                want = ""
                for code, on_layout in CODES:
                    before = self.log().count("code of ")
                    if on_layout:
                        want += code + "\r\n"
                    line = self.send(code, typed, want, before)
                    if on_layout:
                        self.assertEqual(read_text(typed), want, f"{exe}: {code!r}\n{line}")
                        self.assertIn("typed", line)
                        self.assertIn("passes keys on", line)
                    else:
                        self.assertIn("not typed", line)
                        self.assertNotIn("typed in", line)
                        self.assertIn("passes keys on", line)
                # Nothing went as Unicode events: the target dropped no event.
                self.assertEqual(read_text(typed + ".dropped"), "", f"{exe}: events it could not use")
                self.assertEqual(read_text(typed), want)
                self.end_target(target, "key target")

    def test_caps_lock_on_gives_the_same_letters_and_stays_on(self):
        """With Caps Lock on, Shift is chosen against it: the letters arrive in
        their own case, and the lock is left on as the user had it."""
        typed = os.path.join(self.tmp, "caps.txt")
        target = self.start_target(self.named_copy("vncviewer.exe"), [typed, "keydown"], "key target")
        self.assertTrue(wait_for(lambda: os.path.exists(typed), timeout=30))
        time.sleep(0.5)
        self.x("xdotool", "key", "Caps_Lock")
        try:
            self.assertTrue(wait_for(lambda: "caps on" in self.x("xset", "q").stdout.replace(
                "Caps Lock:   on", "caps on"), timeout=10), "the lock is on")
            want = ""
            for code in ("ABC-xyz-123", "QwErTy12345", "a1-First"):
                want += code + "\r\n"
                before = self.log().count("code of ")
                line = self.send(code, typed, want, before)
                self.assertEqual(read_text(typed), want, line)
            self.assertIn("Caps Lock:   on", self.x("xset", "q").stdout, "the lock is left on")
        finally:
            self.x("xdotool", "key", "Caps_Lock")
            self.end_target(target, "key target")

    def test_a_held_modifier_is_no_shortcut(self):
        """The user holds Ctrl (or Alt): the layout's keys would be shortcuts.
        The code is refused whole; once the key is up the next code goes."""
        typed = os.path.join(self.tmp, "held.txt")
        target = self.start_target(self.named_copy("vncviewer.exe"), [typed, "keydown"], "key target")
        self.assertTrue(wait_for(lambda: os.path.exists(typed), timeout=30))
        time.sleep(0.5)
        for key in ("Control_L", "Alt_L"):
            self.x("xdotool", "keydown", key)
            try:
                time.sleep(0.3)
                before = self.log().count("code of ")
                line = self.send("4006381333931", typed, None, before)
                self.assertIn("not typed, the user holds a modifier key", line)
            finally:
                self.x("xdotool", "keyup", key)
        time.sleep(0.3)
        before = self.log().count("code of ")
        line = self.send("4006381333931", typed, "4006381333931\r\n", before)
        self.assertEqual(read_text(typed), "4006381333931\r\n", line)
        self.end_target(target, "key target")

    def test_a_console_gets_the_layouts_keys(self):
        """Wine's console window, its program reading lines (as cmd's set /p)
        and key records: every character the layout has arrives as its key, in
        order, with one Enter. What the layout lacks goes as Unicode key
        events, which Windows' console takes and Wine's drops (INFO below); a
        character past U+FFFF, which a console splits into two others, is
        refused whole."""
        for mode in ("records", "line"):
            with self.subTest(mode=mode):
                typed = os.path.join(self.tmp, f"console-{mode}.txt")
                target = self.start_target("wineconsole", [CONSOLE_TARGET, typed, mode], "console target")
                self.assertTrue(wait_for(lambda: os.path.exists(typed), timeout=30))
                time.sleep(0.5)
                want = ""
                for code, on_layout in CODES:
                    before = self.log().count("code of ")
                    if any(ord(c) > 0xFFFF for c in code):
                        line = self.send(code, typed, None, before)
                        self.assertIn("not typed, a character the console window cannot take", line)
                        continue
                    exact = want + code + "\r\n"
                    # Wine's console drops Unicode key events: the layout's keys remain.
                    layout_only = want + "".join(c for c in code if c.isascii()) + "\r\n"
                    line = self.send(code, typed, exact if on_layout else None, before)
                    if not on_layout:
                        wait_for(lambda: read_text(typed) in (exact, layout_only), timeout=30)
                    got = read_text(typed)
                    self.assertIn("typed in", line)
                    self.assertIn("a console", line)
                    if on_layout:
                        self.assertEqual(got, exact, f"{mode}: {code!r}\n{line}")
                    else:
                        self.assertIn(got, (exact, layout_only), f"{mode}: {code!r}\n{line}")
                        self.assertIn("as Unicode events", line)
                        if got != exact:
                            print(f"INFO: Wine's console dropped the Unicode key events of {code!r}",
                                  file=sys.stderr)
                    want = got
                self.end_target(target, "console target")

    def test_unicode_events_still_go_to_ordinary_windows(self):
        """The default path is unchanged: the EDIT control gets every code
        (but the group separators, which it drops as many text boxes do)."""
        typed = os.path.join(self.tmp, "edit.txt")
        target = self.start_target(EDIT_TARGET, [typed], "edit target")
        self.assertTrue(wait_for(lambda: os.path.exists(typed), timeout=30))
        time.sleep(0.5)
        want = ""
        for code, _ in CODES:
            want += code.replace(GS, "") + "\r\n"
            before = self.log().count("code of ")
            self.send(code, typed, want, before)
        self.assertEqual(read_text(typed), want)
        self.end_target(target, "edit target")


class OtherLayouts(unittest.TestCase):
    """AltGr and dead keys, on the layouts that have them."""

    def typed_into_vm_console(self, keymap, codes):
        s = WineSession(EXE, keymap)
        try:
            typed = os.path.join(s.tmp, "vm.txt")
            target = s.start_target(s.named_copy(KEY_TARGET, "VirtualBoxVM.exe"), [typed, "hook"],
                                    "key target")
            self.assertTrue(wait_for(lambda: os.path.exists(typed), timeout=30))
            time.sleep(0.5)
            want, lines = "", []
            for code, on_layout in codes:
                before = s.logged_codes()
                if on_layout:
                    want += code + "\r\n"
                s.phone.sendall((code + "\n").encode())
                wait_for(lambda: s.logged_codes() > before, timeout=60)
                wait_for(lambda: read_text(typed) == want, timeout=30)
                lines.append(s.log().splitlines()[-1])
                self.assertEqual(read_text(typed), want, f"{code!r}: {lines[-1]}")
                self.assertIn("typed in" if on_layout else "not typed", lines[-1])
            s.end_target(target, "key target")
            return lines
        finally:
            s.close()

    def test_the_keys_are_the_layouts_own(self):
        """German: Z and Y trade places, so "Zug" goes on the keys of its own
        layout (Z's scan code 0x15), not on the US ones. Wine's ToUnicodeEx
        gives no AltGr characters ("@" is AltGr+Q) and its VkKeyScanExW finds
        no umlauts: a code with them cannot be typed as keys here and is
        refused, never logged typed (on Windows both are keys; the planner's
        table test has AltGr)."""
        self.typed_into_vm_console(["de"], [("Zug-123y", True), ("a@b", False), ("Zäh", False)])

    def test_a_dead_key_is_not_used(self):
        """US-International's quote key is a dead key: typed, it would merge
        with the next character. Wine offers the plain quotes only on the
        key's AltGr level, which its ToUnicodeEx does not give: either way a
        code with them is refused in a window that gets only keys, never
        logged typed, while letters and digits still go (the planner's table
        test has the dead key itself)."""
        self.typed_into_vm_console(["us", "-variant", "intl"],
                                   [("ABC-xyz-123", True), ('A"1', False), ("A'1", False)])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
