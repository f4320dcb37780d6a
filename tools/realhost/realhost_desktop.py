"""A private desktop for the tests that drive a real host with its GUI.

Everything a run starts lives below its own folder and ends with it: a home and XDG folders of
its own (so that neither the host nor the accessibility bus meets another run's), an Xvfb on a
display it picks itself, optionally a window manager and a D-Bus session bus, and every process
started from here. The test process is the subreaper of all of them, so a process that leaves
its parent (a helper whose host died, a daemon a bus started) is still found and ended.

    desktop = Desktop("/tmp/run", screen=(1600, 1000))
    try:
        desktop.start_x(window_manager=True)
        desktop.start_dbus()
        host = desktop.start(["qtractor", session], "qtractor")
        ...
    finally:
        left = desktop.close()   # the processes that had to be killed, named

Also here: waiting for conditions, the X window tree, screenshots read as pixels (and kept as
PNG files for a person to look at), the process tree below a pid, and the stack of the thread
that crashed a process, read from its core with gdb.
"""

import ctypes
import glob
import os
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

PR_SET_CHILD_SUBREAPER = 36
# What the run's D-Bus session starts by itself, part of the desktop like the bus.
BUS_SERVICES = ("at-spi-bus-launcher", "at-spi2-registryd")


class Failure(Exception):
    pass


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def wait_for(what, predicate, timeout, interval=0.1):
    """Waits until predicate() gives something true and returns it; Failure after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def poll_until(predicate, timeout, interval=0.1):
    """Like wait_for, but gives the last value instead of raising when the time is up."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


# ---- processes ------------------------------------------------------------------------------


def process_name(pid):
    """The program's file name (argv[0]'s last part); "" when the process is gone."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv0 = f.read().split(b"\0", 1)[0].decode(errors="replace")
        if argv0:
            return os.path.basename(argv0)
        with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def process_state(pid):
    """The state letter of /proc/<pid>/stat ("R", "S", "Z", ...); None when there is no such pid."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    return text[text.rindex(")") + 2:].split()[0]


def alive(pid):
    """Whether pid is a running process (a zombie has ended)."""
    state = process_state(pid)
    return state is not None and state not in ("Z", "X")


def parents():
    """pid -> parent pid for every process of the machine."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                text = f.read()
            table[int(entry)] = int(text[text.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    return table


def descendants(root):
    """The pids below root (children, their children, ...), living or zombies."""
    table = parents()
    found = set()
    frontier = {root}
    while frontier:
        frontier = {pid for pid, parent in table.items() if parent in frontier and pid not in found}
        found |= frontier
    return found


def children_named(root, name):
    """The living processes below root whose program is called name."""
    return sorted(pid for pid in descendants(root) if alive(pid) and process_name(pid) == name)


# ---- pictures -------------------------------------------------------------------------------


class Pixels:
    """An RGB picture: width, height and rows of bytes (3 per pixel)."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def count(self, r=None, g=None, b=None, box=None):
        """How many pixels in box (x0, y0, x1, y1; the whole picture by default) have each channel
        pass its test (a function of 0..255; None passes all)."""
        part = self.crop(box) if box else self
        if part.width == 0 or part.height == 0:
            return 0
        mask = None
        for channel, test in enumerate((r, g, b)):
            if test is None:
                continue
            table = bytes(1 if test(v) else 0 for v in range(256))
            bits = int.from_bytes(part.data[channel::3].translate(table), "big")
            mask = bits if mask is None else mask & bits
        if mask is None:
            return part.width * part.height
        return mask.to_bytes(part.width * part.height, "big").count(1)

    def mask(self, rgb, tolerance=0):
        """One byte per pixel, row by row: 1 where the pixel is within tolerance of 0xRRGGBB."""
        want = ((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF)
        bits = None
        for channel, w in enumerate(want):
            table = bytes(1 if abs(v - w) <= tolerance else 0 for v in range(256))
            channel_bits = int.from_bytes(self.data[channel::3].translate(table), "big")
            bits = channel_bits if bits is None else bits & channel_bits
        return bits.to_bytes(self.width * self.height, "big")

    def boxes(self, rgb, tolerance=0, min_width=1, min_height=1, cell=4):
        """Boxes (x0, y0, x1, y1) of the areas filled with the colour (within tolerance; text or
        small marks inside an area do not split it), left to right then top to bottom."""
        mask = self.mask(rgb, tolerance)
        columns, rows = self.width // cell, self.height // cell
        filled = set()
        for cy in range(rows):
            for cx in range(columns):
                hits = sum(mask[(cy * cell + dy) * self.width + cx * cell:(cy * cell + dy) * self.width + (cx + 1) * cell]
                           .count(1) for dy in range(cell))
                if hits * 3 >= cell * cell:
                    filled.add((cx, cy))
        found = []
        while filled:
            start = filled.pop()
            stack, part = [start], [start]
            while stack:
                cx, cy = stack.pop()
                for near in ((cx + 1, cy), (cx - 1, cy), (cx, cy + 1), (cx, cy - 1)):
                    if near in filled:
                        filled.discard(near)
                        stack.append(near)
                        part.append(near)
            x0, x1 = min(c[0] for c in part) * cell, (max(c[0] for c in part) + 1) * cell
            y0, y1 = min(c[1] for c in part) * cell, (max(c[1] for c in part) + 1) * cell
            if x1 - x0 >= min_width and y1 - y0 >= min_height:
                found.append((x0, y0, x1, y1))
        return sorted(found)

    def count_colour(self, rgb, box=None, tolerance=0):
        """How many pixels in box are within tolerance of the colour 0xRRGGBB on every channel."""
        want = ((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF)
        return self.count(*(lambda v, w=w: abs(v - w) <= tolerance for w in want), box=box)

    def crop(self, box):
        x0, y0, x1, y1 = box
        x0, y0 = max(0, x0), max(0, y0)
        x1, y1 = min(self.width, x1), min(self.height, y1)
        rows = [self.data[(y * self.width + x0) * 3:(y * self.width + x1) * 3] for y in range(y0, y1)]
        return Pixels(max(0, x1 - x0), max(0, y1 - y0), b"".join(rows))

    def colours(self):
        """How many different colours the picture holds."""
        return len({self.data[i:i + 3] for i in range(0, len(self.data), 3)})

    def save_png(self, path):
        raw = b"".join(b"\0" + self.data[y * self.width * 3:(y + 1) * self.width * 3] for y in range(self.height))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))


