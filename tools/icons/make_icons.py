#!/usr/bin/env python3
"""Draws the application's built-in icons and writes them as RGBA PNGs.

Run from the repository root: python3 tools/icons/make_icons.py
It rewrites resources/icons/builtin/*.png (32 by 32) and resources/icons/window.png (512 by 512).
The drawings are simple shapes described below in a 32-unit square; each is scaled to the output
size and anti-aliased from its signed distance.
"""

import math
import os
import struct
import zlib

OUT = os.path.join("resources", "icons")


# ---- shapes: signed distance in units (negative inside) ----

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, w):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - w / 2


def rbox(x0, y0, x1, y1, rad=0.0):
    cx, cy, hw, hh = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2

    def d(x, y):
        qx, qy = abs(x - cx) - hw + rad, abs(y - cy) - hh + rad
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - rad
    return d


def seg(ax, ay, bx, by, w):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - w / 2
    return d


def poly(*pts):
    """A convex polygon, points counter-clockwise on screen (y down) or clockwise: either works."""
    n = len(pts)
    area = sum(pts[i][0] * pts[(i + 1) % n][1] - pts[(i + 1) % n][0] * pts[i][1] for i in range(n))
    sign = 1 if area > 0 else -1

    def d(x, y):
        worst = -1e9
        for i in range(n):
            (ax, ay), (bx, by) = pts[i], pts[(i + 1) % n]
            ex, ey = bx - ax, by - ay
            ln = math.hypot(ex, ey)
            # outward normal
            nx, ny = ey * sign / ln, -ex * sign / ln
            worst = max(worst, (x - ax) * nx + (y - ay) * ny)
        return worst
    return d


def union(*fs):
    return lambda x, y: min(f(x, y) for f in fs)


