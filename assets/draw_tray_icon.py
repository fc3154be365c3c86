#!/usr/bin/env python3
"""Draws the tray icon: a V on a rounded square, 88 x 88 RGBA, written as PNG.

Only the standard library is used. Edges are smoothed by coverage from signed distances, so the
result is the same on every machine. Run it again after changing the drawing and commit both files:

    assets/draw_tray_icon.py assets/tray-icon.png
"""
import math
import struct
import sys
import zlib

SIZE = 88


def rounded_square(x, y, centre, half, radius):
    """Signed distance to a square with rounded corners (negative inside)."""
    qx = abs(x - centre) - (half - radius)
    qy = abs(y - centre) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def capsule(x, y, ax, ay, bx, by, radius):
    """Signed distance to a thick line with round ends."""
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t) - radius


def coverage(distance):
    return max(0.0, min(1.0, 0.5 - distance))


def mix(a, b, t):
    return a + (b - a) * t


def pixel(x, y, scale=1.0):
    """Straight (not premultiplied) RGBA of one pixel, sampled at its centre, of the drawing scaled
    from SIZE by `scale`. Distances are measured in the drawing's units and covered in pixels."""
    cx, cy = (x + 0.5) / scale, (y + 0.5) / scale
    ground = coverage(scale * rounded_square(cx, cy, SIZE / 2, 42.0, 19.0))
    if ground == 0.0:
        return (0, 0, 0, 0)
    # A warm diagonal gradient for the ground.
    t = (cx + cy) / (2 * SIZE)
    r, g, b = mix(255, 214, t), mix(122, 52, t), mix(64, 92, t)
    stroke = min(capsule(cx, cy, 25.0, 24.0, 44.0, 65.0, 6.5), capsule(cx, cy, 63.0, 24.0, 44.0, 65.0, 6.5))
    mark = coverage(scale * stroke)
    r, g, b = mix(r, 255, mark), mix(g, 250, mark), mix(b, 246, mark)
    return (round(r), round(g), round(b), round(255 * ground))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def draw(size):
    """The drawing at `size` x `size` pixels, as PNG bytes."""
    scale = size / SIZE
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            row.extend(pixel(x, y, scale))
        rows.append(row)
    return png(size, size, rows)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw_tray_icon.py OUTPUT.png")
    with open(sys.argv[1], "wb") as out:
        out.write(draw(SIZE))


if __name__ == "__main__":
    main()
