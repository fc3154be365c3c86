#!/usr/bin/env python3
"""Draws the program's icons for the hicolor theme: the tray icon's drawing at every usual size, and
the same shapes as a scalable SVG.

    packaging/draw_icons.py OUTPUT_DIR

writes OUTPUT_DIR/NxN/apps/app.varnello.desktop.png for each size and
OUTPUT_DIR/scalable/apps/app.varnello.desktop.svg.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets"))
import draw_tray_icon  # noqa: E402

NAME = "app.varnello.desktop"
SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)

# The shapes of draw_tray_icon.pixel in its 88-unit square: the ground's gradient runs corner to
# corner, and the V is two round-ended strokes that meet at the bottom.
SVG = f"""<svg xmlns="http://www.w3.org/2000/svg" width="{draw_tray_icon.SIZE}" height="{draw_tray_icon.SIZE}" \
viewBox="0 0 88 88">
  <defs>
    <linearGradient id="ground" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="88" y2="88">
      <stop offset="0" stop-color="#ff7a40"/>
      <stop offset="1" stop-color="#d6345c"/>
    </linearGradient>
  </defs>
  <rect x="2" y="2" width="84" height="84" rx="19" fill="url(#ground)"/>
  <polyline points="25,24 44,65 63,24" fill="none" stroke="#fffaf6" stroke-width="13" \
stroke-linecap="round" stroke-linejoin="round"/>
</svg>
"""


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw_icons.py OUTPUT_DIR")
    root = sys.argv[1]
    for size in SIZES:
        write(os.path.join(root, f"{size}x{size}", "apps", NAME + ".png"), draw_tray_icon.draw(size))
    write(os.path.join(root, "scalable", "apps", NAME + ".svg"), SVG.encode())


if __name__ == "__main__":
    main()
