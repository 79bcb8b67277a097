#!/usr/bin/python3
"""A real application's text box that records what it is typed, for the typing
tests and the typing benchmark: each insertion is appended to FILE as it
happens (text is only ever added at the end here).

    text_target.py gtk|gtk-menu|qt|chromium|firefox FILE TITLE [CLASS]

Native on Wayland when the environment says so (GDK_BACKEND, QT_QPA_PLATFORM,
XDG_SESSION_TYPE=wayland for Chromium, MOZ_ENABLE_WAYLAND for Firefox). gtk: a
GTK 3 TextView (with TEXT_TARGET_KEYS set, its key events go to FILE.keys too);
qt: a Qt 5 QPlainTextEdit; chromium, firefox: a textarea on a page in Debian's
Chromium (headful) or Firefox ESR, which posts its content to a loopback HTTP
server of this script's own.
"""
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse


def ready(path):
    """Tells the test that the text box has the focus and takes keys."""
    save(path + ".ready", "")


def save(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def append(path, text):
    with open(path, "a", encoding="utf-8", newline="") as f:
        f.write(text)


def run_gtk(path, title):
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk
    win = Gtk.Window(title=title)
    win.set_default_size(400, 200)
    view = Gtk.TextView()
    buf = view.get_buffer()
    buf.connect("insert-text", lambda b, where, text, length: append(path, text))
    if os.environ.get("TEXT_TARGET_KEYS"):
        # Each key event as the window got it (FILE.keys), so that a test can
        # tell the toolkit's own key repeat (a second press with no release
        # between: the desktop held the release back past the repeat delay)
        # from a key that was sent twice.
        import time
        from gi.repository import Gdk

        def key(widget, event):
            kind = "press" if event.type == Gdk.EventType.KEY_PRESS else "release"
            append(path + ".keys", f"{time.monotonic():.3f} {kind} {event.hardware_keycode} {event.time}\n")
            return False
        view.connect("key-press-event", key)
        view.connect("key-release-event", key)
    # Scrolled: a window that grew with its text would pass the largest
    # surface GTK can draw after about 1,500 lines, and its program end.
    scrolled = Gtk.ScrolledWindow()
    scrolled.add(view)
    win.add(scrolled)
    win.connect("destroy", Gtk.main_quit)
    # On the screen, whether or not it has the focus (a seat with no keyboard
    # gives none until one appears).
    win.connect("map-event", lambda *a: save(path + ".shown", ""))
    win.show_all()
    view.grab_focus()
    from gi.repository import GLib

    def check():  # the test gives the window the focus; keys count from then on
        if win.is_active() and view.has_focus():
            ready(path)
            return False
        return True

    GLib.timeout_add(50, check)
    signal.signal(signal.SIGTERM, lambda *a: Gtk.main_quit())
    Gtk.main()


def run_gtk_menu(path, title):
    """A GTK 3 text view with a menu open over it, an item selected: while the
    menu is open it holds the keyboard, and an Enter would pick the item (which
    records "<Delete all>"). SIGUSR1 closes the menu."""
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk
    win = Gtk.Window(title=title)
    win.set_default_size(400, 200)
    view = Gtk.TextView()
    view.get_buffer().connect("insert-text", lambda b, where, text, length: append(path, text))
    win.add(view)
    win.connect("destroy", Gtk.main_quit)
    win.show_all()
    view.grab_focus()
    menu = Gtk.Menu()
    item = Gtk.MenuItem(label="Delete all")
    item.connect("activate", lambda i: append(path, "<Delete all>"))
    menu.append(item)
    menu.show_all()
    menu.attach_to_widget(view, None)

    def open_menu():
        if not (win.is_active() and view.has_focus()):
            return True
        menu.popup_at_widget(view, 1, 1, None)  # gravity: north-west
        menu.select_item(item)
        GLib.timeout_add(200, lambda: ready(path) if menu.get_visible() else None)
        return False

    GLib.timeout_add(50, open_menu)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1,
                         lambda: menu.popdown() or ready(path + ".closed") or True)
    signal.signal(signal.SIGTERM, lambda *a: Gtk.main_quit())
    Gtk.main()


