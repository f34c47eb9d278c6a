#!/usr/bin/env python3
"""Draws the program's three 16-colour icons and the desktop's icons.

Writes ui/res/app.ico (32x32 and 16x16), ui/res/speaker.ico and
ui/res/calendar.ico (32x32, picture in the upper-left 16x16), and, for the
desktop entry, ui/res/icons/hicolor/scalable/apps/lunabell.svg (the program's
icon drawn again as shapes) and ui/res/icons/hicolor/<N>x<N>/apps/lunabell.png:
the pixel art itself at 16 and 32 pixels, the scalable icon rendered at the
larger sizes (by rsvg-convert, Debian package librsvg2-bin).
The art is kept here as text, one character per pixel.

Usage: make_icons.py [ui/res directory]
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import zlib

# The standard 16-colour VGA palette, in its usual order.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
# One character per pixel; '.' is transparent.
INK = {
    "K": 0, "r": 1, "g": 2, "y": 3, "b": 4, "m": 5, "c": 6, "L": 7,
    "D": 8, "R": 9, "G": 10, "Y": 11, "B": 12, "M": 13, "C": 14, "W": 15,
}
CLEAR = None


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[CLEAR] * size for _ in range(size)]

    def put(self, x, y, ink):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = INK[ink] if isinstance(ink, str) else ink

    def rect(self, x0, y0, x1, y1, ink):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, ink)

    def line(self, x0, y0, x1, y1, ink):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.put(x0, y0, ink)
            if x0 == x1 and y0 == y1:
                break
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def sprite(self, x0, y0, rows):
        for y, row in enumerate(rows):
            for x, ch in enumerate(row):
                if ch != ".":
                    self.put(x0 + x, y0 + y, ch)


def check(rows, width):
    for r in rows:
        assert len(r) == width, (r, len(r))
    return rows


SPEAKER_16 = check([
    "................",
    "................",
    "......K.....D...",
    ".....KK...D..D..",
    "....KYK....D..D.",
    "KKKKYYK..D..D..D",
    "KYYYYYK...D.D..D",
    "KYYYYYK...D.D..D",
    "KYYYYYK...D.D..D",
    "KyyyyYK...D.D..D",
    "KKKKyyK..D..D..D",
    "....KyK....D..D.",
    ".....KK...D..D..",
    "......K.....D...",
    "................",
    "................",
], 16)

CALENDAR_16 = check([
    "KKKKKKKKKKKKKKKK",
    "KBBBBBBBBBBBBBBK",
    "KBWWWWWWWWWWWWBK",
    "KBBBBBBBBBBBBBBK",
    "KWWLWWLWWLWWLWWK",
    "KWWLWWLWWLWWLWWK",
    "KLLLLLRRRRLLLLLK",
    "KWWLWWRWWRWWLWWK",
    "KWWLWWRWWRWWLWWK",
    "KLLLLLRRRRLLLLLK",
    "KWWLWWLWWLWWLWWK",
    "KWWLWWLWWLWWLWWK",
    "KLLLLLLLLLLLLLLK",
    "KWWLWWLWWLWWLWWK",
    "KWWLWWLWWLWWLWWK",
    "KKKKKKKKKKKKKKKK",
], 16)

# The loudspeaker badge on the application icon.
SPEAKER_BADGE_32 = check([
    "........KK",
    ".......KYK",
    "......KYYK",
    ".....KYYYK",
    "KKKKKYYYYK",
    "KYYYKYYYYK",
    "KYYYKYYYYK",
    "KyyyKyyYYK",
    "KKKKKyyyyK",
    ".....KyyyK",
    "......KyyK",
    ".......KyK",
    "........KK",
], 10)

APP_16 = check([
    "rrrrrrrrrrrrrrrr",
    "rRRRRRRRRRRRRRRr",
    "rRLLLLLLLLLLLLRr",
    "rRLLLLLKKLLLLLRr",
    "rRLLLLLLLLLLLLRr",
    "rRLLLLLLLLLKLLRr",
    "rRLLLKKLLLKLLLRr",
    "rRLKLLKKKKLLKLRr",
    "rRLKLLLKKLLLKLRr",
    "rRLLLLLLLLLLLLRr",
    "rRLLLLLLLLLLLLRr",
    "rRLLLLLLLLLLLLRr",
    "rRLLLLLKKLLLLLRr",
    "rRLLLLLLLLLLLLRr",
    "rRRRRRRRRRRRRRRr",
    "rrrrrrrrrrrrrrrr",
], 16)

SPEAKER_BADGE_16 = check([
    "...KK",
    "..KYK",
    "KKYYK",
    "KYYYK",
    "KyyyK",
    "KKyyK",
    "..KyK",
    "...KK",
], 5)


def hand(c, cx, cy, angle, length, width):
    # Samples the hand finely and inks every pixel it passes over.
    a = math.radians(angle)
    dx, dy = math.sin(a), -math.cos(a)
    nx, ny = -dy, dx
    steps = int(length * 8)
    for i in range(steps + 1):
        t = length * i / steps
        for w in range(width):
            o = (w - (width - 1) / 2) * 0.9
            c.put(int(math.floor(cx + dx * t + nx * o)), int(math.floor(cy + dy * t + ny * o)), "K")


def draw_app32():
    # Red frame, grey dial with hour dots, black hands at ten past ten.
    c = Canvas(32)
    c.rect(0, 0, 31, 31, "r")
    c.rect(1, 1, 30, 30, "R")
    c.rect(3, 3, 28, 28, "L")
    c.rect(3, 3, 28, 3, "W")
    c.rect(3, 3, 3, 28, "W")
    c.rect(4, 28, 28, 28, "D")
    c.rect(28, 4, 28, 28, "D")
    cx = cy = 16.0
    for h in range(12):
        a = 2 * math.pi * h / 12
        x, y = cx + 10.5 * math.sin(a), cy - 10.5 * math.cos(a)
        if h % 3 == 0:
            ix, iy = int(round(x - 1)), int(round(y - 1))
            c.rect(ix, iy, ix + 1, iy + 1, "K")
        else:
            c.put(int(math.floor(x)), int(math.floor(y)), "D")
    hand(c, cx, cy, 300, 6.5, 2)
    hand(c, cx, cy, 60, 9.5, 1)
    c.rect(15, 15, 16, 16, "K")
    c.sprite(19, 17, SPEAKER_BADGE_32)
    return c


def draw_app16():
    c = Canvas(16)
    c.sprite(0, 0, APP_16)
    c.sprite(10, 7, SPEAKER_BADGE_16)
    return c


def draw_small(rows):
    c = Canvas(32)
    c.sprite(0, 0, rows)
    return c


def ico_image(c):
    n = c.size
    xor_stride = ((n * 4 + 31) // 32) * 4
    and_stride = ((n + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(n)):
        row = c.px[y]
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, p in enumerate(row):
            v = 0 if p is None else p
            line[x // 2] |= v << 4 if x % 2 == 0 else v
            if p is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    return header + pal + bytes(xor) + bytes(mask)


def ico_file(canvases):
    images = [ico_image(c) for c in canvases]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for c, img in zip(canvases, images):
        out += struct.pack("<BBBBHHII", c.size, c.size, 16, 0, 1, 4, len(img), offset)
        offset += len(img)
    return out + b"".join(images)


def png_file(c, size):
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            p = c.px[y * c.size // size][x * c.size // size]
            raw += bytes((0, 0, 0, 0)) if p is None else bytes(PALETTE[p] + (255,))

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def hexcolour(ink):
    return "#%02X%02X%02X" % PALETTE[INK[ink]]


def app_svg():
    """The application icon as shapes, on the 32-unit grid of its pixel art: the red
    frame, the grey dial with its bevel, hour dots and hands at ten past ten, and the
    loudspeaker at the lower right."""
    c = 16.0
    out = ['<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="32" height="32" '
           'viewBox="0 0 32 32">',
           '  <title>Tavi目覚まし時計</title>',
           '  <rect x="0" y="0" width="32" height="32" rx="1" fill="%s"/>' % hexcolour("r"),
           '  <rect x="1" y="1" width="30" height="30" rx="0.5" fill="%s"/>' % hexcolour("R"),
           '  <rect x="3" y="3" width="26" height="26" fill="%s"/>' % hexcolour("L"),
           '  <path d="M3 29V3h26" fill="none" stroke="%s" stroke-width="1" '
           'transform="translate(0.5 0.5)"/>' % hexcolour("W"),
           '  <path d="M4 28h24V4" fill="none" stroke="%s" stroke-width="1" '
           'transform="translate(0.5 0.5)"/>' % hexcolour("D")]
    for h in range(12):
        a = 2 * math.pi * h / 12
        x, y = c + 10.5 * math.sin(a), c - 10.5 * math.cos(a)
        if h % 3 == 0:
            out.append('  <circle cx="%.3f" cy="%.3f" r="1.15" fill="%s"/>' % (x, y, hexcolour("K")))
        else:
            out.append('  <circle cx="%.3f" cy="%.3f" r="0.6" fill="%s"/>' % (x, y, hexcolour("D")))
    for angle, length, width in ((300, 6.5, 2.0), (60, 9.5, 1.1)):
        a = math.radians(angle)
        out.append('  <line x1="%.3f" y1="%.3f" x2="%.3f" y2="%.3f" stroke="%s" stroke-width="%.2f" '
                   'stroke-linecap="round"/>' % (c, c, c + length * math.sin(a), c - length * math.cos(a),
                                                 hexcolour("K"), width))
    out.append('  <circle cx="16" cy="16" r="1.3" fill="%s"/>' % hexcolour("K"))
    # The loudspeaker: a magnet box and a cone, lit from above, shaded below.
    out += ['  <defs><linearGradient id="cone" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0.55" stop-color="%s"/><stop offset="1" stop-color="%s"/>'
            '</linearGradient></defs>' % (hexcolour("Y"), hexcolour("y")),
            '  <g stroke="%s" stroke-width="1" stroke-linejoin="round" fill="url(#cone)">' % hexcolour("K"),
            '    <rect x="19.5" y="21.5" width="4" height="4"/>',
            '    <path d="M23.5 21.5L28.5 17.5V29.5L23.5 25.5Z"/>',
            '  </g>',
            '</svg>', '']
    return "\n".join(out)


def render_svg(svg_path, png_path, size):
    tool = shutil.which("rsvg-convert")
    if not tool:
        sys.exit("make_icons.py: rsvg-convert is missing (apt-get install librsvg2-bin)")
    os.makedirs(os.path.dirname(png_path), exist_ok=True)
    subprocess.run([tool, "-w", str(size), "-h", str(size), "-o", png_path, svg_path], check=True)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    res = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "ui", "res")
    app32, app16 = draw_app32(), draw_app16()
    write(os.path.join(res, "app.ico"), ico_file([app32, app16]))
    write(os.path.join(res, "speaker.ico"), ico_file([draw_small(SPEAKER_16)]))
    write(os.path.join(res, "calendar.ico"), ico_file([draw_small(CALENDAR_16)]))
    theme = os.path.join(res, "icons", "hicolor")
    svg = os.path.join(theme, "scalable", "apps", "lunabell.svg")
    write(svg, app_svg().encode("utf-8"))
    for size in (16, 32, 48, 64, 128, 256):
        png = os.path.join(theme, "%dx%d" % (size, size), "apps", "lunabell.png")
        if size <= 32:
            # At the art's own sizes the pixels drawn for them are the sharpest.
            write(png, png_file(app16 if size == 16 else app32, size))
        else:
            render_svg(svg, png, size)


if __name__ == "__main__":
    main()
