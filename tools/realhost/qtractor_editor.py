#!/usr/bin/python3
"""Kestrane's editor opened in a real qtractor, as a user opens it, and qtractor quit with it open.

A private desktop (realhost_desktop.py: Xvfb, a D-Bus session bus whose accessibility bus lives in
the run's own XDG_RUNTIME_DIR and HOME, so that two runs at once never meet), a dummy JACK server
of the run's own (whose clients open one run at a time: JACK_OPEN_LOCK) and a fresh home with
Kestrane.clap (and its editor's helper) in ~/.clap/Marrowick; qtractor opens a session whose
audio track holds Kestrane in its plug-in chain. Through the accessibility bus the test answers
qtractor's engine-error box (a machine without an ALSA sequencer), opens the mixer, opens the
context menu of Kestrane in the track's plug-in list with the pointer and chooses Edit. The
editor's page must load within 60 s of Edit (a bound for a loaded 2-core machine), and qtractor
must still run 20 s after the editor opened, with its window shown; then it is quit (SIGTERM, its
own quit) with the editor open.

Kestrane is judged by what it owns, not by qtractor's exit status: every instance it started ends
normally (each "session_header" of its log has its "session_end status=normal"), its helper and
the helper's web processes are gone once qtractor is, and when qtractor dies by a signal, the
thread that crashed runs no code of Kestrane's. qtractor 0.9.31 has a use-after-free of its own
when it quits (its mixer strips outlive the session's plug-in lists), with or without any
plug-in; its stack is read from qtractor's core, written into the run's own folder (qtractor runs
there with cores allowed), or, where the system sends cores elsewhere, from qtractor run under gdb.

--control runs the same without any plug-in in the session (qtractor's heap filled on free, so
its own fault shows): it passes whether qtractor quits cleanly or crashes, and shows where the
crash happens; it fails only when a crash's stack cannot be read (the judging itself broken).

    /usr/bin/python3 qtractor_editor.py --bundle build/default/bundle --work /tmp/qtractor_editor \
        [--screenshot /tmp/qtractor.png] [--control] [--crash-capture auto|core|gdb]

Prints "realhost: skipped: ..." and exits 0 when a program it needs is missing; exits 1 when a
check failed.
"""

import argparse
import contextlib
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realhost_desktop as rd  # noqa: E402
from realhost_desktop import Failure, log, wait_for  # noqa: E402

ALIVE_SECONDS = 20.0
# Edit to the page loaded in the editor's window, on a loaded 2-core machine (the web process
# starts cold: the Ardour test allows the same for its pages).
PAGE_SECONDS = 60.0
QUIT_SECONDS = 30
GONE_SECONDS = 10
PAGE_LOADED = "WebView page load state: Finished"
HELPER = "zev_qel_helper"
WEB_PROCESSES = ("WebKitWebProcess", "WebKitNetworkProcess")
# JACK (1.9.21) opens a client through a socket named by the client's name and the user alone
# (/dev/shm/jack_<client>_<uid>_0), whichever server the client joins. Two runs whose qtractors
# ("Qtractor") or jack_lsp ("lsp") open at once take each other's socket: each server then fails
# to add its client, and neither qtractor shows its session or mixer. The socket is there only while a
# client opens, so the runs of a user open their JACK clients one at a time, under this lock.
JACK_OPEN_LOCK = f"/dev/shm/kestrane-realhost-jack-open-{os.getuid()}.lock"
# Another run holds it at most while its qtractor starts and shows its first window.
JACK_OPEN_WAIT = 120


def skip(reason):
    print(f"realhost: skipped: {reason} (scripts/setup.sh installs it)")
    sys.exit(0)


try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError):
    skip("python3-gi with the AT-SPI typelib (gir1.2-atspi-2.0) is not installed")


def walk(node, depth=0, max_depth=30):
    """Every accessible below node (node first)."""
    if node is None or depth > max_depth:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, max_depth)


def name_of(node):
    try:
        return node.get_name() or ""
    except Exception:
        return ""


def role_of(node):
    try:
        return node.get_role_name() or ""
    except Exception:
        return ""


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def extents(node):
    r = node.get_extents(Atspi.CoordType.SCREEN)
    return r.x, r.y, r.width, r.height


def qtractor_app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and name_of(app).lower() == "qtractor":
            return app
    return None


