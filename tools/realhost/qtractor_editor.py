#!/usr/bin/python3
"""Kestrane's editor opened in a real qtractor, as a user opens it.

A private Xvfb, a dummy JACK server and a fresh home with Kestrane.clap (and its editor's
helper) in ~/.clap/Marrowick; qtractor opens a session whose audio track holds Kestrane in its
plug-in chain. Through the accessibility bus the test answers qtractor's engine-error box (a
machine without an ALSA sequencer), opens the mixer, opens the context menu of Kestrane in the
track's plug-in list with the pointer and chooses Edit. qtractor must still run 20 s after
the editor opened, with the editor's page loaded and its window shown, and then quit cleanly
(SIGTERM, its own quit) with the editor open, ending Kestrane's instance.

Runs under its own D-Bus session (dbus-run-session) so that the accessibility bus is private:

    dbus-run-session -- /usr/bin/python3 qtractor_editor.py --bundle build/default/bundle \
        --work /tmp/qtractor_editor [--screenshot /tmp/qtractor.png]

Prints "realhost: skipped: ..." and exits 0 when a program it needs is missing; exits 1 when
qtractor died, the editor did not open or quitting did not end cleanly.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

ALIVE_SECONDS = 20.0
QUIT_SECONDS = 30
PAGE_LOADED = "WebView page load state: Finished"


def skip(reason):
    print(f"realhost: skipped: {reason} (scripts/setup.sh installs it)")
    sys.exit(0)


try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError):
    skip("python3-gi with the AT-SPI typelib (gir1.2-atspi-2.0) is not installed")


class Failure(Exception):
    pass


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def wait_for(what, predicate, timeout, interval=0.2):
    """Waits until predicate() gives something true; its value, or Failure after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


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