def run_qt(path, title):
    from PyQt5 import QtCore, QtGui, QtWidgets
    app = QtWidgets.QApplication([sys.argv[0]])
    edit = QtWidgets.QPlainTextEdit()
    edit.setWindowTitle(title)
    edit.resize(400, 200)
    doc = edit.document()

    def changed(position, removed, added):
        cursor = QtGui.QTextCursor(doc)
        cursor.setPosition(position)
        cursor.setPosition(position + added, QtGui.QTextCursor.KeepAnchor)
        # Qt writes a new paragraph as U+2029 in a selection
        append(path, cursor.selectedText().replace("\u2029", "\n"))

    doc.contentsChange.connect(changed)
    edit.show()
    edit.setFocus()
    poll = QtCore.QTimer()

    def check():  # the test gives the window the focus; keys count from then on
        if edit.isActiveWindow() and edit.hasFocus():
            ready(path)
            poll.stop()

    poll.timeout.connect(check)
    poll.start(50)
    signal.signal(signal.SIGTERM, lambda *a: app.quit())
    timer = QtCore.QTimer()  # lets Python see SIGTERM while Qt waits
    timer.start(100)
    timer.timeout.connect(lambda: None)
    app.exec_()


PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>%s</title></head>
<body style="margin:0"><textarea id="t" autofocus style="width:95vw;height:90vh"></textarea>
<script>
const t = document.getElementById('t');
let seq = 0;
t.addEventListener('keydown', e => {  // a Tab is text here, not a focus move
  if (e.key === 'Tab') {
    e.preventDefault();
    document.execCommand('insertText', false, '\\t');
  }
});
// Text is only ever added at the end: what is new since the last post goes,
// except a trailing high surrogate, whose pair comes with the next key.
let sent = 0;
t.addEventListener('input', e => {
  let end = t.value.length;
  const last = end ? t.value.charCodeAt(end - 1) : 0;
  if (last >= 0xD800 && last < 0xDC00) end -= 1;
  const added = t.value.slice(sent, end);
  sent = end;
  if (added) fetch('http://127.0.0.1:%d/' + (++seq), {method: 'POST', body: added});
});
t.focus();
// The test gives the window the focus; keys count from then on.
const poll = setInterval(() => {
  if (document.hasFocus() && document.activeElement === t) {
    clearInterval(poll);
    fetch('http://127.0.0.1:%d/ready', {method: 'POST', body: ''});
  }
}, 50);
</script></body></html>"""


def run_browser(path, title, command):
    """A browser showing PAGE; `command(profile, page)` is what starts it."""
    state = {"next": 1, "waiting": {}}
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            if self.path == "/ready":
                ready(path)
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                return
            body = self.rfile.read(int(self.headers["Content-Length"])).decode("utf-8")
            seq = int(self.path.strip("/"))
            with lock:  # posts may overtake each other: append in typing order
                state["waiting"][seq] = body
                while state["next"] in state["waiting"]:
                    append(path, state["waiting"].pop(state["next"]))
                    state["next"] += 1
            self.send_response(204)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="browser-target-")
    page = os.path.join(profile, "page.html")
    with open(page, "w", encoding="utf-8") as f:
        port = server.server_address[1]
        f.write(PAGE % (title, port, port))
    proc = subprocess.Popen(command(profile, page), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    while not done.is_set() and proc.poll() is None:
        done.wait(0.2)
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    server.shutdown()
    shutil.rmtree(profile, ignore_errors=True)


def run_chromium(path, title):
    # Native on a Wayland session (the Wayland typing tests say so), else X11.
    native = ["--ozone-platform=wayland"] if os.environ.get("XDG_SESSION_TYPE") == "wayland" else []
    run_browser(path, title, lambda profile, page: (
        ["chromium"] + native + ["--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-quic", "--password-store=basic", "--disable-features=Translate",
         "--user-data-dir=" + profile, "--window-size=400,300", "--app=file://" + page]))


# A fresh profile would open welcome and privacy pages over ours.
FIREFOX_PREFS = """user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("app.update.enabled", false);
"""


def run_firefox(path, title):
    # Firefox ESR: native on Wayland where MOZ_ENABLE_WAYLAND says so. Its
    # window's title is the page's, followed by the browser's name.
    def command(profile, page):
        save(os.path.join(profile, "user.js"), FIREFOX_PREFS)
        return ["firefox-esr", "--no-remote", "--profile", profile, "--width", "500",
                "--height", "400", "file://" + page]
    run_browser(path, title, command)


def main():
    kind, path, title = sys.argv[1:4]
    if len(sys.argv) > 4:  # the window's class (WM_CLASS), as another program's
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk, GLib
        GLib.set_prgname(sys.argv[4])
        Gdk.set_program_class(sys.argv[4])
    save(path, "")
    {"gtk": run_gtk, "gtk-menu": run_gtk_menu, "qt": run_qt,
     "chromium": run_chromium, "firefox": run_firefox}[kind](path, title)


if __name__ == "__main__":
    main()