def parse_ppm(blob):
    """A binary PPM (P6, 8 bits) as Pixels; None when blob is not one."""
    fields = []
    at = 0
    while len(fields) < 4 and at < len(blob):
        while at < len(blob) and blob[at:at + 1].isspace():
            at += 1
        if blob[at:at + 1] == b"#":
            at = blob.index(b"\n", at) + 1
            continue
        start = at
        while at < len(blob) and not blob[at:at + 1].isspace():
            at += 1
        fields.append(blob[start:at])
    if len(fields) < 4 or fields[0] != b"P6" or fields[3] != b"255":
        return None
    width, height = int(fields[1]), int(fields[2])
    data = blob[at + 1:at + 1 + width * height * 3]
    return Pixels(width, height, data) if len(data) == width * height * 3 else None


# ---- cores ------------------------------------------------------------------------------------

# gdb's Python: writes the selected thread's frames (in a core, the thread that crashed) as
# lines "FRAME <n> <pc> <object file> <function>", the object being the executable or a library.
GDB_FRAMES = """
import gdb
def file_offsets():
    # (start, end, offset, file) of every mapping: unnamed code gets a place in its file.
    found = []
    try:
        text = gdb.execute("info proc mappings", to_string=True)
    except gdb.error:
        return found
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[0].startswith("0x"):
            try:
                found.append((int(parts[0], 16), int(parts[1], 16), int(parts[3], 16), parts[-1]))
            except ValueError:
                pass
    return found
def write_frames(out):
    try:
        frame = gdb.newest_frame()
    except gdb.error:
        return  # no process: it ended
    maps = file_offsets()
    n = 0
    program = gdb.current_progspace().filename or "?"
    while frame is not None and n < 200:
        pc = frame.pc()
        name = frame.name()
        if not name:
            name = "??"
            for start, end, offset, path in maps:
                if start <= pc < end:
                    name = "?? %s+%#x" % (path.rsplit("/", 1)[-1], pc - start + offset)
                    break
        out.write("FRAME %d %#x %s %s\\n" % (n, pc, gdb.solib_name(pc) or program, name))
        frame = frame.older()
        n += 1
"""


def frames_script(path, out_file=None):
    """Writes a gdb command file that prints the frames to out_file (standard output by default)."""
    target = f"open({out_file!r}, 'w')" if out_file else "sys.stdout"
    with open(path, "w", encoding="utf-8") as f:
        f.write("python\nimport sys\n" + GDB_FRAMES + f"out = {target}\nwrite_frames(out)\nout.flush()\nend\n")
    return path


