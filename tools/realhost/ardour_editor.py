#!/usr/bin/python3
"""Kestrane's editors in a real Ardour with its GUI, used as a user uses them.

A private desktop (realhost_desktop.py: Xvfb with openbox, a D-Bus session of the run's own, a
fresh home with Kestrane.vst3 in ~/.vst3, scanned by Ardour's scanner), and a session written by
the test (ardour_editor_session.lua in Ardour's headless Lua host): the dummy backend's pink noise
into two tracks, Kestrane on each, both editors open, and Ardour's big clock shown beside its main
window. Ardour opens it on its GUI; the test drives it with xdotool and judges by what a user
sees and what lands on disk (windows mapped, the pages' pixels, the plug-in's log, the session
file's time stamp and contents). Checks, each with its screenshots kept in the test's folder:

  1. both editors' pages load;
  2. after a click on a knob, Space starts Ardour's transport (the big clock moves); after a value
     typed into the editor, Space starts it and Ctrl+S saves (the session file changes and holds
     the typed value);
  3. the editors' web process killed: both windows say that the editor stopped, and the pages come
     back after the windows are closed and opened again (from the mixer strip);
  4. the editors' helper killed: the same;
  5. Ardour quits with both editors open, its Kestrane instances end normally and nothing it
     started is left behind.

Ardour is never run again. When it dies by a signal, gdb reads the stack of its crashing thread
from its core: a frame of Kestrane's there fails the test; Ardour's own crash at quit does not
(the instances it did not end then are not counted; what it left running still is), and one
before the quit fails only as the checks it cut short.

A failed check does not stop the ones after it where they can still run; every failure is listed.

    /usr/bin/python3 ardour_editor.py --bundle build/default/bundle/Kestrane.vst3 --work /tmp/ardour_editor

Prints "realhost: skipped: ..." and exits 0 when a program it needs is missing; exits 1 when a
check failed.
"""

import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realhost_desktop as rd  # noqa: E402
from realhost_desktop import Failure, log, poll_until, wait_for  # noqa: E402

# Where the windows go, apart from one another: Ardour's main window (x, y, width, height; it
# grows to fit its toolbar, up to about 1550 wide), its big clock and the two editors.
SCREEN = (2300, 1400)
MAIN_WINDOW = (0, 0, 1400, 760)
BIG_CLOCK = (1700, 40, 500, 160)
EDITOR_PLACES = {"Noise 1": (0, 800), "Noise 2": (1010, 800)}
PLUGIN = "Kestrane"
HELPER = "zev_qel_helper"
WEB_PROCESS = "WebKitWebProcess"
PAGE_LOADED = "WebView page load state: Finished"
EDIT_ENDED = "device command core.param_edit.end answered"
STOPPED = "the host's window shows that the editor stopped"

# The page, as drawn in a 960 x 480 editor (the controls panel closed): where a click lands.
INPUT_GAIN_KNOB = (105, 236)
INPUT_GAIN_VALUE = (105, 350)
WAVEFORM = (483, 96, 788, 386)  # the waveform view, whose bars (BARS) show the audio going through
BARS = 0xA0A0A0
ACCENT = 0x70FFDD  # the knobs' arcs; the border of an open value field
GROUND = 0x1C1F24  # the editor's ground, which the stopped notice fills


def skip(reason):
    print(f"realhost: skipped: {reason} (scripts/setup.sh installs it)")
    sys.exit(0)


class LogWatch:
    """The plug-in's log, read as it grows."""

    def __init__(self, path):
        self.path = path
        self.data = b""

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(len(self.data))
                self.data += f.read()
        except OSError:
            pass
        return self.data.decode("utf-8", errors="replace")

    def count(self, needle):
        self.read()
        return self.data.count(needle.encode())


