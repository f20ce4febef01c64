#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Plays the real standalone application as a user would, on a display of its own.

The run gets a home folder of its own in which the start-up search finds our
exerciser firmware through the stored "romPath", and in which ALSA's default
device is the null device, so the audio callback (and with it the unit) runs
without any sound hardware. The checks look at the window's pixels, scaled
from the panel's 1180 x 660 logical coordinates, and at the settings files the
application leaves behind:

  1. after start-up the display shows the firmware's program, 01;
  2. PROG, 4, 2 on the panel keys: dashes and the PROG LED, then 42;
  3. the footswitch lamp follows Defeat, press by press;
  4. a 32,767-byte file chosen through "LOAD EPROM..." brings up the
     "EPROM not loaded" box, and the running unit and status line stay;
  5. closing the window saves a state with Program 42 (the program box
     followed the firmware), Defeat on and the image's digest; "romPath"
     still names the firmware, not the refused file;
  6. a second start restores that state: the display shows 42, the footswitch
     is lit and the program box draws what it drew before;
  7. starts with both settings files bad at once (one start for each kind of
     file that would crash or hang a start without the check): the window
     and its panel come up as without the files (no EPROM), one
     "Settings file set aside" box tells of both, and each file's bytes are
     kept beside it under the name the box gives.

Only the Python standard library, Xvfb, xdotool and ImageMagick's import are used.
"""

import argparse
import hashlib
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import xml.etree.ElementTree as ET
import zlib

PANEL_W, PANEL_H = 1180, 660
WINDOW_TITLE = "Calyxor"
CHOOSER_TITLE = "Select the 32 KB EPROM image"
ALERT_TITLE = "EPROM not loaded"
SET_ASIDE_TITLE = "Settings file set aside"
SET_ASIDE_SUFFIX = ".unreadable"

PANEL_TEAL = (0x1E, 0x30, 0x38)
DISPLAY_BLACK = (0x0E, 0x17, 0x1B)

# Panel rectangles (x, y, width, height) in logical pixels.
DISPLAY = (240, 96, 168, 118)
PROG_LED = (436, 109, 14, 14)
KEY_PROG = (458, 92, 96, 48)
KEY_DIGIT = {d: (588 + 74 * (d % 5), 120 if d < 5 else 228, 62, 52) for d in range(10)}
FOOTSWITCH = (52, 446, 92, 112)
FOOTSWITCH_BUTTON = (98, 512)  # the middle of the brass button under the lamp
PROGRAM_BOX_FIELD = (190, 446 + 19, 230, 50)
STATUS_LINE = (330, 12, 660, 30)
LOAD_BUTTON = (1004, 12, 160, 30)

# Seven-segment patterns, segments in the order a-g.
DIGITS = {
    "1111110": "0", "0110000": "1", "1101101": "2", "1111001": "3",
    "0110011": "4", "1011011": "5", "1011111": "6", "0011111": "6",
    "1110000": "7", "1110010": "7", "1111111": "8", "1111011": "9",
    "1110011": "9", "0000001": "-", "0000000": " ",
}


class Failure(Exception):
    pass


class Timeout(Exception):
    pass


# ---------------------------------------------------------------- images

class Image:
    """A screenshot: 24-bit RGB rows, top to bottom."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @staticmethod
    def from_ppm(raw):
        # P6, then width, height and maxval separated by whitespace, then the pixels.
        fields, pos = [], 2
        while len(fields) < 3:
            while raw[pos:pos + 1].isspace():
                pos += 1
            if raw[pos:pos + 1] == b"#":
                pos = raw.index(b"\n", pos)
                continue
            end = pos
            while not raw[end:end + 1].isspace():
                end += 1
            fields.append(int(raw[pos:end]))
            pos = end
        width, height, maxval = fields
        if raw[:2] != b"P6" or maxval != 255:
            raise Failure("screenshot is not an 8-bit PPM")
        pixels = raw[pos + 1:pos + 1 + width * height * 3]
        return Image(width, height, pixels)

    def rgb(self, x, y):
        x = min(max(x, 0), self.width - 1)
        y = min(max(y, 0), self.height - 1)
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def mean(self, x, y, radius=1):
        acc = [0, 0, 0]
        n = 0
        for yy in range(y - radius, y + radius + 1):
            for xx in range(x - radius, x + radius + 1):
                for c, v in enumerate(self.rgb(xx, yy)):
                    acc[c] += v
                n += 1
        return tuple(v / n for v in acc)

    def crop(self, x, y, w, h):
        rows = []
        for yy in range(y, y + h):
            i = (yy * self.width + x) * 3
            rows.append(self.data[i:i + w * 3])
        return Image(w, h, b"".join(rows))

    def write_png(self, path):
        raw = b"".join(b"\x00" + self.data[y * self.width * 3:(y + 1) * self.width * 3]
                       for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        png = (b"\x89PNG\r\n\x1a\n"
               + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(raw, 9))
               + chunk(b"IEND", b""))
        with open(path, "wb") as f:
            f.write(png)