class Run:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.processes = []
        self.display = None
        self.env = None
        self.qtractor = None

    # ---- processes -------------------------------------------------------------------------

    def start(self, argv, name, env=None):
        out = open(os.path.join(self.work, f"{name}.log"), "wb")
        process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env or self.env,
                                   start_new_session=True)
        self.processes.append((name, process))
        return process

    def stop_all(self):
        # One at a time, the last started first: qtractor must not lose its X server or JACK
        # while it quits (it then dies in its exit path, whatever its plug-ins).
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def xdotool(self, *words):
        subprocess.run(["xdotool", *words], env=self.env, check=True, timeout=20)

    def plugin_log(self):
        try:
            with open(os.path.join(self.work, "logs", "Kestrane Latest.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def alive(self):
        return self.qtractor.poll() is None

    def check_alive(self, when):
        if not self.alive():
            code = self.qtractor.returncode
            how = f"signal {-code}" if code < 0 else f"exit code {code}"
            raise Failure(f"qtractor ended ({how}) {when}")

    # ---- set-up --------------------------------------------------------------------------------

    def prepare(self):
        shutil.rmtree(self.work, ignore_errors=True)
        home = os.path.join(self.work, "home")
        clap = os.path.join(home, ".clap", "Marrowick")
        os.makedirs(clap)
        for name in ("Kestrane.clap", "zev_qel_helper"):
            shutil.copy2(os.path.join(self.args.bundle, name), clap)
        self.bundle = os.path.join(clap, "Kestrane.clap")
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(os.path.join(self.work, "tmp"))
        session_dir = os.path.join(self.work, "session")
        os.makedirs(session_dir)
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
   </properties>
   <plugins>
    <plugin type="CLAP">
     <filename>{self.bundle}</filename>
     <index>0</index>
     <activated>1</activated>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
""")
        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_RUNTIME_DIR": runtime,
            "TMPDIR": os.path.join(self.work, "tmp"),
            "TESK_LOG_DIR": os.path.join(self.work, "logs"),
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "JACK_NO_AUDIO_RESERVATION": "1",
            "JACK_DEFAULT_SERVER": f"kestrane-{os.getpid()}",
        })
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        self.env = env

    def start_x(self):
        read, write = os.pipe()
        process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                   pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        os.close(write)
        self.processes.append(("Xvfb", process))
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise Failure("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display
        os.environ["DISPLAY"] = self.display
        log(f"Xvfb on {self.display}")

    def start_jack(self):
        jack = self.start(["jackd", "-n", self.env["JACK_DEFAULT_SERVER"], "-d", "dummy", "-r", "48000", "-p", "1024"],
                          "jackd")

        def ready():
            if jack.poll() is not None:
                raise Failure(f"jackd ended with {jack.returncode}")
            result = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, timeout=10)
            return result.returncode == 0
        wait_for("the dummy JACK server", ready, 20, 0.3)
        log("jackd (dummy backend) running")

    # ---- driving qtractor ------------------------------------------------------------------------

    def answer_engine_error(self, app):
        """qtractor reports an engine without an ALSA sequencer in a modal box: OK closes it."""
        def box():
            for node in walk(app):
                if role_of(node) in ("dialog", "alert") and showing(node):
                    texts = " ".join(name_of(n) for n in walk(node))
                    if "could not be started" in texts:
                        return node
            return None
        dialog = None
        deadline = time.monotonic() + 10
        while dialog is None and time.monotonic() < deadline:
            dialog = box()
            if dialog is None and find(app, "list item", "Kestrane", showing):
                return  # the session loaded without a complaint
            time.sleep(0.2)
        if dialog is None:
            return
        button = find(dialog, "push button", predicate=lambda n: name_of(n).replace("&", "") == "OK")
        if button is None:
            raise Failure("the engine-error box has no OK button")
        self.click(button)
        wait_for("the engine-error box to close", lambda: box() is None, 10)
        log("answered qtractor's engine-error box")

    def click(self, node, button="1"):
        x, y, w, h = extents(node)
        self.xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2))
        self.xdotool("click", button)

    def open_editor(self, app):
        # View > Mixer: the mixer's strips hold each track's plug-in list.
        mixer_toggle = wait_for("the Mixer button", lambda: find(app, "check box", "Mixer", showing), 20)
        self.click(mixer_toggle)
        mixer = wait_for("the Mixer window", lambda: find(app, "frame", "Mixer", showing), 20)
        item = wait_for("Kestrane in the mixer's plug-in list",
                        lambda: find(mixer, "list item", "Kestrane", showing), 20)
        log("the mixer shows Kestrane in the track's plug-in list")
        before = self.top_windows()
        self.click(item, "3")
        menu = wait_for("the plug-in's context menu", lambda: self.top_windows() - before, 10)
        # Qt's context menus are not on the accessibility bus; the menu has the keyboard, and
        # "e" is its Edit item's key (as its underlined letter shows).
        log("the plug-in's context menu is open; choosing Edit with its key")
        self.xdotool("key", "e")
        wait_for("the context menu to close", lambda: not (self.top_windows() & menu), 10)
        return before

    def top_windows(self):
        """The viewable top-level windows."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--class", ""], env=self.env,
                                capture_output=True, text=True, timeout=20)
        return set(result.stdout.split())

    def window_name(self, window):
        result = subprocess.run(["xdotool", "getwindowname", window], env=self.env, capture_output=True, text=True,
                                timeout=20)
        return result.stdout.strip()

    def run(self):
        for program in ("qtractor", "jackd", "jack_lsp", "Xvfb", "xdotool", "import"):
            if shutil.which(program) is None:
                skip(f"{program} is not installed")
        self.prepare()
        self.start_x()
        self.start_jack()
        self.qtractor = self.start(["qtractor", self.session], "qtractor")
        log("qtractor started")
        app = wait_for("qtractor on the accessibility bus", qtractor_app, 30, 0.3)
        self.answer_engine_error(app)
        wait_for("the session's track with Kestrane", lambda: find(app, "list item", "Kestrane", showing), 30)
        self.check_alive("while loading the session")
        before = self.open_editor(app)
        opened = time.monotonic()
        log("Edit chosen; the editor opens")
        editor = wait_for("the editor's window", lambda: self.top_windows() - before, 20)
        window = sorted(editor)[0]
        log(f"the editor's window {window} ('{self.window_name(window)}') is shown")
        # From here on: qtractor must live, and the page must load in the editor's window.
        loaded = None
        while time.monotonic() - opened < ALIVE_SECONDS:
            self.check_alive(f"{time.monotonic() - opened:.1f} s after Kestrane's editor opened")
            if loaded is None and PAGE_LOADED in self.plugin_log():
                loaded = time.monotonic() - opened
                log(f"the editor's page loaded {loaded:.1f} s after Edit")
            time.sleep(0.2)
        self.check_alive(f"{ALIVE_SECONDS:.0f} s after Kestrane's editor opened")
        log(f"qtractor alive {ALIVE_SECONDS:.0f} s after Kestrane's editor opened")
        if loaded is None:
            raise Failure("the editor's page did not load within 20 s")
        if window not in self.top_windows():
            raise Failure("the editor's window is no longer shown")
        if self.args.screenshot:
            subprocess.run(["import", "-window", "root", self.args.screenshot], env=self.env, check=False, timeout=30)
            log(f"screenshot {self.args.screenshot}")
        # Quitting qtractor (SIGTERM is its own quit) with the editor open ends it cleanly and
        # ends Kestrane's instance as a plug-in is ended.
        log("quitting qtractor with Kestrane's editor open")
        self.qtractor.send_signal(signal.SIGTERM)
        try:
            status = self.qtractor.wait(timeout=QUIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure(f"qtractor did not quit within {QUIT_SECONDS} s with Kestrane's editor open")
        if status != 0:
            raise Failure(f"qtractor quit with status {status} with Kestrane's editor open")
        after_page = self.plugin_log().split(PAGE_LOADED, 1)[-1]
        if "session_end status=normal" not in after_page:
            raise Failure("qtractor quit, but Kestrane's instance was not ended")
        log("qtractor quit cleanly and ended Kestrane's instance")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True, help="folder holding Kestrane.clap and zev_qel_helper")
    parser.add_argument("--work", required=True, help="a folder of this test's own (removed first)")
    parser.add_argument("--screenshot", help="a PNG of the screen with the editor open")
    args = parser.parse_args()
    Atspi.init()
    run = Run(args)
    started = time.monotonic()
    try:
        run.run()
        print(f"realhost: qtractor ran {ALIVE_SECONDS:.0f} s with Kestrane's editor open "
              f"(test took {time.monotonic() - started:.0f} s)")
        return 0
    except Failure as failure:
        print(f"realhost: FAILED: {failure}")
        tail = run.plugin_log().splitlines()[-30:]
        if tail:
            print("the plug-in's log ends with:\n  " + "\n  ".join(tail))
        return 1
    finally:
        run.stop_all()


if __name__ == "__main__":
    sys.exit(main())
