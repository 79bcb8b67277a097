#!/usr/bin/env python3
"""Typing speed and exactness through the Wayland virtual keyboard: characters
per second and characters lost or wrong for a 2,000-character mixed text,
2,000 ASCII characters (the texts of typing_bench.py) and 100 EAN-13 codes sent
at once (a phone's "send history": each code typed as the receiver types one,
then Enter; the speed counts their digits and Enters; seconds are from the
first key to the last character's arrival, at the median speed), typed into foot running
`cat` and a native GTK 3 text view on a headless sway, on an idle machine and
beside `stress-ng --cpu 4`. One keyboard output types every run, as one phone
connection would. Run as root, sway and its programs run as the tests' user.

Usage: wayland_bench.py TYPE_TEXT [RUNS] [idle|stress|both] [PAUSE]
PAUSE: seconds of rest before each run, beyond the 2 s of stillness that end
a run (none when left out). The keyboard's pace lets a burst go at once and
then slows to a steady rate; a rest of 2 s more fills the burst again, as
between codes a person scans.
"""
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from typing_bench import make_ascii, make_text, read, score, wait_file  # noqa: E402

TYPE_TEXT = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
LOADS = {"idle": ("idle",), "stress": ("stress-ng --cpu 4",)}.get(
    sys.argv[3] if len(sys.argv) > 3 else "both", ("idle", "stress-ng --cpu 4"))
PAUSE = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
TEXT_TARGET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui",
                           "text_target.py")
USER = "receiver-test"


def as_user():
    """sway refuses root: everything in the session runs as the tests' user."""
    if os.geteuid() != 0:
        return [], os.getuid(), os.getgid()
    try:
        pw = pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                        "/usr/sbin/nologin", USER], check=True)
        pw = pwd.getpwnam(USER)
    return (["setpriv", f"--reuid={pw.pw_uid}", f"--regid={pw.pw_gid}", "--clear-groups"],
            pw.pw_uid, pw.pw_gid)


def main():
    prefix, uid, gid = as_user()
    tmp = tempfile.mkdtemp(prefix="wayland-bench-")
    run_dir = os.path.join(tmp, "run")
    os.mkdir(run_dir, 0o700)
    for d in (tmp, run_dir):
        os.chown(d, uid, gid)
    config = os.path.join(tmp, "config")
    with open(config, "w") as f:
        f.write("output HEADLESS-1 resolution 1280x800\n")
    target_script = os.path.join(tmp, "text_target.py")
    shutil.copy(TEXT_TARGET, target_script)
    env = {"PATH": "/usr/bin:/bin", "HOME": tmp, "XDG_RUNTIME_DIR": run_dir, "LC_ALL": "C.UTF-8",
           "NO_AT_BRIDGE": "1"}
    procs = []
    # What sway and the targets say goes to files, told where something is lost.
    logs = {name: open(os.path.join(tmp, name + ".log"), "w") for name in ("sway", "foot", "GTK 3")}
    sway = subprocess.Popen(prefix + ["sway", "-c", config],
                            env=dict(env, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                                     WLR_LIBINPUT_NO_DEVICES="1"),
                            stdout=subprocess.DEVNULL, stderr=logs["sway"])
    typer = None
    try:
        end = time.monotonic() + 60
        socket = ipc = None
        while time.monotonic() < end and not (socket and ipc):
            names = os.listdir(run_dir)
            socket = next((n for n in names if n.startswith("wayland-") and
                           not n.endswith(".lock")), None)
            ipc = next((n for n in names if n.startswith("sway-ipc.")), None)
            time.sleep(0.05)
        env["WAYLAND_DISPLAY"] = os.path.join(run_dir, socket)
        ipc = os.path.join(run_dir, ipc)
        codes = [f"{4006381333900 + i}" for i in range(100)]
        texts = [("mixed", make_text()), ("ASCII", make_ascii()), ("100 EAN-13 codes", codes)]
        files = {}
        for name, text in texts:
            files[name] = os.path.join(tmp, name.replace(" ", "-") + (".codes" if isinstance(text, list) else ""))
            with open(files[name], "w", encoding="utf-8") as f:
                f.write("\n".join(text) + "\n" if isinstance(text, list) else text)
        # The keyboard exists before the targets, as it does from the receiver's start.
        typer = subprocess.Popen(prefix + [TYPE_TEXT, "-"], env=env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        targets = []
        out = os.path.join(tmp, "foot")
        procs.append(subprocess.Popen(prefix + ["foot", "--title=foot-target", "sh", "-c",
                                                f"stty raw -echo && : > '{out}.ready' && exec cat > '{out}'"],
                                      env=env, stdout=subprocess.DEVNULL, stderr=logs["foot"]))
        wait_file(out + ".ready")
        targets.append(("foot", out, "foot-target", "\r", procs[-1]))
        out = os.path.join(tmp, "gtk")
        procs.append(subprocess.Popen(prefix + ["/usr/bin/python3", target_script, "gtk", out, "gtk-target"],
                                      env=dict(env, GDK_BACKEND="wayland"),
                                      stdout=subprocess.DEVNULL, stderr=logs["GTK 3"]))
        wait_file(out + ".ready")
        targets.append(("GTK 3", out, "gtk-target", "\n", procs[-1]))

        def tell_why(tname, proc):
            """Whether the target still runs, and the last words of it and of sway."""
            state = "running" if proc.poll() is None else f"ended ({proc.returncode})"
            print(f"  {tname}: {state}", file=sys.stderr)
            for name in (tname, "sway"):
                with open(os.path.join(tmp, name + ".log"), errors="replace") as f:
                    for line in f.read().splitlines()[-5:]:
                        print(f"  {name}: {line}", file=sys.stderr)

        def type_once(name):
            typer.stdin.write(files[name] + "\n")
            typer.stdin.flush()
            answer = typer.stdout.readline().strip()
            if answer != "typed":
                print(f"type_text: {answer or 'ended'}", file=sys.stderr)

        print(f"{RUNS} runs each, {PAUSE:g} s of rest before each, headless sway, virtual keyboard; "
              "speed is the median\n")
        print("| load | text | target | chars/s | seconds | lost or wrong (all runs) |")
        print("|---|---|---|---:|---:|---:|")
        for load in LOADS:
            stress = None
            if load != "idle":
                stress = subprocess.Popen(["stress-ng", "--cpu", "4"], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                time.sleep(1)
            try:
                for tname, tfile, title, enter, proc in targets:
                    subprocess.run(["swaymsg", "-s", ipc, f'[title="^{title}$"] focus'],
                                   check=True, stdout=subprocess.DEVNULL)
                    for text_name, text in texts:
                        speeds, wrong = [], 0
                        # A burst of codes arrives as its codes, each followed by Enter.
                        want = enter.join(text) if isinstance(text, list) else text
                        for _ in range(RUNS):
                            time.sleep(PAUSE)
                            cps, w = score(tfile, want, enter, lambda: type_once(text_name))
                            speeds.append(cps)
                            wrong += w
                        cps = statistics.median(speeds)
                        print(f"| {load} | {text_name} | {tname} | {cps:.0f} | {len(want) / cps:.2f} | {wrong} |",
                              flush=True)
                        if wrong:
                            tell_why(tname, proc)
            finally:
                if stress:
                    stress.terminate()
                    stress.wait()
    finally:
        if typer:
            typer.stdin.close()
            typer.wait()
        for p in procs:
            p.terminate()
            p.wait()
        sway.terminate()
        sway.wait()
        for f in logs.values():
            f.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