def differs(a, b, tolerance=24):
    """True when two crops of the same size differ by more than anti-aliasing:
    partial and full repaints may round an edge pixel apart by a step or two."""
    if (a.width, a.height) != (b.width, b.height):
        return True
    return any(abs(x - y) > tolerance for x, y in zip(a.data, b.data))


def text_lines(box):
    """Rows of light text in a message box, right of its icon and above its
    button, grouped into lines: (first row, last row) each."""
    lines, start = [], None
    x0 = box.width * 15 // 100
    for y in range(box.height - 70):
        light = sum(1 for x in range(x0, box.width) if min(box.rgb(x, y)) > 170)
        if light >= 3 and start is None:
            start = y
        elif light < 3 and start is not None:
            lines.append((start, y - 1))
            start = None
    return lines


def near(rgb, ref, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, ref))


def lit_red(rgb):
    # A lit lamp or segment is the palette's red brightened; an unlit one is
    # near the display's black whatever its colour.
    r, g, _ = rgb
    return r >= 150 and r - g >= 60


# ---------------------------------------------------------------- the session

class Session:
    def __init__(self, args):
        self.args = args
        self.tools = {}
        for tool in ("Xvfb", "xdotool", "import"):
            path = shutil.which(tool)
            if not path:
                raise Failure(f"{tool} not found: run scripts/setup.sh")
            self.tools[tool] = path
        self.root = tempfile.mkdtemp(prefix="calyxor-e2e-")
        self.home = os.path.join(self.root, "home")
        self.artifacts = args.artifacts or os.path.join(self.root, "artifacts")
        os.makedirs(self.artifacts, exist_ok=True)
        for name in os.listdir(self.artifacts):
            if name.endswith((".png", ".log")):
                os.remove(os.path.join(self.artifacts, name))
        self.xvfb = None
        self.app = None
        self.app_log = None
        self.display = None

    # ---- set-up

    def prepare_home(self):
        roms = os.path.join(self.root, "roms")
        os.makedirs(roms)
        self.rom = os.path.join(roms, "unit.bin")
        self.short_rom = os.path.join(roms, "short.bin")
        shutil.copyfile(self.args.firmware, self.rom)
        shutil.copyfile(self.args.short_image, self.short_rom)
        if os.path.getsize(self.short_rom) != 32767:
            raise Failure(f"{self.args.short_image} is not 32767 bytes long")
        with open(self.rom, "rb") as f:
            self.rom_sha = hashlib.sha256(f.read()).hexdigest()

        # An empty PATH folder: the framework then finds no zenity or kdialog
        # and opens its own file chooser, the same on every machine.
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        os.makedirs(os.path.join(self.home, ".config"))
        os.makedirs(os.path.join(self.home, "Calyxor"))
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\n")
        # The processor's own settings (on Linux the framework puts a folder
        # name without a path under the home folder).
        self.processor_settings = os.path.join(self.home, "Calyxor", "Calyxor.settings")
        write_properties(self.processor_settings, {"romPath": self.rom})
        # The standalone shell's settings: the null device at 48 kHz, input
        # not muted (so no feedback notice moves the panel down).
        self.shell_settings = os.path.join(self.home, ".config", "Calyxor.settings")
        write_properties(self.shell_settings, {
            "shouldMuteInput": "0",
            "audioSetup": ET.Element("DEVICESETUP", {
                "deviceType": "ALSA",
                "audioOutputDeviceName": "Default ALSA Output",
                "audioInputDeviceName": "Default ALSA Input",
                "audioDeviceRate": "48000.0",
                "audioDeviceBufferSize": "512"}),
        })

    def start_xvfb(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            [self.tools["Xvfb"], "-displayfd", str(write_fd), "-screen", "0", "1280x800x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                byte = pipe.read(1)
                if not byte:
                    raise Failure("Xvfb did not start")
                number += byte
        self.display = ":" + number.decode().strip()

    def x_env(self):
        return {"DISPLAY": self.display, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}

    def start_app(self, log_name, locate=True):
        env = {"HOME": self.home, "DISPLAY": self.display, "PATH": self.bin,
               "LANG": "C.UTF-8"}
        self.app_log = open(os.path.join(self.artifacts, log_name), "wb")
        self.app = subprocess.Popen([self.args.app], cwd=self.root, env=env,
                                    stdin=subprocess.DEVNULL, stdout=self.app_log,
                                    stderr=subprocess.STDOUT)
        self.window = self.wait_for_window(WINDOW_TITLE, 60)
        if locate:
            self.locate_panel()

    def stop_app(self):
        if self.app and self.app.poll() is None:
            self.app.terminate()
            try:
                self.app.wait(5)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()
        if self.app_log:
            self.app_log.close()
            self.app_log = None

    def cleanup(self, keep):
        self.stop_app()
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        if not keep:
            shutil.rmtree(self.root, ignore_errors=True)

    # ---- X helpers

    def xdotool(self, *args, check=True):
        run = subprocess.run([self.tools["xdotool"], *map(str, args)], env=self.x_env(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
        if check and run.returncode != 0:
            raise Failure(f"xdotool {' '.join(map(str, args))}: {run.stderr.decode().strip()}")
        return run.stdout.decode()

    def find_window(self, title):
        out = self.xdotool("search", "--name", f"^{re.escape(title)}$", check=False)
        ids = out.split()
        return ids[-1] if ids else None

    def wait_for_window(self, title, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.check_app_alive()
            wid = self.find_window(title)
            if wid:
                return wid
            time.sleep(0.2)
        raise Failure(f'no window "{title}" within {timeout} s')

    def wait_window_gone(self, title, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.find_window(title):
                return
            time.sleep(0.2)
        raise Failure(f'window "{title}" still open after {timeout} s')

    def geometry(self, wid):
        out = self.xdotool("getwindowgeometry", "--shell", wid)
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def screenshot(self):
        run = subprocess.run([self.tools["import"], "-window", "root", "-depth", "8", "ppm:-"],
                             env=self.x_env(), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=30)
        if run.returncode != 0:
            raise Failure("import: " + run.stderr.decode().strip())
        return Image.from_ppm(run.stdout)

    def save(self, name, image=None):
        (image or self.screenshot()).write_png(os.path.join(self.artifacts, name))

    def click_screen(self, x, y, hold=0.15):
        # Held briefly: the processor latches a key only in an audio block
        # that sees it down. xdotool's --sync waits for a motion event, which
        # never comes when the pointer is already there.
        where = dict(line.split("=", 1) for line in
                     self.xdotool("getmouselocation", "--shell").split())
        if (int(where["X"]), int(where["Y"])) != (x, y):
            self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("mousedown", 1)
        time.sleep(hold)
        self.xdotool("mouseup", 1)

    def check_app_alive(self):
        if self.app and self.app.poll() is not None:
            raise Failure(f"the application exited with status {self.app.returncode}")

    # ---- the panel in the window

    def locate_panel(self):
        """Finds the panel inside the window from its background colour.

        The strip left of the section frames (x < 16) and the one right of them
        (x > 1164) are bare background on every row, so the background's
        extent on a middle row gives the panel's width, and down the left strip
        its height."""
        deadline = time.monotonic() + 20
        while True:
            wx, wy, ww, wh = self.geometry(self.window)
            image = self.screenshot()
            found = self._scan_panel(image, wx, wy, ww, wh)
            if found:
                self.origin_x, self.origin_y, self.scale = found
                return
            if time.monotonic() > deadline:
                self.save("locate-failure.png", image)
                raise Failure("could not find the panel's background in the window")
            time.sleep(0.3)

    @staticmethod
    def _scan_panel(image, wx, wy, ww, wh):
        def teal(x, y):
            return near(image.rgb(x, y), PANEL_TEAL, 8)

        mid = wy + wh // 2
        left = next((x for x in range(wx, wx + ww) if teal(x, mid)), None)
        right = next((x for x in range(wx + ww - 1, wx - 1, -1) if teal(x, mid)), None)
        if left is None or right is None or right - left < 300:
            return None
        # The title bar above is too close to the background to find the top
        # edge by colour; the bottom edge and the fixed aspect ratio give it.
        scale = (right - left + 1) / PANEL_W
        column = left + 3
        bottom = next((y for y in range(wy + wh - 1, wy - 1, -1) if teal(column, y)), None)
        if bottom is None:
            return None
        top = bottom + 1 - int(round(PANEL_H * scale))
        # The display's black corners confirm the placement.
        for px, py in ((DISPLAY[0] + 4, DISPLAY[1] + 4),
                       (DISPLAY[0] + DISPLAY[2] - 5, DISPLAY[1] + DISPLAY[3] - 5)):
            sx, sy = left + int(round(px * scale)), top + int(round(py * scale))
            if not near(image.rgb(sx, sy), DISPLAY_BLACK, 8):
                return None
        return left, top, scale

    def to_screen(self, x, y):
        return (self.origin_x + int(round(x * self.scale)),
                self.origin_y + int(round(y * self.scale)))

    def centre(self, rect):
        x, y, w, h = rect
        return self.to_screen(x + w / 2, y + h / 2)

    def click(self, rect):
        self.click_screen(*self.centre(rect))

    def panel_rgb(self, image, x, y):
        return image.mean(*self.to_screen(x, y))

    def panel_crop(self, image, rect):
        x0, y0 = self.to_screen(rect[0], rect[1])
        x1, y1 = self.to_screen(rect[0] + rect[2], rect[1] + rect[3])
        return image.crop(x0, y0, x1 - x0, y1 - y0)

    # ---- what the panel shows

    def read_display(self, image):
        """The two digits, read from the segment centres of the seven-segment
        display's own geometry, slant included."""
        dx, dy, w, h = DISPLAY
        mx, my = 0.07 * w, 0.14 * h
        iw, ih = w - 2 * mx, h - 2 * my
        cell, half = iw / 2, ih / 2
        d = cell * 0.92 * 0.78
        t = 0.16 * d
        text = ""
        for k in range(2):
            left = mx + k * cell + 0.12 * d
            centres = [
                (left + d / 2, my + t / 2),            # a
                (left + d - t / 2, my + half / 2),     # b
                (left + d - t / 2, my + 1.5 * half),   # c
                (left + d / 2, my + ih - t / 2),       # d
                (left + t / 2, my + 1.5 * half),       # e
                (left + t / 2, my + half / 2),         # f
                (left + d / 2, my + half),             # g
            ]
            bits = ""
            for x, y in centres:
                x = x - 0.08 * y + 0.04 * ih
                bits += "1" if lit_red(self.panel_rgb(image, dx + x, dy + y)) else "0"
            text += DIGITS.get(bits, f"?{bits}")
        return text

    def lamp_on(self, image, x, y):
        return lit_red(self.panel_rgb(image, x, y))

    def prog_led(self, image):
        x, y, w, h = PROG_LED
        return self.lamp_on(image, x + w / 2, y + h / 2)

    def footswitch_lamp(self, image):
        x, y, w, _ = FOOTSWITCH
        return self.lamp_on(image, x + w / 2, y + 10)

    def wait_for(self, what, probe, expected, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self.check_app_alive()
            image = self.screenshot()
            seen = probe(image)
            if seen == expected:
                return image
            if time.monotonic() > deadline:
                self.save("failure.png", image)
                raise Failure(f"{what}: expected {expected!r}, saw {seen!r} after {timeout} s")
            time.sleep(0.2)

    def choose_file(self, chooser, path):
        """Types a full path into the framework's own chooser and opens it.

        Its file name box runs along the bottom, above the buttons. A full
        path and Return there selects that file, a second Return opens it.
        A window that has only just appeared may not take the keyboard yet,
        so the typing is checked on the screen and repeated if lost."""
        time.sleep(0.5)
        cx, cy, cw, ch = self.geometry(chooser)
        box = (cx + 45, cy + ch - 74, cw - 70, 20)
        for _ in range(4):
            self.click_screen(cx + cw // 2, cy + ch - 64, hold=0.05)
            time.sleep(0.2)
            self.xdotool("key", "ctrl+a", "BackSpace")
            self.xdotool("type", "--delay", 10, path)
            time.sleep(0.4)
            field = self.screenshot().crop(*box)
            light = sum(1 for y in range(field.height) for x in range(field.width)
                        if min(field.rgb(x, y)) > 170)
            if light >= 20:
                break
        else:
            self.save("failure.png")
            raise Failure("the chooser's file name box took no typing")
        self.xdotool("key", "Return")
        time.sleep(0.5)
        self.xdotool("key", "Return")
        deadline = time.monotonic() + 5
        while self.find_window(CHOOSER_TITLE) and time.monotonic() < deadline:
            time.sleep(0.2)
        if self.find_window(CHOOSER_TITLE):
            # The second Return was lost: the Open button, bottom right.
            self.click_screen(cx + cw - 57, cy + ch - 24, hold=0.05)

    def read_and_dismiss_box(self, title, screenshot_name):
        """Waits for the message box of that title to show its text, saves the
        screen, clicks its button and returns the box's lines of text."""
        box = self.wait_for_window(title, 20)
        # The box is mapped before it is painted: wait for its text to appear.
        bx, by, bw, bh = self.geometry(box)
        deadline = time.monotonic() + 10
        while True:
            image = self.screenshot()
            lines = text_lines(image.crop(bx, by, bw, bh))
            if len(lines) >= 2 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.save(screenshot_name, image)
        self.click_screen(bx + bw // 2, by + bh - 38, hold=0.05)
        try:
            self.wait_window_gone(title, 5)
        except Failure:
            self.xdotool("key", "Return")
            self.wait_window_gone(title, 10)
        # With no compositor, the framework may leave the expose of the area
        # the box covered waiting until its next X event: while nothing on
        # the panel changes (no image) that is the pointer's next move, which
        # a user's hand makes anyway.
        self.xdotool("mousemove_relative", "--", 4, 4)
        return lines

    # ---- leaving

    def close_window(self):
        """Closes the window with the close button of the framework's own title
        bar, which saves the plug-in state before quitting."""
        wx, wy, ww, _ = self.geometry(self.window)
        self.click_screen(wx + ww - 21, wy + 16, hold=0.05)
        try:
            status = self.app.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("the application did not quit within 30 s of closing its window")
        self.app_log.close()
        self.app_log = None
        if status != 0:
            raise Failure(f"the application quit with status {status}")

    def audio_running(self):
        # The framework's ALSA device runs its callback on a thread of this name.
        names = []
        task_dir = f"/proc/{self.app.pid}/task"
        for task in os.listdir(task_dir):
            try:
                with open(os.path.join(task_dir, task, "comm")) as f:
                    names.append(f.read().strip())
            except OSError:
                pass
        return "JUCE ALSA" in names


# ---------------------------------------------------------------- settings files

def write_properties(path, values):
    root = ET.Element("PROPERTIES")
    for name, value in values.items():
        element = ET.SubElement(root, "VALUE", {"name": name})
        if isinstance(value, ET.Element):
            element.append(value)
        else:
            element.set("val", value)
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


def read_properties(path):
    values = {}
    for element in ET.parse(path).getroot().iter("VALUE"):
        values[element.get("name")] = element.get("val")
    return values


def decode_memory_block(text):
    """The framework's MemoryBlock base-64: the size, a full stop, then six bits
    a character, least significant bits first."""
    size, _, body = text.partition(".")
    alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    number = 0
    for i, ch in enumerate(body):
        number |= alphabet.index(ch) << (6 * i)
    return number.to_bytes((len(body) * 6 + 7) // 8, "little")[:int(size)]


def decode_state(text):
    """The plug-in state: the framework's XML-in-binary container."""
    data = decode_memory_block(text)
    magic, length = struct.unpack("<II", data[:8])
    if magic != 0x21324356:
        raise Failure("saved state is not an XML state block")
    tree = ET.fromstring(data[8:8 + length].decode("utf-8").rstrip("\0"))
    params = {p.get("id"): float(p.get("value")) for p in tree.iter("PARAM")}
    return tree, params


# ---------------------------------------------------------------- the test

def run(session, report):
    session.prepare_home()
    session.start_xvfb()

    # 1. Start-up: the search finds the firmware, which shows its program.
    session.start_app("app-first.log")
    image = session.wait_for("display after start-up", session.read_display, "01", 30)
    report(f"start-up: display shows 01 (panel at {session.origin_x},{session.origin_y},"
           f" scale {session.scale:.3f})")
    if not session.audio_running():
        raise Failure("no audio device thread: ALSA's null device did not open")
    report("audio: the null device's callback thread runs")
    if session.prog_led(image) or session.footswitch_lamp(image):
        raise Failure("PROG LED or footswitch lamp lit before anything was pressed")
    if session.args.picture:
        x0, y0 = session.to_screen(0, 0)
        x1, y1 = session.to_screen(PANEL_W, PANEL_H)
        image.crop(x0, y0, x1 - x0, y1 - y0).write_png(session.args.picture)
        print(f"     picture of the panel written to {session.args.picture}", flush=True)
    box_before = session.panel_crop(image, PROGRAM_BOX_FIELD)

    # 2. Panel keys: PROG opens an entry, two digits select program 42.
    session.click(KEY_PROG)
    session.wait_for("display after PROG", session.read_display, "--", 10)
    session.wait_for("PROG LED after PROG", session.prog_led, True, 10)
    session.click(KEY_DIGIT[4])
    session.wait_for("display taking the first digit",
                     lambda im: session.read_display(im) != "--", True, 10)
    session.click(KEY_DIGIT[2])
    image = session.wait_for("display after PROG 4 2", session.read_display, "42", 15)
    image = session.wait_for("PROG LED after the entry", session.prog_led, False, 10)
    report("keys: PROG shows -- with the PROG LED lit; 4, 2 show 42 and put the LED out")
    session.wait_for("program box redrawn after the program change",
                     lambda im: differs(session.panel_crop(im, PROGRAM_BOX_FIELD), box_before),
                     True, 10)
    report("program box: redrawn after the unit's program change")

    # 3. Footswitch: each press toggles Defeat, and the lamp follows.
    for press, lit in ((1, True), (2, False), (3, True)):
        session.click_screen(*session.to_screen(*FOOTSWITCH_BUTTON))
        session.wait_for(f"footswitch lamp after press {press}", session.footswitch_lamp, lit, 10)
    report("footswitch: lamp on, off, on over three presses")
    time.sleep(0.5)
    image = session.screenshot()
    status_before = session.panel_crop(image, STATUS_LINE)
    box_at_42 = session.panel_crop(image, PROGRAM_BOX_FIELD)
    session.save("first-run.png", image)

    # 4. A file one byte short, chosen through the panel's chooser.
    session.click(LOAD_BUTTON)
    chooser = session.wait_for_window(CHOOSER_TITLE, 20)
    session.choose_file(chooser, session.short_rom)
    session.wait_for_window(ALERT_TITLE, 20)
    if session.find_window(CHOOSER_TITLE):
        raise Failure("the chooser is still open beside the warning box")
    lines = session.read_and_dismiss_box(ALERT_TITLE, "eprom-not-loaded.png")
    if len(lines) < 2:
        raise Failure(f"the warning box shows {len(lines)} line(s) of text above its button,"
                      " expected its title and the loader's message")
    report('chooser: the 32767-byte file brings up "EPROM not loaded"'
           " (its text is in artifacts/eprom-not-loaded.png)")
    time.sleep(0.5)
    image = session.wait_for("display after the refused file", session.read_display, "42", 10)
    if differs(session.panel_crop(image, STATUS_LINE), status_before):
        session.save("failure.png", image)
        raise Failure("the status line changed after a refused file")
    report("chooser: the unit runs on at 42 and the status line is unchanged")

    # 5. Closing saves the state.
    session.close_window()
    shell = read_properties(session.shell_settings)
    if not shell.get("filterState"):
        raise Failure("no filterState in the shell's settings after closing the window")
    tree, params = decode_state(shell["filterState"])
    expected = {"/Calyxor/Unit/Program": 42.0, "/Calyxor/Front/Defeat": 1.0}
    for pid, value in expected.items():
        if params.get(pid) != value:
            raise Failure(f"saved state: {pid} is {params.get(pid)}, expected {value}")
    if tree.get("romSha256") != session.rom_sha:
        raise Failure(f"saved state: romSha256 {tree.get('romSha256')}, expected {session.rom_sha}")
    if tree.get("stateVersion") != "1":
        raise Failure(f"saved state: stateVersion {tree.get('stateVersion')}")
    rom_path = read_properties(session.processor_settings).get("romPath")
    if rom_path != session.rom:
        raise Failure(f"romPath is {rom_path!r} after the refused file, expected {session.rom!r}")
    report("quit: state saved with Program 42, Defeat on and the image's digest;"
           " romPath untouched")

    # 6. A second start restores it.
    session.start_app("app-second.log")
    image = session.wait_for("display after restart", session.read_display, "42", 30)
    image = session.wait_for("footswitch lamp after restart", session.footswitch_lamp, True, 10)
    session.wait_for("program box after restart drawn as at 42 before",
                     lambda im: differs(session.panel_crop(im, PROGRAM_BOX_FIELD), box_at_42),
                     False, 10)
    report("restart: display 42, footswitch lit, program box as before")
    session.close_window()

    # 7. Settings files that would end every start without the check.
    for name, text in hostile_settings(session.rom):
        start_with_bad_settings(session, report, name, text)


def hostile_settings(rom):
    """(name, bytes) of settings files that crash or hang a start, or make the
    shell allocate SIZE_MAX or 2 GB for its saved state. The last two also
    name a working image, which only a file that is read would load."""
    rom_path = f'<VALUE name="romPath" val="{rom}"/>'.encode()
    return [
        ("deep", b"<PROPERTIES>" + b"<a>" * 100000),
        ("pi", b"<PROPERTIES><?x?>1</PROPERTIES>"),
        ("state-size-max", b"<PROPERTIES>" + rom_path
         + b'<VALUE name="filterState" val="-1.AAAA"/></PROPERTIES>'),
        ("state-2gb", b"<PROPERTIES>" + rom_path
         + b'<VALUE name="filterState" val="2000000000."/></PROPERTIES>'),
    ]


def start_with_bad_settings(session, report, name, text):
    files = (session.processor_settings, session.shell_settings)
    for path in files:
        folder = os.path.dirname(path)
        for leftover in os.listdir(folder):
            if leftover.startswith(os.path.basename(path) + SET_ASIDE_SUFFIX):
                os.remove(os.path.join(folder, leftover))
        with open(path, "wb") as f:
            f.write(text)

    session.start_app(f"app-settings-{name}.log", locate=False)
    lines = session.read_and_dismiss_box(SET_ASIDE_TITLE, f"settings-{name}.png")
    # The title and a paragraph of two paths for each file, wrapped.
    if len(lines) < 4:
        raise Failure(f"{name}: the set-aside box shows {len(lines)} line(s) of text,"
                      " expected its title and a paragraph for each file")
    if session.find_window(SET_ASIDE_TITLE):
        raise Failure(f"{name}: a second set-aside box")
    session.locate_panel()
    # As without the files: no image, so nothing on the display.
    image = session.wait_for(f"{name}: display without an image", session.read_display, "  ", 10)
    for path in files:
        with open(path + SET_ASIDE_SUFFIX, "rb") as f:
            if f.read() != text:
                session.save("failure.png", image)
                raise Failure(f"{name}: {path}{SET_ASIDE_SUFFIX} does not hold the file's bytes")
    session.close_window()
    # The shell saved its own settings afresh where they always go.
    if "windowX" not in read_properties(session.shell_settings):
        raise Failure(f"{name}: no new shell settings after quitting")
    report(f"settings ({name}): started without both files, told of both in one box,"
           f" both kept as *{SET_ASIDE_SUFFIX}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True, help="the standalone executable")
    parser.add_argument("--firmware", required=True, help="the exerciser image (32768 bytes)")
    parser.add_argument("--short-image", required=True, help="an image of 32767 bytes")
    parser.add_argument("--artifacts", help="folder for screenshots and logs")
    parser.add_argument("--picture", help="also write the panel's picture here (PNG)")
    parser.add_argument("--timeout", type=int, default=240, help="hard limit in seconds")
    args = parser.parse_args()

    def on_alarm(signum, frame):
        raise Timeout(f"the whole test took longer than {args.timeout} s")

    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(args.timeout)
    start = time.monotonic()
    passed = 0

    def report(line):
        nonlocal passed
        passed += 1
        print(f"ok   {time.monotonic() - start:6.1f} s  {line}", flush=True)

    session = None
    failed = False
    try:
        session = Session(args)
        run(session, report)
    except Exception as error:  # every failure still gets its screenshot and the clean-up
        failed = True
        if not isinstance(error, (Failure, Timeout)):
            traceback.print_exc()
        print(f"FAIL {time.monotonic() - start:6.1f} s  {error}", flush=True)
        if session and session.display:
            try:
                session.save("failure-final.png")
            except Exception:
                pass
    finally:
        signal.alarm(0)
        if session:
            session.cleanup(keep=failed and not args.artifacts)
            if failed:
                print(f"artifacts: {session.artifacts}")
    print("FAILED" if failed else f"PASSED: {passed} checks in {time.monotonic() - start:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