def describe(shot, box, tree=None):
    """What a user sees in box of shot, in a few words; tree: the window's X tree, which tells a
    page's last picture left on the screen from a page that is there."""
    if shot is None:
        return "nothing (the window is gone)"
    part = shot.crop(box)
    if part.width == 0 or part.height == 0:
        return f"nothing where the plug-in's area was (the window is {shot.width} x {shot.height})"
    if notice_shown(shot, box):
        return "the notice that the editor stopped"
    total = part.width * part.height
    if page_shown(shot, box):
        seen = "the editor's page"
    elif part.count_colour(0xFFFFFF, tolerance=12) > total * 0.9:
        seen = "a blank white area"
    elif part.colours() <= 3:
        r, g, b = part.at(part.width // 2, part.height // 2)
        seen = f"a plain area of #{r:02x}{g:02x}{b:02x}"
    else:
        seen = f"something else ({part.colours()} colours, {part.count_colour(GROUND) / total:.0%} ground)"
    if tree is not None:
        children = sum(1 for w in tree if w[0] == 1)
        seen += f" (Ardour's plug-in window holds {children} window{'s' if children != 1 else ''}, {len(tree)} in all)"
    return seen


def light(shot, box):
    return shot.count(b=lambda v: v > 0x90, box=box)


def notice_shown(shot, box):
    """The stopped notice: the editor's ground over nearly all of it, light text in it."""
    part = shot.crop(box)
    total = part.width * part.height
    return total > 0 and part.count_colour(GROUND) > total * 0.9 and light(part, None) > 400


def audio_shown(shot, box):
    """The page shows the pink noise going through the plug-in: bars in its waveform view (a page
    that has no telemetry says "Audio inactive" there instead)."""
    x0, y0, x1, y1 = WAVEFORM
    return shot.count_colour(BARS, (box[0] + x0, box[1] + y0, box[0] + x1, box[1] + y1)) >= 500


def page_shown(shot, box):
    """The editor's page: its controls drawn (the accent of the knobs' arcs), neither the notice's
    ground nor blank white (a page still loading shows neither accent nor controls)."""
    part = shot.crop(box)
    total = part.width * part.height
    return (total > 0 and part.count_colour(ACCENT, tolerance=40) >= 300 and part.count_colour(GROUND) < total * 0.1
            and part.count_colour(0xFFFFFF, tolerance=12) < total * 0.1)


class Editor:
    """One plug-in window of Ardour's: its track, its top-level X window, where the plug-in's area
    is in it (the window Ardour gave the plug-in), and the mixer strip entry that opens it."""

    def __init__(self, track, route, processor):
        self.track = track
        self.route = route
        self.processor = processor
        self.window = None
        self.area = None  # x0, y0, x1, y1 in the window

    @property
    def name(self):
        return self.track.replace(" ", "").lower()

    @property
    def title(self):
        return f"^{self.track}: {PLUGIN} "


class Run:
    def __init__(self, args):
        self.args = args
        self.desktop = None
        self.ardour = None
        self.crash = None  # once judged: whether Ardour's crash was its own
        self.failures = []
        self.editors = []

    def fail(self, text):
        log(f"FAILED: {text}")
        self.failures.append(text)

    # ---- set-up --------------------------------------------------------------------------------

    def prepare(self):
        d = self.desktop
        env = d.env
        # The bundle in ~/.vst3, as a user installs it; Ardour takes a cache entry as current only
        # when it is not older than the library, which the scanner stamps in whole seconds.
        vst3 = os.path.join(d.home, ".vst3")
        os.makedirs(vst3)
        bundle = os.path.join(vst3, os.path.basename(os.path.normpath(self.args.bundle)))
        shutil.copytree(self.args.bundle, bundle, symlinks=True)
        self.library = glob.glob(os.path.join(bundle, "Contents", "*", f"{PLUGIN}.so"))[0]
        stamp = time.time() - 60
        for path in glob.glob(os.path.join(bundle, "Contents", "*", "*")):
            os.utime(path, (stamp, stamp))
        scanner_dir = os.path.dirname(self.scanner)
        scan = subprocess.run([self.scanner, bundle], env=dict(env, LD_LIBRARY_PATH=scanner_dir),
                              capture_output=True, text=True, timeout=120)
        if f"Found Plugin: {PLUGIN}" not in scan.stdout + scan.stderr:
            raise Failure(f"Ardour's scanner did not list {PLUGIN}:\n{scan.stdout}\n{scan.stderr}")
        # The session: two tracks with the plug-in, written by Ardour itself.
        folder = d.path("session")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ardour_editor_session.lua")
        made = subprocess.run([self.lua_host, "--", script, folder, "kestrane", PLUGIN], env=env,
                              capture_output=True, text=True, timeout=180)
        for line in made.stdout.splitlines():
            m = re.match(r"RESULT EDITOR (\S+) (\d+) (\d+)$", line)
            if m:
                self.editors.append(Editor(m.group(1).replace("_", " "), m.group(2), m.group(3)))
        if made.returncode != 0 or "RESULT SAVED" not in made.stdout or len(self.editors) != 2:
            raise Failure(f"the session was not written (exit {made.returncode}):\n{made.stdout[-3000:]}\n"
                          f"{made.stderr[-3000:]}")
        self.session_file = os.path.join(folder, "kestrane.ardour")
        self.open_windows_in_session()
        self.configure_ardour()
        # Kestrane's first run asks about diagnostics in a modal; this user has answered it.
        settings = os.path.join(env["XDG_CONFIG_HOME"], "Marrowick", "Kestrane")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "settings.json"), "w", encoding="utf-8") as f:
            f.write('{\n  "schema_version": 5,\n  "frame_rate": 30,\n  "hover_help": "shown",\n'
                    '  "controls_visibility": "closed",\n  "preset_change_zarn_adjust_enabled": true,\n'
                    '  "language": "system",\n  "diagnostics": {\n    "crash_reporting_consent": false\n  }\n}\n')

    def open_windows_in_session(self):
        """Both editors open where the test wants them, as Ardour keeps the plug-in windows that
        were open when a session was saved."""
        tree = ET.parse(self.session_file)
        root = tree.getroot()
        extra = root.find("Extra")
        if extra is None:
            extra = ET.Element("Extra")
            script = root.find("Script")
            root.insert(list(root).index(script) if script is not None else len(root), extra)
        ui = extra.find("UI")
        if ui is None:
            ui = ET.SubElement(extra, "UI")
        for editor in self.editors:
            x, y = EDITOR_PLACES[editor.track]
            ET.SubElement(ui, "Window", {"name": f"P-{editor.route}-{editor.processor}", "visible": "1",
                                         "x-off": str(x), "y-off": str(y), "x-size": "-1", "y-size": "-1",
                                         "custom-ui": "1"})
        tree.write(self.session_file, encoding="UTF-8", xml_declaration=True)

    def configure_ardour(self):
        """A user who has run this Ardour before: no first-run wizard, the dummy backend with pink
        noise started at once, the big clock shown beside the main window."""
        config = os.path.join(self.desktop.env["XDG_CONFIG_HOME"], "ardour7")
        os.makedirs(config, exist_ok=True)
        open(os.path.join(config, ".a7"), "w").close()
        with open(os.path.join(config, "config"), "w", encoding="utf-8") as f:
            f.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <UI>
      <Window name="big-clock" visible="1" x-off="{BIG_CLOCK[0]}" y-off="{BIG_CLOCK[1]}" x-size="{BIG_CLOCK[2]}" y-size="{BIG_CLOCK[3]}"/>
    </UI>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Pink Noise" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