def find(root, role, name=None, predicate=None):
    for node in walk(root):
        if role_of(node) != role:
            continue
        if name is not None and name_of(node) != name:
            continue
        if predicate is not None and not predicate(node):
            continue
        return node
    return None


@contextlib.contextmanager
def jack_open_lock():
    """Held while a JACK client of this run opens (see JACK_OPEN_LOCK)."""
    fd = os.open(JACK_OPEN_LOCK, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)

    def taken():
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False
    try:
        asked = time.monotonic()
        wait_for("another run's JACK client to open", taken, JACK_OPEN_WAIT, 0.05)
        if time.monotonic() - asked >= 1:
            log(f"waited {time.monotonic() - asked:.1f} s for another run's JACK client to open")
        yield
    finally:
        os.close(fd)


def instances_not_ended(plugin_log):
    """The session epochs of Kestrane's log that began ("session_header") without ending normally
    ("session_end status=normal")."""
    begun = re.findall(r"Kestrane session_header .*?session_epoch=(\d+)", plugin_log)
    ended = set(re.findall(r"Kestrane session_end status=normal .*?session_epoch=(\d+)", plugin_log))
    return [epoch for epoch in begun if epoch not in ended], len(begun)


class Run:
    def __init__(self, args):
        self.args = args
        self.desktop = None
        self.qtractor = None  # the process started (qtractor, or gdb running it)
        self.qtractor_pid = None
        self.capture = None  # "core" or "gdb"

    # ---- set-up --------------------------------------------------------------------------------

    def prepare(self):
        d = self.desktop
        session_dir = d.path("session")
        os.makedirs(session_dir)
        os.makedirs(d.path("cores"))
        plugins = ""
        self.library = None
        if not self.args.control:
            clap = os.path.join(d.home, ".clap", "Marrowick")
            os.makedirs(clap)
            for name in ("Kestrane.clap", HELPER):
                shutil.copy2(os.path.join(self.args.bundle, name), clap)
            self.library = os.path.join(clap, "Kestrane.clap")
            plugins = f"""
   <plugins>
    <plugin type="CLAP">
     <filename>{self.library}</filename>
     <index>0</index>
     <activated>1</activated>
    </plugin>
   </plugins>"""
        self.session = os.path.join(session_dir, "kestrane.qts")
        with open(self.session, "w", encoding="utf-8") as f:
            f.write(f"""<!DOCTYPE qtractorSession>
<session version="0.9.31" name="kestrane">
 <properties>
  <directory>{session_dir}</directory>
  <sample-rate>48000</sample-rate>
 </properties>
 <tracks>
  <track name="Audio 1" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>{plugins}
  </track>
 </tracks>
</session>
""")
        d.env.update({
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "JACK_NO_AUDIO_RESERVATION": "1",
            "JACK_DEFAULT_SERVER": f"kestrane-{os.getpid()}",
        })

    def start_jack(self):
        d = self.desktop
        jack = d.start(["jackd", "-n", d.env["JACK_DEFAULT_SERVER"], "-d", "dummy", "-r", "48000", "-p", "1024"],
                       "jackd")

        def ready():
            if jack.poll() is not None:
                raise Failure(f"jackd ended with {jack.returncode}")
            with jack_open_lock():
                return d.run(["jack_lsp"], timeout=10).returncode == 0
        wait_for("the dummy JACK server", ready, 20, 0.3)
        log("jackd (dummy backend) running")

    def start_qtractor(self):
        d = self.desktop
        env = dict(d.env)
        if self.args.control:
            # Freed memory filled with a pattern: qtractor's use of its freed plug-in lists at quit
            # then crashes every time instead of now and then.
            env["MALLOC_PERTURB_"] = "85"
        cores = d.path("cores")
        mode = self.args.crash_capture
        if mode == "auto":
            mode = "core" if rd.cores_land_in_cwd() else "gdb"
        self.capture = mode
        argv = ["qtractor", self.session]
        if mode == "core":
            self.qtractor = d.start(argv, "qtractor", env=env, cwd=cores, preexec_fn=rd.allow_cores)
            self.qtractor_pid = self.qtractor.pid
        else:
            self.frames_file = os.path.join(cores, "frames.txt")
            self.qtractor = d.start(rd.gdb_run_argv(argv, os.path.join(cores, "frames.gdb"), self.frames_file),
                                    "qtractor", env=rd.gdb_env(env), cwd=cores)
            self.qtractor_pid = wait_for("qtractor under gdb",
                                         lambda: next(iter(rd.children_named(self.qtractor.pid, "qtractor")), None), 60)
        log(f"qtractor started (pid {self.qtractor_pid}; a crash's stack is read from "
            f"{'its core' if mode == 'core' else 'gdb'}; core pattern '{rd.core_pattern()}')")

    # ---- driving qtractor ------------------------------------------------------------------------

    def engine_error_box(self, app, loaded):
        """qtractor reports an engine without an ALSA sequencer in a modal box once its engines
        have started (its JACK client opened, then closed again): the box, or None when loaded()
        says the session came up without one."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            dialog = self.engine_error_shown(app)
            if dialog is not None or loaded():
                return dialog
            time.sleep(0.2)
        return None

    @staticmethod
    def engine_error_shown(app):
        for node in walk(app):
            if role_of(node) in ("dialog", "alert") and showing(node):
                texts = " ".join(name_of(n) for n in walk(node))
                if "could not be started" in texts:
                    return node
        return None

    def answer_engine_error(self, app, dialog):
        """OK closes qtractor's engine-error box."""
        if dialog is None:
            return
        button = find(dialog, "push button", predicate=lambda n: name_of(n).replace("&", "") == "OK")
        if button is None:
            raise Failure("the engine-error box has no OK button")
        self.click(button)
        wait_for("the engine-error box to close", lambda: self.engine_error_shown(app) is None, 10)
        log("answered qtractor's engine-error box")

    def click(self, node, button="1"):
        x, y, w, h = extents(node)
        self.desktop.xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
        self.desktop.xdotool("click", button)

    def open_mixer(self, app):
        # View > Mixer: the mixer's strips hold each track's plug-in list.
        mixer_toggle = wait_for("the Mixer button", lambda: find(app, "check box", "Mixer", showing), 20)
        self.click(mixer_toggle)
        return wait_for("the Mixer window", lambda: find(app, "frame", "Mixer", showing), 20)

    def open_editor(self, mixer):
        item = wait_for("Kestrane in the mixer's plug-in list",
                        lambda: find(mixer, "list item", "Kestrane", showing), 20)
        log("the mixer shows Kestrane in the track's plug-in list")
        before = self.top_windows()
        self.click(item, "3")
        menu = wait_for("the plug-in's context menu", lambda: self.top_windows() - before, 10)
        # Qt's context menus are not on the accessibility bus; the menu has the keyboard, and
        # "e" is its Edit item's key (as its underlined letter shows).
        log("the plug-in's context menu is open; choosing Edit with its key")
        self.desktop.xdotool("key", "e")
        wait_for("the context menu to close", lambda: not (self.top_windows() & menu), 10)
        return before

    def top_windows(self):
        """The viewable top-level windows."""
        result = self.desktop.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--class", ""])
        return set(result.stdout.split())

    def window_name(self, window):
        return self.desktop.run(["xdotool", "getwindowname", window]).stdout.strip()

    def plugin_log(self):
        try:
            with open(self.desktop.path("logs", "Kestrane Latest.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def check_alive(self, when):
        if self.qtractor.poll() is not None:
            raise Failure(f"qtractor ended ({self.describe_end()}) {when}")

    # ---- ending ----------------------------------------------------------------------------------

    def describe_end(self):
        outcome = self.outcome()
        if outcome is None:
            return "in a way gdb did not report"
        kind, value = outcome
        return f"exit code {value}" if kind == "exit" else f"signal {value}"

    def outcome(self):
        """("exit", code) or ("signal", number or name) once qtractor ended."""
        code = self.qtractor.poll()
        if code is None:
            return None
        if self.capture == "core":
            return ("signal", -code) if code < 0 else ("exit", code)
        with open(self.desktop.path("qtractor.log"), encoding="utf-8", errors="replace") as f:
            return rd.gdb_outcome(f.read())

    def crash_frames(self):
        """The crashing thread's frames, or None when they could not be read."""
        if self.capture == "core":
            # The kernel has written the core (into the folder qtractor was in: it moves into its
            # session's) by the time the parent learns of the death.
            found, frames = rd.read_core("/usr/bin/qtractor", self.folders, self.desktop.env)
            if found is None:
                return None
            log(f"qtractor's core: {found} ({os.path.getsize(found) // 1048576} MB)")
            return frames or None
        try:
            with open(self.frames_file, encoding="utf-8", errors="replace") as f:
                return rd.parse_frames(f.read()) or None
        except OSError:
            return None

    def quit_and_judge(self, watched):
        """Quits qtractor as its user does (SIGTERM is its own quit) and judges what Kestrane owns;
        watched: {pid: name} of Kestrane's helper and web processes."""
        log("quitting qtractor" + ("" if self.args.control else " with Kestrane's editor open"))
        self.folders = [self.desktop.path("cores"), os.path.dirname(self.session)]
        try:
            self.folders.insert(0, os.readlink(f"/proc/{self.qtractor_pid}/cwd"))
        except OSError:
            pass
        os.kill(self.qtractor_pid, signal.SIGTERM)
        try:
            self.qtractor.wait(timeout=QUIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure(f"qtractor did not quit within {QUIT_SECONDS} s")
        outcome = self.outcome()
        log(f"qtractor ended: {self.describe_end()}")
        crash = None
        if outcome is None or outcome[0] == "signal" and outcome[1] not in (signal.SIGTERM, "SIGTERM"):
            frames = self.crash_frames()
            if not frames:
                raise Failure(f"qtractor died ({self.describe_end()}) and its crashing thread's stack could not "
                              f"be read ({self.capture}; core pattern '{rd.core_pattern()}')")
            crash = frames
            ours = rd.kestrane_frames(frames, self.library) if self.library else []
            if ours:
                raise Failure(f"qtractor crashed ({self.describe_end()}) in Kestrane's code:\n"
                              + rd.describe_frames(frames, 30))
            log(f"qtractor's own crash ({self.describe_end()}); its crashing thread runs no code of "
                f"Kestrane's:\n{rd.describe_frames(frames)}")
        if self.args.control:
            return crash
        not_ended, begun = instances_not_ended(self.plugin_log())
        if begun == 0:
            raise Failure("Kestrane's log shows no instance")
        if not_ended:
            raise Failure(f"Kestrane's instance (session epochs {', '.join(not_ended)}) did not end normally")
        log(f"Kestrane's {begun} instances ended normally")
        def still_there():
            return {pid: name for pid, name in watched.items() if rd.alive(pid)}
        rd.poll_until(lambda: not still_there(), GONE_SECONDS)
        left = still_there()
        if left:
            raise Failure(f"{GONE_SECONDS} s after qtractor ended, Kestrane's processes are still there: "
                          + ", ".join(f"{name} ({pid})" for pid, name in left.items()))
        log("Kestrane's helper and web processes ended with qtractor: "
            + ", ".join(f"{name} ({pid})" for pid, name in watched.items()))
        # Nor is anything else that qtractor ran still there (the run is their subreaper).
        rd.poll_until(lambda: not self.desktop.leftovers(), GONE_SECONDS)
        left = self.desktop.leftovers()
        if left:
            raise Failure(f"{GONE_SECONDS} s after qtractor ended, processes it ran are still there: "
                          + ", ".join(f"{name} ({pid})" for pid, name in sorted(left.items())))
        return crash

    # ---- the run ---------------------------------------------------------------------------------

    def run(self):
        for program in ("qtractor", "jackd", "jack_lsp", "Xvfb", "xdotool", "xwininfo", "import", "dbus-daemon",
                        "gdb"):
            if shutil.which(program) is None:
                skip(f"{program} is not installed")
        self.desktop = rd.Desktop(self.args.work)
        self.prepare()
        self.desktop.start_x()
        self.desktop.start_dbus()
        Atspi.init()
        self.start_jack()
        # qtractor opens its JACK client as it starts its engines: by the time it shows its
        # engine-error box or its session, the client has opened (and, after that box, closed).
        with jack_open_lock():
            self.start_qtractor()
            app = wait_for("qtractor on the accessibility bus", qtractor_app, 60, 0.3)
            shown_when_loaded = ("check box", "Mixer") if self.args.control else ("list item", "Kestrane")

            def loaded():
                return find(app, *shown_when_loaded, showing)
            engine_error = self.engine_error_box(app, loaded)
        self.answer_engine_error(app, engine_error)
        if self.args.control:
            self.open_mixer(app)
            log("the mixer is open")
            self.check_alive("while its session was open")
            crash = self.quit_and_judge({})
            if crash:
                return (f"control: qtractor without any plug-in crashed at quit ({self.describe_end()}) in "
                        f"{crash[0][2]} ({os.path.basename(crash[0][1])}), below "
                        + next((f[2] for f in crash if not f[2].startswith("??")), "nothing named"))
            return f"control: qtractor without any plug-in quit with {self.describe_end()}"
        wait_for("the session's track with Kestrane", loaded, 30)
        self.check_alive("while loading the session")
        before = self.open_editor(self.open_mixer(app))
        opened = time.monotonic()
        log("Edit chosen; the editor opens")
        editor = wait_for("the editor's window", lambda: self.top_windows() - before, PAGE_SECONDS)
        window = sorted(editor)[0]
        log(f"the editor's window {window} ('{self.window_name(window)}') is shown")
        # From here on: qtractor must live, and the page must load in the editor's window.
        while PAGE_LOADED not in self.plugin_log():
            self.check_alive(f"{time.monotonic() - opened:.1f} s after Kestrane's editor opened")
            if time.monotonic() - opened >= PAGE_SECONDS:
                raise Failure(f"the editor's page did not load within {PAGE_SECONDS:.0f} s of Edit")
            time.sleep(0.2)
        self.page_seconds = time.monotonic() - opened
        log(f"the editor's page loaded {self.page_seconds:.1f} s after Edit")
        while time.monotonic() - opened < ALIVE_SECONDS:
            self.check_alive(f"{time.monotonic() - opened:.1f} s after Kestrane's editor opened")
            time.sleep(0.2)
        self.check_alive(f"{ALIVE_SECONDS:.0f} s after Kestrane's editor opened")
        log(f"qtractor alive {ALIVE_SECONDS:.0f} s after Kestrane's editor opened")
        if window not in self.top_windows():
            raise Failure("the editor's window is no longer shown")
        if self.args.screenshot:
            shot = self.desktop.pixels()
            if shot is not None:
                shot.save_png(self.args.screenshot)
                log(f"screenshot {self.args.screenshot}")
        helpers = rd.children_named(self.qtractor_pid, HELPER)
        if len(helpers) != 1:
            raise Failure(f"qtractor runs {len(helpers)} editor helpers, not one")
        watched = {pid: rd.process_name(pid) for pid in [helpers[0], *rd.descendants(helpers[0])] if rd.alive(pid)}
        if not any(name in WEB_PROCESSES for name in watched.values()):
            raise Failure(f"the helper has no web process: {watched}")
        self.quit_and_judge(watched)
        return (f"realhost: qtractor ran {ALIVE_SECONDS:.0f} s with Kestrane's editor open (its page loaded "
                f"{self.page_seconds:.1f} s after Edit) and ended Kestrane cleanly")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True, help="folder holding Kestrane.clap and zev_qel_helper")
    parser.add_argument("--work", required=True, help="a folder of this test's own (removed first)")
    parser.add_argument("--screenshot", help="a PNG of the screen with the editor open")
    parser.add_argument("--control", action="store_true", help="qtractor without any plug-in, its heap perturbed")
    parser.add_argument("--crash-capture", choices=("auto", "core", "gdb"), default="auto",
                        help="where a crash's stack is read: qtractor's core in the run's folder (when the "
                             "system's core pattern allows it), or qtractor run under gdb")
    args = parser.parse_args()
    run = Run(args)
    started = time.monotonic()
    status = 0
    try:
        message = run.run()
        print(f"{message} (test took {time.monotonic() - started:.0f} s)")
    except Failure as failure:
        print(f"realhost: FAILED: {failure}")
        tail = run.plugin_log().splitlines()[-30:] if run.desktop else []
        if tail:
            print("the plug-in's log ends with:\n  " + "\n  ".join(tail))
        status = 1
    finally:
        if run.desktop:
            stray = run.desktop.close()
            if stray:
                log("ended what was left: " + ", ".join(f"{name} ({pid})" for pid, name in sorted(stray.items())))
    return status


if __name__ == "__main__":
    sys.exit(main())
