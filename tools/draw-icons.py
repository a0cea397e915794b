#!/usr/bin/env python3
"""Draws the tray images and the default window icon into icons/.

The mark: 2-pixel bars centred on the middle row, tallest just left of the
centre and shortening outwards, with a thin stroke running out to the right at
mid-height. Interior pixels at alpha 128, outline pixels at alpha 64. Output is
byte-for-byte reproducible: run `tools/draw-icons.py` and commit the result.
"""
import math
import pathlib
import struct
import zlib

OFF_WHITE = (241, 237, 231)
TEAL = (13, 167, 159)
DOT = (228, 87, 46)


def mark(size, left, heights, stroke_end):
    """Alpha mask of the mark: {(x, y): alpha}; the bars' end rows and the
    two-row stroke are outline."""
    covered = set()
    mid = size / 2
    for i, h in enumerate(heights):
        top = int(mid - h / 2)
        for x in (left + 2 * i, left + 2 * i + 1):
            for y in range(top, top + h):
                covered.add((x, y))
    right = left + 2 * len(heights)
    for x in range(right, stroke_end):
        covered.add((x, int(mid) - 1))
        covered.add((x, int(mid)))
    alpha = {}
    for (x, y) in covered:
        inner = all((x + dx, y + dy) in covered for dx, dy in ((0, 1), (0, -1)))
        alpha[(x, y)] = 128 if inner else 64
    return alpha


def canvas(size, alpha, rgb):
    px = [[(0, 0, 0, 0)] * size for _ in range(size)]
    for (x, y), a in alpha.items():
        px[y][x] = rgb + (a,)
    return px


def over(px, x, y, rgb, a):
    r0, g0, b0, a0 = px[y][x]
    fa, ba = a / 255, a0 / 255
    out = fa + ba * (1 - fa)
    if out == 0:
        return
    mixc = [round((c * fa + c0 * ba * (1 - fa)) / out) for c, c0 in zip(rgb, (r0, g0, b0))]
    px[y][x] = tuple(mixc) + (round(out * 255),)


def dot(px, size, cx, cy, radius, rgb):
    for y in range(size):
        for x in range(size):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            cover = min(1.0, max(0.0, radius + 0.5 - d))
            if cover > 0:
                over(px, x, y, rgb, round(cover * 255))


def png(px):
    h, w = len(px), len(px[0])
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = pathlib.Path(__file__).resolve().parent.parent / "icons"
    out.mkdir(exist_ok=True)
    tray = mark(32, 3, [12, 20, 26, 30, 26, 22, 18, 14, 10, 6, 4], 30)
    (out / "tray-idle.png").write_bytes(png(canvas(32, tray, OFF_WHITE)))
    (out / "tray-working.png").write_bytes(png(canvas(32, tray, TEAL)))
    recording = canvas(32, tray, TEAL)
    dot(recording, 32, 27.0, 5.0, 3.5, DOT)
    (out / "tray-recording.png").write_bytes(png(recording))
    small = canvas(16, mark(16, 1, [6, 10, 14, 12, 8, 4], 15), TEAL)
    (out / "window-icon-16x16.rgba").write_bytes(bytes(c for row in small for p in row for c in p))


if __name__ == "__main__":
    main()