def minus(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def polyline(pts, w):
    return union(*[seg(*pts[i], *pts[i + 1], w) for i in range(len(pts) - 1)])


def arc(cx, cy, r, w, a0, a1, steps=24):
    pts = [(cx + r * math.cos(a0 + (a1 - a0) * i / steps), cy + r * math.sin(a0 + (a1 - a0) * i / steps))
           for i in range(steps + 1)]
    return polyline(pts, w)


# ---- colours ----
INK = (0x3a, 0x40, 0x4a)
WHITE = (255, 255, 255)
BLUE = (0x3b, 0x82, 0xf6)
AMBER = (0xf5, 0x9e, 0x0b)
RED = (0xe0, 0x3e, 0x3e)
GREEN = (0x22, 0xa0, 0x5a)
PURPLE = (0x8b, 0x5c, 0xf6)
ORANGE = (0xf9, 0x73, 0x16)
TEAL = (0x14, 0xb8, 0xa6)
BROWN = (0xb4, 0x7a, 0x3c)
GREY = (0x94, 0xa3, 0xb8)


def gear():
    teeth = []
    for k in range(8):
        a = k * math.pi / 4
        c, s = math.cos(a), math.sin(a)
        teeth.append(seg(16 + 8 * c, 16 + 8 * s, 16 + 13 * c, 16 + 13 * s, 4.5))
    return minus(union(circle(16, 16, 9.5), *teeth), circle(16, 16, 4))


def command_glyph(cx, cy, s, w):
    # Four loops joined by a square.
    loops = [ring(cx + dx * s, cy + dy * s, s * 0.55, w) for dx in (-1, 1) for dy in (-1, 1)]
    square = minus(rbox(cx - s, cy - s, cx + s, cy + s), rbox(cx - s + w, cy - s + w, cx + s - w, cy + s - w))
    cuts = [rbox(cx - s + w / 2, cy - s + w / 2, cx + s - w / 2, cy + s - w / 2)]
    return union(minus(union(*loops), cuts[0]), square)


ICONS = {
    "alert": [(AMBER, union(poly((16, 3), (30, 28), (2, 28)))),
              (WHITE, union(seg(16, 11, 16, 19, 3), circle(16, 23.5, 1.8)))],
    "asterisk": [(PURPLE, union(*[seg(16 + 11 * math.cos(a), 16 + 11 * math.sin(a),
                                       16 - 11 * math.cos(a), 16 - 11 * math.sin(a), 4)
                                   for a in (math.pi / 2, math.pi / 2 + math.pi / 3, math.pi / 2 - math.pi / 3)]))],
    "box": [(BROWN, poly((16, 3), (29, 9), (29, 23), (16, 29), (3, 23), (3, 9))),
            (WHITE, union(polyline([(3.5, 9.3), (16, 15.5), (28.5, 9.3)], 1.6), seg(16, 15.5, 16, 28.5, 1.6)))],
    "carrot": [(INK, polyline([(6, 21), (16, 9), (26, 21)], 4))],
    "characters": [(INK, union(polyline([(3, 26), (9.5, 6), (16, 26)], 3), seg(5.6, 19, 13.4, 19, 2.6))),
                   (BLUE, union(ring(23.5, 21, 4.5, 2.6), seg(28, 16, 28, 26, 2.6)))],
    "command": [(INK, command_glyph(16, 16, 6, 2.4))],
    "commandkey": [(GREY, rbox(2, 2, 30, 30, 5)), (WHITE, rbox(4, 4, 28, 27, 4)),
                   (INK, command_glyph(16, 15.5, 4.5, 2))],
    "cpu": [(INK, union(*[seg(x, 2, x, 30, 2) for x in (10, 16, 22)], *[seg(2, y, 30, y, 2) for y in (10, 16, 22)])),
            (TEAL, rbox(6, 6, 26, 26, 3)), (WHITE, rbox(11, 11, 21, 21, 1.5))],
    "database": [(BLUE, union(rbox(5, 7, 27, 25), *[lambda x, y, yy=yy: math.hypot((x - 16) / 11, (y - yy) / 4) * 4 - 4 for yy in (7, 25)])),
                 ((0x93, 0xc5, 0xfd), lambda x, y: math.hypot((x - 16) / 9.5, (y - 7) / 2.8) * 2.8 - 2.8),
                 (WHITE, union(*[arc(16, yy, 11, 1.6, 0.15, math.pi - 0.15) for yy in (13, 19)]))],
    "flag": [(INK, seg(7, 3, 7, 30, 2.6)), (RED, poly((8, 4), (27, 4), (22, 10.5), (27, 17), (8, 17)))],
    "gear": [(GREY, gear())],
    "invite": [(BLUE, rbox(2, 7, 30, 25, 2.5)), (WHITE, polyline([(4, 9), (16, 18), (28, 9)], 2))],
    "option": [(INK, union(polyline([(3, 9), (11, 9), (21, 24), (29, 24)], 2.6), seg(19, 9, 29, 9, 2.6)))],
    "package": [(AMBER, rbox(3, 8, 29, 28, 2)), (BROWN, union(rbox(3, 4, 29, 10, 1.5), rbox(13.5, 4, 18.5, 28)))],
    "string": [(GREEN, union(circle(9, 11, 3.5), seg(11.5, 12, 8, 21, 2.5), circle(21, 11, 3.5), seg(23.5, 12, 20, 21, 2.5)))],
    "symlink": [(INK, union(arc(16, 18, 9, 3, math.pi, 1.75 * math.pi), poly((20.5, 6), (28, 7.5), (23, 14))))],
    "template": [(WHITE, rbox(4, 4, 28, 28, 4))],
    "file": [(GREY, minus(poly((6, 2), (20, 2), (26, 8), (26, 30), (6, 30)), poly((19, 2), (27, 2), (27, 10)))),
             (WHITE, poly((19.5, 3), (25, 8.5), (19.5, 8.5)))],
    "folder": [(BLUE, union(rbox(2, 6, 14, 12, 2), rbox(2, 9, 30, 27, 2.5)))],
}

WINDOW = [((0x1e, 0x29, 0x3b), rbox(1, 1, 31, 31, 6)),
          ((0x60, 0xa5, 0xfa), polyline([(8, 10), (15, 16), (8, 22)], 3)),
          (WHITE, seg(17, 23, 25, 23, 3))]


def render(layers, size):
    scale = size / 32.0
    aa = 0.5 / scale  # half a pixel, in units
    px = bytearray(size * size * 4)
    for j in range(size):
        y = (j + 0.5) / scale
        for i in range(size):
            x = (i + 0.5) / scale
            r = g = b = a = 0.0
            for colour, shape in layers:
                d = shape(x, y)
                if d >= aa:
                    continue
                cov = 1.0 if d <= -aa else (aa - d) / (2 * aa)
                # colour over what is below
                na = cov + a * (1 - cov)
                if na > 0:
                    r = (colour[0] * cov + r * a * (1 - cov)) / na
                    g = (colour[1] * cov + g * a * (1 - cov)) / na
                    b = (colour[2] * cov + b * a * (1 - cov)) / na
                a = na
            o = (j * size + i) * 4
            if a > 0:
                px[o:o + 4] = bytes((round(r), round(g), round(b), round(a * 255)))
    return bytes(px)


def png(pixels, size):
    raw = b"".join(b"\x00" + pixels[row * size * 4:(row + 1) * size * 4] for row in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    os.makedirs(os.path.join(OUT, "builtin"), exist_ok=True)
    for name, layers in sorted(ICONS.items()):
        with open(os.path.join(OUT, "builtin", name + ".png"), "wb") as f:
            f.write(png(render(layers, 32), 32))
    with open(os.path.join(OUT, "window.png"), "wb") as f:
        f.write(png(render(WINDOW, 512), 512))


if __name__ == "__main__":
    main()
