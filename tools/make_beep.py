#!/usr/bin/env python3
"""Writes ui/res/beep.wav, the built-in alarm beep.

A 70 ms stereo burst, 22050 Hz, 8-bit unsigned PCM: a 2.1 kHz tone with its
second harmonic at equal strength and a weaker third, driven into clipping so
that it sounds as loud as the format allows, with a short rise and fall so the
loop seam does not click. The file is exactly 3218 bytes: header, fmt, data
and a LIST/INFO comment chunk.

Usage: make_beep.py [output.wav]   (default: ui/res/beep.wav next to tools/)
"""
import math
import os
import struct
import sys

RATE = 22050
FRAMES = 1550
CHANNELS = 2
F0 = 2100.0
PARTIALS = ((1, 1.0), (2, 1.0), (3, 0.45))   # (harmonic, amplitude)
ATTACK = int(RATE * 0.008)    # 176 frames
RELEASE = int(RATE * 0.004)   # 88 frames
CLIP_SHARE = 0.20             # share of samples pinned at 0 or 255
FILE_SIZE = 3218
COMMENT = b"Lunabell alarm beep: 2.1 kHz, 22050 Hz 8-bit stereo"


def envelope(i):
    if i < ATTACK:
        return (i + 1) / ATTACK
    tail = FRAMES - 1 - i
    if tail < RELEASE:
        return (tail + 1) / RELEASE
    return 1.0


def raw(i, phase):
    t = i / RATE
    s = sum(a * math.sin(2 * math.pi * F0 * h * t + phase * h) for h, a in PARTIALS)
    return s * envelope(i)


def quantise(v):
    return max(0, min(255, int(round(128 + 127 * v))))


def render(gain):
    out = bytearray()
    for i in range(FRAMES):
        # The right channel lags by a few degrees: nearly, not exactly, the same.
        out.append(quantise(gain * raw(i, 0.0)))
        out.append(quantise(gain * raw(i, 0.06)))
    return bytes(out)


def clipped_share(data):
    return sum(1 for b in data if b in (0, 255)) / len(data)


def find_gain():
    lo, hi = 0.2, 4.0
    for _ in range(40):
        mid = (lo + hi) / 2
        if clipped_share(render(mid)) < CLIP_SHARE:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def chunk(tag, body):
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack("<I", len(body)) + body + pad


def build():
    data = render(find_gain())
    fmt = struct.pack("<HHIIHH", 1, CHANNELS, RATE, RATE * CHANNELS, CHANNELS, 8)
    head = chunk(b"fmt ", fmt) + chunk(b"data", data)
    # The comment fills the file up to its fixed size: LIST hdr 8 + "INFO" 4 + ICMT hdr 8.
    room = FILE_SIZE - 12 - len(head) - 8 - 4 - 8
    text = COMMENT[: room - 1].ljust(room, b"\0")
    info = chunk(b"LIST", b"INFO" + chunk(b"ICMT", text))
    body = b"WAVE" + head + info
    wav = b"RIFF" + struct.pack("<I", len(body)) + body
    assert len(wav) == FILE_SIZE, len(wav)
    return wav


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "ui", "res", "beep.wav")
    with open(path, "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main()
