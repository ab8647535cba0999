#!/usr/bin/env python3
"""Draws the Wrenvale mark as a 192x192 RGBA PNG (standard library only).

The mark: a teal disc holding a white "W" drawn as two valleys, with an amber
dot (the wren) resting above the middle peak. Few, thick shapes so that it
still reads at 22 px in a panel.

Usage: draw_icon.py OUT.png [SIZE]
"""
import math
import struct
import sys
import zlib

TEAL = (22, 110, 99)
WHITE = (255, 255, 255)
AMBER = (246, 178, 60)
SAMPLES = 4  # per axis, for anti-aliased edges


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def draw(size):
    s = size / 192.0
    cx = cy = 96 * s
    disc_r = 92 * s
    # The valley line, in 192-unit coordinates.
    pts = [(40, 70), (70, 134), (96, 92), (122, 134), (152, 70)]
    pts = [(x * s, y * s) for x, y in pts]
    segs = list(zip(pts, pts[1:]))
    half_w = 11 * s
    dot = (96 * s, 55 * s, 15 * s)

    def colour_at(x, y):
        if math.hypot(x - cx, y - cy) > disc_r:
            return None
        if math.hypot(x - dot[0], y - dot[1]) <= dot[2]:
            return AMBER
        if any(seg_dist(x, y, a[0], a[1], b[0], b[1]) <= half_w for a, b in segs):
            return WHITE
        return TEAL

    rows = []
    step = 1.0 / SAMPLES
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if c is not None:
                        hits += 1
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
            if hits:
                row += bytes((round(acc[0] / hits), round(acc[1] / hits), round(acc[2] / hits),
                              round(255 * hits / SAMPLES ** 2)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 192
    with open(sys.argv[1], "wb") as f:
        f.write(png(size, draw(size)))