""")
        x, y, w, h = MAIN_WINDOW
        with open(os.path.join(config, "instant.xml"), "w", encoding="utf-8") as f:
            f.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <Main x="{x}" y="{y}" w="{w}" h="{h}"/>
</instant>
""")

    # ---- Ardour -----------------------------------------------------------------------------------

    def start_ardour(self):
        d = self.desktop
        env = dict(d.env, TESK_LOG="info,kestrane_plugin::gui::commands=debug")
        self.ardour = d.start([self.ardour_program, "-a", "-n", self.session_file], "ardour", env=env,
                              cwd=d.path("cores"), preexec_fn=rd.allow_cores)
        # Where a crash's core lands (the core pattern is relative: Ardour's working folder).
        self.core_folders = [d.path("cores"), os.path.dirname(self.session_file)]
        log(f"Ardour started (pid {self.ardour.pid})")

    def check_ardour(self, when):
        if self.ardour.poll() is not None:
            raise Failure(f"Ardour ended ({self.ardour.returncode}) {when}")  # a crash is judged in main()

    def judge_crash(self, when):
        """Ardour died by a signal: the stack of its crashing thread, read from its core with gdb,
        judges it. A frame of Kestrane's there, or a stack that cannot be read, is a failure;
        Ardour's own crash is logged with its stack. Whether it was Ardour's own."""
        if self.crash is not None:
            return self.crash
        number = -self.ardour.returncode
        executable = os.path.realpath(f"/usr/lib/ardour7/{os.path.basename(self.ardour_binary)}")
        verdict, frames = rd.judge_core(executable, self.core_folders, self.library, self.desktop.env)
        self.crash = False
        if verdict == "unread":
            self.fail(f"Ardour died by signal {number} {when}, and its crashing thread's stack could not be read "
                      f"(core pattern '{rd.core_pattern()}')")
        elif verdict == "kestrane":
            self.fail(f"Ardour crashed (signal {number}) {when} in Kestrane's code:\n{rd.describe_frames(frames, 30)}")
        else:
            log(f"Ardour's own crash (signal {number}) {when}; its crashing thread runs no code of Kestrane's:\n"
                f"{rd.describe_frames(frames)}")
            self.crash = True
        return self.crash

    def main_window(self):
        windows = self.desktop.visible_windows(r"^\*?kestrane - Ardour$")
        return windows[0] if windows else None

    def click_ardour(self):
        """The user clicks in Ardour's main window (its title bar): Ardour has the keyboard."""
        window = wait_for("Ardour's main window", self.main_window, 30)
        x, y, w, _ = self.desktop.geometry(window)
        self.desktop.xdotool("mousemove", "--sync", str(x + w // 2), str(max(2, y - 10)))
        self.desktop.xdotool("click", "1")
        wait_for("Ardour's main window to have the keyboard", lambda: self.within(self.desktop.focus(), window), 10)

    def within(self, focus, window):
        """Whether focus is window or one of its windows (GTK keeps the focus on a small child)."""
        return focus == window or any(w[1] == focus for w in self.desktop.tree(window))

    def park_pointer(self):
        self.desktop.xdotool("mousemove", "--sync", str(SCREEN[0] - 5), str(SCREEN[1] - 5))

    # ---- the transport, as Ardour's big clock shows it ---------------------------------------------

    def big_clock(self):
        windows = self.desktop.visible_windows("^Big Clock")
        return windows[0] if windows else None

    def clock_moves(self, timeout):
        """Whether the big clock shows another time within timeout."""
        window = self.big_clock()
        first = self.desktop.pixels(window) if window else None
        if first is None:
            raise Failure("Ardour's big clock is not shown")
        return bool(poll_until(lambda: (self.desktop.pixels(window) or first).data != first.data, timeout, 0.2))

    def clock_still(self, timeout=10):
        """Waits until the big clock stands (the same for a second); whether it did."""
        window = self.big_clock()

        def still():
            first = self.desktop.pixels(window)
            time.sleep(1.0)
            second = self.desktop.pixels(window)
            return first is not None and second is not None and first.data == second.data
        return bool(poll_until(still, timeout, 0.1))

    # ---- the editors --------------------------------------------------------------------------------

    def find_editor_window(self, editor):
        windows = self.desktop.visible_windows(editor.title)
        return windows[0] if windows else None

    def locate(self, editor):
        """The editor's window and, in it, the area of the window Ardour gave the plug-in (its
        largest child, once Ardour has made it)."""
        editor.window = wait_for(f"{editor.track}'s plug-in window", lambda: self.find_editor_window(editor), 60)

        def plug_in_area():
            children = [w for w in self.desktop.tree(editor.window) if w[0] == 1 and w[3] >= 200 and w[4] >= 200]
            return max(children, key=lambda w: w[3] * w[4]) if children else None
        _, editor.socket, _, width, height, x, y = wait_for(
            f"the window Ardour gives the plug-in in {editor.track}'s window", plug_in_area, 30)
        editor.area = (x, y, x + width, y + height)

    def shot(self, editor, name):
        return self.desktop.screenshot(f"{name}_{editor.name}", editor.window)

    def wait_pages(self, step, loads_before, timeout=60):
        """Waits until both editors show their page with the audio going through; the failures
        as text (none: [])."""
        watch = self.watch
        poll_until(lambda: watch.count(PAGE_LOADED) >= loads_before + len(self.editors), timeout, 0.2)

        # A page that has just loaded can say "Audio inactive" for a moment between its first
        # frames: both pages have to show the audio in two readings in a row.
        seen = []
        last = {}

        def pages():
            for editor in self.editors:
                self.locate(editor)  # Ardour sizes the window to the editor as it shows the page
                last[editor.track] = self.desktop.pixels(editor.window)
            seen.append(all(last[e.track] is not None and page_shown(last[e.track], e.area)
                            and audio_shown(last[e.track], e.area) for e in self.editors))
            return seen[-2:] == [True, True]
        poll_until(pages, 30, 0.3)
        problems = []
        for editor in self.editors:
            shot = last.get(editor.track)
            if shot is not None:
                shot.save_png(self.desktop.path(f"{step}_{editor.name}.png"))
            if shot is None or not page_shown(shot, editor.area):
                problems.append(f"{editor.track}'s window shows {describe(shot, editor.area)}, not the page")
            elif not audio_shown(shot, editor.area):
                problems.append(f"{editor.track}'s page shows no audio going through the plug-in (an empty "
                                f"waveform view) while the noise plays")
        loads = watch.count(PAGE_LOADED) - loads_before
        if problems and loads < len(self.editors):
            problems.append(f"{loads} page loads in the plug-in's log, not {len(self.editors)}")
        return problems

    def editor_has_keyboard(self, editor):
        """Whether the X focus is on a window inside the plug-in's area (below the window Ardour
        gave it): the editor's own windows."""
        focus = self.desktop.focus()
        return any(w[1] == focus for w in self.desktop.tree(editor.socket))

    def where_is_focus(self, editor):
        focus = self.desktop.focus()
        if focus == editor.socket:
            return f"{focus:#x}, the window Ardour gave the plug-in"
        if any(w[1] == focus for w in self.desktop.tree(editor.socket)):
            return f"{focus:#x}, the editor's own window"
        if self.within(focus, editor.window):
            return f"{focus:#x}, Ardour's plug-in window"
        main = self.main_window()  # None once Ardour is gone
        if main is not None and self.within(focus, main):
            return f"{focus:#x}, Ardour's main window"
        return f"{focus:#x}"

    def click_page(self, editor, spot):
        x, y, _, _ = self.desktop.geometry(editor.window)
        self.desktop.xdotool("mousemove", "--sync", str(x + editor.area[0] + spot[0]), str(y + editor.area[1] + spot[1]))
        self.desktop.xdotool("click", "1")

    # ---- checks -------------------------------------------------------------------------------------

    def space_starts_transport(self, after, editor):
        """Space, as a user presses it after `after`: Ardour's transport must start."""
        # The page has taken the click (its gesture ended) and, if it took the keyboard, given
        # it back; then the key.
        poll_until(lambda: not self.editor_has_keyboard(editor), 5, 0.1)
        focus = self.where_is_focus(editor)
        self.desktop.xdotool("key", "space")
        if self.clock_moves(8):
            log(f"after {after}, Space started Ardour's transport (X focus was on {focus})")
            self.desktop.xdotool("key", "space")
            if not self.clock_still():
                self.fail(f"after {after}, the second Space did not stop Ardour's transport")
            return True
        self.desktop.screenshot(f"space_dead_{editor.name}")
        self.fail(f"after {after}, Space did not start Ardour's transport: its clock stood still for 8 s "
                  f"(X focus on {focus})")
        return False

    def check_keyboard(self):
        editor = self.editors[0]
        # The user works in Ardour first: Space there rolls and stops the transport (this also
        # shows that the test's keys and its clock reading work).
        self.click_ardour()
        self.park_pointer()
        self.desktop.xdotool("key", "space")
        if not self.clock_moves(10):
            raise Failure("Space in Ardour's own main window did not start its transport")
        self.desktop.xdotool("key", "space")
        if not self.clock_still():
            raise Failure("Space in Ardour's own main window did not stop its transport")
        log("Space in Ardour's main window starts and stops its transport")

        # A click on the Input Gain knob in the editor.
        edits = self.watch.count(EDIT_ENDED)
        self.click_page(editor, INPUT_GAIN_KNOB)
        poll_until(lambda: self.watch.count(EDIT_ENDED) > edits, 5, 0.1)
        self.park_pointer()
        self.desktop.screenshot("knob_clicked")
        if not self.space_starts_transport("a click on the Input Gain knob in the editor", editor):
            self.click_ardour()  # the user gives up on the editor and clicks in Ardour
            self.clock_still()

        # A value typed under the knob: 6 dB, Enter.
        saved_value = self.saved_input_gain(editor)
        edits = self.watch.count(EDIT_ENDED)
        self.click_page(editor, INPUT_GAIN_VALUE)
        self.shot(editor, "value_clicked")
        x0, y0 = INPUT_GAIN_VALUE[0] + editor.area[0], INPUT_GAIN_VALUE[1] + editor.area[1]
        field = (x0 - 45, y0 - 14, x0 + 45, y0 + 14)
        opened = poll_until(lambda: (lambda s: s is not None and s.count_colour(ACCENT, field, 8) >= 40)(
            self.desktop.pixels(editor.window)), 10, 0.2)
        self.shot(editor, "value_field")
        if not opened:
            self.fail("a click on Input Gain's value did not open its field")
            return
        # The open field takes the keyboard; the keys go where the keyboard is, not to the window
        # under the pointer.
        if not poll_until(lambda: self.editor_has_keyboard(editor), 5, 0.1):
            self.fail(f"Input Gain's open field did not get the keyboard (X focus on {self.where_is_focus(editor)})")
        self.park_pointer()
        self.desktop.xdotool("key", "ctrl+a")
        self.desktop.xdotool("type", "--delay", "30", "6")
        self.desktop.xdotool("key", "Return")
        closed = poll_until(lambda: (lambda s: s is not None and s.count_colour(ACCENT, field, 8) < 10)(
            self.desktop.pixels(editor.window)), 10, 0.2)
        poll_until(lambda: self.watch.count(EDIT_ENDED) > edits, 5, 0.1)
        self.shot(editor, "value_typed")
        if not closed:
            self.fail("Enter did not close Input Gain's value field")
        before = os.stat(self.session_file).st_mtime_ns
        rolled = self.space_starts_transport("a value typed into the editor", editor)
        self.desktop.xdotool("key", "ctrl+s")
        saved = poll_until(lambda: os.stat(self.session_file).st_mtime_ns != before, 10, 0.2)
        if saved:
            log("after a value typed into the editor, Ctrl+S saved the session")
        else:
            self.fail("after a value typed into the editor, Ctrl+S did not save the session (its file is unchanged "
                      f"after 10 s; X focus on {self.where_is_focus(editor)})")
            self.click_ardour()
            if not rolled:
                self.clock_still()
            before = os.stat(self.session_file).st_mtime_ns
            self.desktop.xdotool("key", "ctrl+s")
            if not poll_until(lambda: os.stat(self.session_file).st_mtime_ns != before, 10, 0.2):
                raise Failure("Ctrl+S in Ardour's own main window did not save the session")
        value = self.saved_input_gain(editor)
        if value is None or value == saved_value:
            self.fail(f"the saved session holds Input Gain {value} for {editor.track}, as before the typed value")
        else:
            log(f"the saved session holds the typed Input Gain ({saved_value} before, {value} now)")

    def saved_input_gain(self, editor):
        try:
            root = ET.parse(self.session_file).getroot()
        except (ET.ParseError, OSError):
            return None
        for processor in root.iter("Processor"):
            if processor.get("id") == editor.processor:
                for control in processor.iter("Controllable"):
                    if control.get("name") == "Input Gain":
                        return control.get("value")
        return None

    def helper_processes(self):
        helpers = rd.children_named(self.ardour.pid, HELPER)
        web = [pid for helper in helpers for pid in rd.children_named(helper, WEB_PROCESS)]
        return helpers, web

    def reopen(self, step):
        """The user closes both plug-in windows and opens them again from the mixer strips."""
        for editor in self.editors:
            self.desktop.run(["wmctrl", "-i", "-c", hex(editor.window)])
            if not poll_until(lambda: self.find_editor_window(editor) is None, 10, 0.1):
                raise Failure(f"{editor.track}'s plug-in window did not close")
        self.desktop.screenshot(f"{step}_closed")
        entries = self.mixer_entries()
        for editor, (x, y) in zip(self.editors, entries):
            self.desktop.xdotool("mousemove", "--sync", str(x), str(y))
            self.desktop.xdotool("click", "--repeat", "2", "--delay", "60", "1")
            if not poll_until(lambda: self.find_editor_window(editor), 15, 0.1):
                self.desktop.screenshot(f"{step}_not_reopened")
                raise Failure(f"a double click on {PLUGIN} in {editor.track}'s mixer strip did not open its window")
            self.locate(editor)
        self.park_pointer()

    def mixer_entries(self):
        """Where Kestrane's entries are in the mixer strips, left to right: the user shows the
        mixer (Alt+M in Ardour's main window switches between editor and mixer), where the
        plug-in entries have their colour."""
        self.click_ardour()
        window = self.main_window()
        x0, y0, _, _ = self.desktop.geometry(window)

        def entries():
            shot = self.desktop.pixels(window)
            boxes = shot.boxes(PLUGIN_ENTRY, tolerance=16, min_width=40, min_height=10) if shot else []
            return boxes if len(boxes) == len(self.editors) else None
        boxes = entries()
        for _ in range(2):
            if boxes:
                break
            self.desktop.xdotool("key", "alt+m")
            boxes = poll_until(entries, 5, 0.3)
        self.desktop.screenshot("mixer", window)
        if not boxes:
            raise Failure(f"the mixer does not show {len(self.editors)} plug-in entries in {PLUGIN}'s colour")
        return [(x0 + (bx0 + bx1) // 2, y0 + (by0 + by1) // 2) for bx0, by0, bx1, by1 in boxes]

    def check_death(self, what, kill):
        """Kills a process of the editors (kill() gives its pid), then requires the notice in both
        windows and the pages back after the windows are closed and opened again."""
        step = what.replace(" ", "_") + "_killed"
        stopped = self.watch.count(STOPPED)
        pid = kill()
        log(f"killed the editors' {what} (pid {pid})")

        def notices():
            shots = [self.desktop.pixels(editor.window) for editor in self.editors]
            return all(shot is not None and notice_shown(shot, editor.area) for shot, editor in zip(shots, self.editors))
        poll_until(notices, 20, 0.3)
        for editor in self.editors:
            kept = self.shot(editor, step)
            if kept is not None and notice_shown(kept, editor.area):
                log(f"{editor.track}'s window says that the editor stopped")
            else:
                seen = describe(kept, editor.area, self.desktop.tree(editor.window))
                if kept is not None and page_shown(kept, editor.area):
                    time.sleep(1.0)  # a live page's meters move within a second; a page's last frame does not
                    later = self.desktop.pixels(editor.window)
                    if later is not None and later.crop(editor.area).data == kept.crop(editor.area).data:
                        seen = "the page's last frame, frozen" + seen[len("the editor's page"):]
                self.fail(f"after the {what} was killed, {editor.track}'s window shows {seen}, not the notice that "
                          f"the editor stopped ({self.watch.count(STOPPED) - stopped} notices in the plug-in's log)")
        loads = self.watch.count(PAGE_LOADED)
        try:
            self.reopen(step)
        except Failure as failure:
            self.fail(f"after the {what} was killed, {failure}")
            return
        problems = self.wait_pages(f"{what.replace(' ', '_')}_reopened", loads)
        for problem in problems:
            self.fail(f"after the {what} was killed and the windows were closed and opened again, {problem}")
        if not problems:
            log(f"after the {what} was killed, both pages came back when their windows were opened again")

    def kill_web_process(self):
        helpers, web = self.helper_processes()
        if len(helpers) != 1 or len(web) != 1:
            raise Failure(f"the editors run in {len(helpers)} helpers with {len(web)} web processes, not one each")
        os.kill(web[0], signal.SIGKILL)
        return web[0]

    def kill_helper(self):
        helpers, _ = self.helper_processes()
        if len(helpers) != 1:
            raise Failure(f"the editors run in {len(helpers)} helpers, not one")
        os.kill(helpers[0], signal.SIGKILL)
        return helpers[0]

    def quit(self):
        """Ctrl+S then Ctrl+Q in Ardour's main window with both editors open."""
        processes = {pid: rd.process_name(pid) for pid in rd.descendants(self.ardour.pid) if rd.alive(pid)}
        self.click_ardour()
        before = os.stat(self.session_file).st_mtime_ns
        self.desktop.xdotool("key", "ctrl+s")
        poll_until(lambda: os.stat(self.session_file).st_mtime_ns != before, 10, 0.2)
        try:
            self.core_folders.insert(0, os.readlink(f"/proc/{self.ardour.pid}/cwd"))
        except OSError:
            pass
        started = time.monotonic()
        self.desktop.xdotool("key", "ctrl+q")
        try:
            code = self.ardour.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.desktop.screenshot("quit_hangs")
            raise Failure("Ardour did not quit within 30 s of Ctrl+Q with both editors open")
        log(f"Ardour quit in {time.monotonic() - started:.1f} s (status {code})")
        own_crash = code < 0 and self.judge_crash("at quit")
        begun = re.findall(r"Kestrane session_header .*?session_epoch=(\d+)", self.watch.read())
        ended = set(re.findall(r"Kestrane session_end status=normal .*?session_epoch=(\d+)", self.watch.read()))
        not_ended = [epoch for epoch in begun if epoch not in ended]
        if not_ended and own_crash:
            # Ardour died before it ended them: not theirs to end.
            log(f"Kestrane's instances (session epochs {', '.join(not_ended)}) were not ended by the crashed Ardour")
        elif not_ended:
            self.fail(f"Kestrane's instances (session epochs {', '.join(not_ended)}) did not end normally")
        # What Ardour ran, and anything that left it earlier (a killed helper's web processes come
        # to this process, the run's subreaper), ends with it.
        def left():
            return self.desktop.leftovers()
        poll_until(lambda: not left(), 10, 0.1)
        still = left()
        if still:
            self.fail("10 s after Ardour quit, processes it ran are still there: "
                      + ", ".join(f"{name} ({pid})" for pid, name in sorted(still.items())))
        else:
            log("nothing Ardour started is left" + (f" ({', '.join(sorted(set(processes.values())))} ended)"
                                                    if processes else ""))

    # ---- the run ---------------------------------------------------------------------------------

    def run(self):
        for program in ("Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "wmctrl", "import", "dbus-daemon", "gdb"):
            if shutil.which(program) is None:
                skip(f"{program} is not installed")
        self.ardour_program = shutil.which("ardour7") or shutil.which("ardour")
        self.lua_host = shutil.which("ardour7-lua") or shutil.which("ardour8-lua")
        scanners = sorted(glob.glob("/usr/lib/ardour*/ardour-vst3-scanner"))
        if not self.ardour_program or not self.lua_host or not scanners:
            skip("Ardour (its GUI, its Lua host and its VST3 scanner) is not installed")
        self.scanner = scanners[-1]
        binaries = sorted(glob.glob(os.path.join(os.path.dirname(self.scanner), "ardour-[0-9]*")))
        self.ardour_binary = binaries[-1] if binaries else self.ardour_program
        started = time.monotonic()
        self.desktop = rd.Desktop(self.args.work, screen=SCREEN)
        os.makedirs(self.desktop.path("cores"))
        self.prepare()
        log(f"session written with {PLUGIN} on two tracks ({time.monotonic() - started:.1f} s)")
        self.watch = LogWatch(self.desktop.path("logs", "Kestrane Latest.log"))
        self.desktop.start_x(window_manager=True)
        self.desktop.start_dbus()
        self.start_ardour()

        # 1. Both pages load.
        for editor in self.editors:
            self.locate(editor)
        wait_for("Ardour's big clock", self.big_clock, 30)
        problems = self.wait_pages("opened", 0)
        self.desktop.screenshot("opened")
        if problems:
            raise Failure("the editors did not load: " + "; ".join(problems))
        log(f"both editors show their page ({time.monotonic() - started:.1f} s)")
        self.check_ardour("while the editors opened")

        # 2. The keyboard goes back to Ardour.
        self.check_keyboard()
        self.check_ardour("after the keyboard checks")

        # 3, 4. A web process, then the helper, killed. (The web process first: today a helper
        # that died leaves no editor to kill a web process of.)
        self.check_death("web process", self.kill_web_process)
        self.check_ardour("after the web process was killed")
        self.check_death("helper", self.kill_helper)
        self.check_ardour("after the helper was killed")

        # 5. Quit.
        self.quit()
        return time.monotonic() - started


# A plug-in's entry in a mixer strip's processor box (a dark red, drawn with a slight gradient).
PLUGIN_ENTRY = 0x663030


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True, help="the built Kestrane.vst3 folder")
    parser.add_argument("--work", required=True, help="a folder of this test's own (removed first)")
    args = parser.parse_args()
    run = Run(args)
    status = 0
    took = None
    try:
        took = run.run()
    except Failure as failure:
        run.failures.append(str(failure))
        log(f"FAILED: {failure}")
        if run.desktop:
            run.desktop.screenshot("failed")
        # A step that waited in vain for an Ardour that had crashed: whose crash it was.
        if run.ardour is not None and run.ardour.poll() is not None and run.ardour.returncode < 0:
            if run.judge_crash("during the run"):
                run.failures.append(f"Ardour crashed (signal {-run.ardour.returncode}) in its own code during the "
                                    "run; the checks after it could not run")
    finally:
        if run.desktop:
            stray = run.desktop.close()
            if stray:
                log("ended what was left: " + ", ".join(f"{name} ({pid})" for pid, name in sorted(stray.items())))
    if run.failures:
        print("realhost: FAILED:\n  " + "\n  ".join(run.failures))
        status = 1
    else:
        print(f"realhost: Kestrane's editors in Ardour: pages, keys, a killed web process and helper, quit "
              f"(test took {took:.0f} s)")
    return status


if __name__ == "__main__":
    sys.exit(main())