def core_pattern():
    try:
        with open("/proc/sys/kernel/core_pattern", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return ""


def cores_land_in_cwd():
    """Whether a process's core is written into its working folder (a relative core pattern); a
    pattern that pipes to a program or names another folder is the system's, not ours to change."""
    pattern = core_pattern()
    return bool(pattern) and not pattern.startswith("|") and not pattern.startswith("/")


def allow_cores():
    """For preexec_fn: lets the process write a core of any size."""
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def find_core(folder):
    """The newest ELF core file in folder; None when there is none."""
    best = None
    for path in glob.glob(os.path.join(folder, "*")):
        try:
            with open(path, "rb") as f:
                head = f.read(18)
        except OSError:
            continue
        # ELF, e_type 4 (ET_CORE), little-endian.
        if head[:4] == b"\x7fELF" and len(head) == 18 and struct.unpack("<H", head[16:18])[0] == 4:
            if best is None or os.path.getmtime(path) > os.path.getmtime(best):
                best = path
    return best


def gdb_env(env):
    quiet = dict(env)
    quiet.pop("DEBUGINFOD_URLS", None)  # gdb is never to fetch anything
    return quiet


def core_frames(executable, core, env, script):
    """The crashing thread's frames in the core: a list of (n, object file, function)."""
    result = subprocess.run(
        ["gdb", "-q", "-nx", "-batch", "-ex", "set debuginfod enabled off", "-ex", "set pagination off",
         "-x", frames_script(script), executable, core],
        env=gdb_env(env), capture_output=True, text=True, timeout=300)
    return parse_frames(result.stdout)


def parse_frames(text):
    frames = []
    for line in text.splitlines():
        if line.startswith("FRAME "):
            parts = line.split(" ", 4)
            if len(parts) == 5:
                frames.append((int(parts[1]), parts[3], parts[4]))
    return frames


def gdb_run_argv(argv, script, out_file):
    """argv run under gdb, for a system whose cores go elsewhere: the signals a host uses pass
    through unseen; a crashing signal stops it, and its thread's frames go to out_file."""
    crash = ("SIGSEGV", "SIGBUS", "SIGABRT", "SIGFPE", "SIGILL", "SIGSYS")
    command = ["gdb", "-q", "-nx", "-batch", "-ex", "set debuginfod enabled off", "-ex", "set pagination off",
               "-ex", "handle all nostop noprint pass"]
    for name in crash:
        command += ["-ex", f"handle {name} stop print nopass"]
    command += ["-ex", "run", "-x", frames_script(script, out_file), "--args", *argv]
    return command


def gdb_outcome(text):
    """How the program run under gdb ended, from gdb's output: ("exit", code), ("signal", name)
    (it crashed, or was ended by a signal), or None when gdb did not say."""
    import re
    for line in text.splitlines():
        m = re.search(r"\[Inferior \d+ \(process \d+\) exited (normally|with code (\d+))\]", line)
        if m:
            return ("exit", int(m.group(2), 8) if m.group(2) else 0)
        m = re.search(r"^(?:Program|Thread \d+ \".*\") (received|terminated with) signal (SIG\w+)", line)
        if m:
            return ("signal", m.group(2))
    return None


def kestrane_frames(frames, library):
    """The frames that run code of the given library (a path; matched by its real path)."""
    ours = os.path.realpath(library)
    return [f for f in frames if f[1] != "?" and os.path.realpath(f[1]) == ours]


def describe_frames(frames, limit=12):
    return "\n".join(f"  #{n} {function} ({os.path.basename(where)})" for n, where, function in frames[:limit])


def read_core(executable, folders, env):
    """The first core found in folders and its crashing thread's frames as gdb reads them:
    (core, frames); (None, []) when there is no core."""
    core = next(filter(None, (find_core(folder) for folder in folders)), None)
    if core is None:
        return None, []
    return core, core_frames(executable, core, env, os.path.join(os.path.dirname(core), "frames.gdb"))


def judge_core(executable, folders, library, env):
    """Whose crash a core in one of folders shows: ("kestrane", frames) when a frame of the library
    is on the crashing thread, ("own", frames) when none is, ("unread", []) when there is no core
    or gdb read no stack from it."""
    _, frames = read_core(executable, folders, env)
    if not frames:
        return "unread", []
    return ("kestrane" if kestrane_frames(frames, library) else "own"), frames


def read_line(fd, timeout):
    """The first line a started process writes into a pipe (fd: its reading end, closed here),
    read until the newline, the pipe's end or timeout seconds; what came, b"" for nothing."""
    got = b""
    deadline = time.monotonic() + timeout
    try:
        while not got.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            chunk = os.read(fd, 256)
            if not chunk:
                break
            got += chunk
    finally:
        os.close(fd)
    return got


# ---- the desktop ------------------------------------------------------------------------------


class Desktop:
    def __init__(self, work, screen=(1600, 1000)):
        self.work = os.path.abspath(work)
        self.screen = screen
        self.processes = []  # (name, Popen), in the order started
        self.display = None
        shutil.rmtree(self.work, ignore_errors=True)
        home = os.path.join(self.work, "home")
        runtime = os.path.join(self.work, "runtime")
        for folder in (home, os.path.join(self.work, "tmp"), os.path.join(self.work, "logs")):
            os.makedirs(folder)
        os.makedirs(runtime, mode=0o700)
        self.home = home
        # Ended from outside (a test's time limit, Ctrl+C): unwind, so that close() still runs.
        signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
        # Orphans of anything started here come back to this process, to be found and ended.
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise Failure(f"cannot become the subreaper of the test's processes: errno {ctypes.get_errno()}")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SESSION_MANAGER",
                            "XAUTHORITY", "DISPLAY", "DEBUGINFOD_URLS", "AT_SPI_BUS_ADDRESS")}
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_RUNTIME_DIR": runtime,
            "TMPDIR": os.path.join(self.work, "tmp"),
            "TESK_LOG_DIR": os.path.join(self.work, "logs"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        })
        for key in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"):
            os.makedirs(env[key], exist_ok=True)
        self.env = env
        # What this process itself talks to (the accessibility bus, xdotool) is the run's too.
        os.environ.update({k: env[k] for k in ("HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME")})
        for key in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
            os.environ.pop(key, None)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    # ---- processes ----

    def start(self, argv, name, env=None, cwd=None, preexec_fn=None, pass_fds=()):
        out = open(self.path(f"{name}.log"), "wb")
        process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env or self.env, cwd=cwd,
                                   start_new_session=True, preexec_fn=preexec_fn, pass_fds=pass_fds)
        out.close()
        self.processes.append((name, process))
        return process

    def stop(self, process, timeout=10):
        """SIGTERM, then SIGKILL after timeout; the exit status."""
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            return process.wait()

    def leftovers(self):
        """{pid: name} of the living processes below this one other than the desktop's own (the X
        server, window manager, D-Bus and what the bus started) and those started here that
        still run."""
        kept = {p.pid for name, p in self.processes if p.poll() is None}
        for name, p in self.processes:
            if name in ("Xvfb", "openbox", "dbus") and p.poll() is None:
                kept |= descendants(p.pid)
        # The services the bus starts on demand (the accessibility bus, once a GTK program asks for
        # it) leave the bus's process tree at once and come to this one.
        for pid in descendants(os.getpid()):
            if process_name(pid) in BUS_SERVICES:
                kept |= {pid} | descendants(pid)
        return {pid: process_name(pid) for pid in descendants(os.getpid()) if alive(pid) and pid not in kept}

    def reap(self):
        """Collects the adopted processes that ended (the started ones are collected by Popen)."""
        started = {p.pid for _, p in self.processes}
        for pid in descendants(os.getpid()):
            if pid not in started and process_state(pid) == "Z" and parents().get(pid) == os.getpid():
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass

    def close(self):
        """Ends every process of the run, the last started first (a host must not lose its X
        server or sound server while it quits), then anything else still below this process.
        Returns {pid: name} of those that had to be killed that way."""
        for name, process in reversed(self.processes):
            self.stop(process)
        stray = {}
        for _ in range(50):
            self.reap()
            left = {pid: process_name(pid) for pid in descendants(os.getpid()) if alive(pid)}
            if not left:
                break
            for pid, name in left.items():
                stray.setdefault(pid, name)
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.1)
        self.reap()
        return stray

    # ---- X, window manager, D-Bus ----

    def start_x(self, window_manager=False):
        read, write = os.pipe()
        width, height = self.screen
        process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
                                    "-nolisten", "tcp", "-noreset"],
                                   pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        os.close(write)
        self.processes.append(("Xvfb", process))
        number = read_line(read, 30)
        if not number.strip():
            raise Failure("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display
        os.environ["DISPLAY"] = self.display
        log(f"Xvfb on {self.display}")
        if window_manager:
            config = self.path("openbox.xml")
            with open(config, "w", encoding="utf-8") as f:
                # Windows appear where their program puts them, and get the focus as they map.
                f.write("<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                        " <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
                        " <placement><policy>Smart</policy></placement>\n"
                        " <desktops><number>1</number></desktops>\n</openbox_config>\n")
            self.start(["openbox", "--sm-disable", "--config-file", config], "openbox")
            wait_for("the window manager", lambda: self.root_property("_NET_SUPPORTING_WM_CHECK"), 20)
            log("openbox running")

    def start_dbus(self):
        """A session bus of the run's own (its accessibility bus, started on demand, lives in the
        run's XDG_RUNTIME_DIR and HOME)."""
        read, write = os.pipe()
        address = f"unix:path={self.env['XDG_RUNTIME_DIR']}/bus"
        self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={address}",
                    f"--print-address={write}"], "dbus", pass_fds=(write,))
        os.close(write)
        got = read_line(read, 20)
        if not got.strip():
            raise Failure("the D-Bus session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = got.decode().strip()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        log("D-Bus session bus of the run's own")

    # ---- X helpers ----

    def run(self, argv, timeout=30, check=False):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout, check=check)

    def xdotool(self, *words):
        result = self.run(["xdotool", *words])
        if result.returncode != 0:
            raise Failure(f"xdotool {' '.join(words)} failed: {result.stderr.strip()}")
        return result.stdout.strip()

    def root_property(self, name):
        result = self.run(["xprop", "-root", name])
        return result.returncode == 0 and "not found" not in result.stdout and "no such atom" not in result.stdout

    def visible_windows(self, name):
        """Viewable windows whose name matches the regular expression name."""
        result = self.run(["xdotool", "search", "--onlyvisible", "--name", name])
        return [int(w) for w in result.stdout.split()]

    def focus(self):
        """The window that has the X input focus (0 for none or the root)."""
        result = self.run(["xdotool", "getwindowfocus", "-f"])
        try:
            return int(result.stdout.strip() or 0)
        except ValueError:
            return 0

    def tree(self, window):
        """The windows below window: a list of (depth, id, name, width, height, x, y), depth 1
        for its children, x, y relative to the parent; [] when window is gone."""
        result = self.run(["xwininfo", "-tree", "-id", hex(window)])
        if result.returncode != 0:
            return []
        import re
        found = []
        for line in result.stdout.splitlines():
            m = re.match(r'^(\s+)(0x[0-9a-f]+) ("(?:[^"\\]|\\.)*"|\(has no name\)): .*?'
                         r'(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)\s*$', line)
            if m:
                depth = (len(m.group(1)) - 2) // 3  # children are indented by 5, theirs by 8, ...
                name = m.group(3)
                name = name[1:-1] if name.startswith('"') else ""
                found.append((depth, int(m.group(2), 16), name, int(m.group(4)), int(m.group(5)),
                              int(m.group(6)), int(m.group(7))))
        return found

    def geometry(self, window):
        """(x, y, width, height) of window on the screen; None when it is gone."""
        result = self.run(["xwininfo", "-id", hex(window)])
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        try:
            return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                    int(values["Width"]), int(values["Height"]))
        except (KeyError, ValueError):
            return None

    def pixels(self, window="root"):
        """What window shows now, as Pixels; None when it cannot be read (it is gone)."""
        target = window if window == "root" else hex(window)
        result = subprocess.run(["import", "-window", target, "-depth", "8", "ppm:-"], env=self.env,
                                capture_output=True, timeout=60)
        return parse_ppm(result.stdout) if result.returncode == 0 else None

    def screenshot(self, name, window="root"):
        """Keeps what window shows as <work>/<name>.png and gives its Pixels (None when gone)."""
        shot = self.pixels(window)
        if shot is not None:
            shot.save_png(self.path(f"{name}.png"))
        return shot


if __name__ == "__main__":
    # For drivers not written in Python:
    #   realhost_desktop.py judge-core <executable> <library> <folder>...
    # prints "CRASH kestrane|own|unread" and the crashing thread's frames.
    if len(sys.argv) < 5 or sys.argv[1] != "judge-core":
        sys.exit("usage: realhost_desktop.py judge-core <executable> <library> <folder>...")
    verdict, found = judge_core(sys.argv[2], sys.argv[4:], sys.argv[3], dict(os.environ))
    print(f"CRASH {verdict}")
    print(describe_frames(found, 30))
