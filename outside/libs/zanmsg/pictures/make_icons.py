#!/usr/bin/env python3
"""Writes the small pictures of the dialer and the connection manager as
PNG files beside this script: the connect dialog's status pictures, the
connection list's images at 32 x 32 and 16 x 16, and the programs' icons.
The PNG files are kept in the tree; run this again after changing a
drawing here.

Only the standard library. Every picture is a list of shapes drawn on a
fine grid: a pixel takes the colour of the last shape covering most of it,
so edges stay crisp (no blending with the background, which is a mask
colour for most of these pictures).

Backgrounds: status pictures are drawn over light grey 0xC0C0C0, which
the dialog replaces with the button face; list images over black, their
mask colour, so no drawing uses pure black; icons over transparency.
"""
import math
import os

import picture_tools
from picture_tools import circle, polygon, segment

SAMPLES = 4

STATUS_BG = (192, 192, 192)
MASK_BLACK = (0, 0, 0)
CLEAR = None  # transparent

INK = (36, 44, 58)          # outlines
CASE = (214, 218, 224)      # cases of computers and servers
SCREEN_OFF = (110, 118, 130)
SCREEN_ON = (56, 128, 222)
GREEN = (46, 170, 72)
GREEN_LIGHT = (120, 222, 120)
WAVE = (24, 96, 200)
AMBER = (236, 160, 30)
YELLOW = (250, 210, 40)
RED = (206, 52, 44)
PAPER = (250, 248, 236)
STEEL = (120, 130, 146)
GEAR = (96, 104, 120)


# ---- Shapes: each answers whether a point (x, y) lies inside it ----

def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1




def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) <= width / 2


def arc(cx, cy, r, width, start_deg, end_deg):
    """A ring's part between two angles (counter-clockwise from the right,
    y pointing down)."""
    def inside(x, y):
        if abs(math.hypot(x - cx, y - cy) - r) > width / 2:
            return False
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        lo, hi = start_deg % 360, end_deg % 360
        return lo <= a <= hi if lo <= hi else a >= lo or a <= hi
    return inside






def star(cx, cy, outer, inner, points=5):
    pts = []
    for i in range(points * 2):
        r = outer if i % 2 == 0 else inner
        a = math.pi / 2 + i * math.pi / points
        pts.append((cx + r * math.cos(a), cy - r * math.sin(a)))
    return polygon(pts)


def gear(cx, cy, r, teeth=8):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        a = math.atan2(y - cy, x - cx)
        tooth = math.cos(a * teeth) > 0.2
        return d <= (r if tooth else r * 0.78) and d >= r * 0.32
    return inside


# ---- Drawing and writing ----

def render(size, background, shapes):
    """shapes: (colour, shape) pairs in a 32-unit space, later ones on top."""
    scale = 32.0 / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            votes = {}
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    colour = background
                    for c, inside in shapes:
                        if inside(x, y):
                            colour = c
                    votes[colour] = votes.get(colour, 0) + 1
            row.append(max(votes.items(), key=lambda kv: kv[1])[0])
        rows.append(row)
    return rows


def write_png(path, rows, alpha):
    scanlines = []
    for row in rows:
        line = b""
        for c in row:
            if alpha:
                line += bytes((0, 0, 0, 0)) if c is None else bytes(c) + b"\xff"
            else:
                line += bytes(c)
        scanlines.append(line)
    picture_tools.write_png(path, len(rows[0]), len(rows), scanlines, alpha)


# ---- Parts ----

def computer(screen, x=0.0, y=0.0, s=1.0):
    """A monitor on a stand, in a 20 x 20 box at (x, y) scaled by s."""
    def p(a, b):
        return x + a * s, y + b * s
    (ax, ay), (bx, by) = p(1, 1), p(19, 14)
    (cx, cy), (dx, dy) = p(3, 3), p(17, 12)
    return [
        (INK, rect(ax, ay, bx, by)),
        (CASE, rect(ax + 1 * s, ay + 1 * s, bx - 1 * s, by - 1 * s)),
        (INK, rect(cx - 0.5 * s, cy - 0.5 * s, dx + 0.5 * s, dy + 0.5 * s)),
        (screen, rect(cx, cy, dx, dy)),
        (INK, rect(*p(8, 14), *p(12, 17))),
        (INK, rect(*p(4, 17), *p(16, 20))),
        (CASE, rect(*p(5, 18), *p(15, 19))),
    ]


def waves_right(cx, cy, count, colour=WAVE):
    return [(colour, arc(cx, cy, 3 + 4 * i, 2.2, -40, 40)) for i in range(count)]


def waves_left(cx, cy, count, colour=WAVE):
    return [(colour, arc(cx, cy, 3 + 4 * i, 2.2, 140, 220)) for i in range(count)]


def tower(lit):
    """A radio mast: the network."""
    tip = GREEN if lit else RED
    return [
        (INK, polygon([(16, 8), (9, 29), (12, 29), (16, 14), (20, 29), (23, 29)])),
        (INK, segment(11, 22, 21, 22, 1.6)),
        (INK, segment(12.5, 17, 19.5, 17, 1.6)),
        (INK, circle(16, 7, 3.2)),
        (tip, circle(16, 7, 2.1)),
    ]


def network(waves):
    shapes = tower(waves > 0)
    for i in range(waves):
        r = 6 + 4 * i
        shapes += [(WAVE, arc(16, 7, r, 2.2, -50, 50)), (WAVE, arc(16, 7, r, 2.2, 130, 230))]
    return shapes


def server(leds, answer):
    """A gateway: a rack server with lights, answering to the left."""
    shapes = [
        (INK, rect(13, 3, 29, 29)),
        (CASE, rect(14, 4, 28, 28)),
    ]
    for i in range(3):
        top = 6 + 7 * i
        shapes += [(INK, rect(15, top, 27, top + 5)), (STEEL, rect(16, top + 1, 26, top + 4))]
        shapes += [(leds[i], rect(22.5, top + 1.5, 25, top + 3.5))]
    for i in range(answer):
        shapes += [(GREEN, arc(12, 16, 3 + 4 * i, 2.2, 140, 220))]
    return shapes


def computer_local(screen, waves):
    return computer(screen, 0, 6, 1.0) + waves_right(19, 13, waves)


def badge_star():
    return [(INK, star(24, 24, 8.5, 4.2)), (YELLOW, star(24, 24, 6.8, 3.2))]


def badge_link(colour):
    """A round badge with a lightning bolt: connected."""
    return [
        (INK, circle(22, 22, 10)),
        (colour, circle(22, 22, 8.6)),
        ((250, 250, 250), polygon([(24, 14), (16.5, 24), (21, 24), (19.5, 30.5), (27.5, 20), (23, 20)])),
    ]


def badge_gear(colour):
    """A gear: the connection the core runs as a service."""
    return [(INK, gear(22, 22, 10.5)), (colour, gear(22, 22, 9)), (INK, ring(22, 22, 3.2, 1.4))]


def list_computer(screen):
    return computer(screen, 0, 1, 1.25)


# ---- The pictures ----

def status_pictures():
    off = [(110, 118, 130)] * 3
    return {
        # The local computer: off, then sending (one, two, three waves).
        "local.png": (32, STATUS_BG, computer_local(SCREEN_OFF, 0)),
        "local1.png": (32, STATUS_BG, computer_local(SCREEN_ON, 1)),
        "local2.png": (32, STATUS_BG, computer_local(SCREEN_ON, 2)),
        "local3.png": (32, STATUS_BG, computer_local(SCREEN_ON, 3)),
        # The network: a mast, silent, then sending waves out.
        "network.png": (32, STATUS_BG, network(0)),
        "network1.png": (32, STATUS_BG, network(1)),
        "network3.png": (32, STATUS_BG, network(3)),
        # The gateway: dark, then answering (its lights and waves back).
        "gateway.png": (32, STATUS_BG, server(off, 0)),
        "gateway1.png": (32, STATUS_BG, server([GREEN_LIGHT, off[0], off[0]], 1)),
        "gateway2.png": (32, STATUS_BG, server([GREEN_LIGHT] * 3, 3)),
    }


def list_images():
    kinds = {
        "new": list_computer(SCREEN_ON) + badge_star(),
        "idle": list_computer(SCREEN_OFF),
        "connected": list_computer(GREEN) + badge_link(GREEN),
        "service_idle": list_computer(SCREEN_OFF) + badge_gear(STEEL),
        "service_running": list_computer(GREEN) + badge_gear(GREEN),
    }
    out = {}
    for name, shapes in kinds.items():
        out["conn_%s32.png" % name] = (32, MASK_BLACK, shapes)
        out["conn_%s16.png" % name] = (16, MASK_BLACK, shapes)
    return out


def icons():
    dialer = computer(SCREEN_ON, 0, 8, 1.1) + [
        (INK, segment(26, 6, 26, 18, 2.4)),
        (RED, circle(26, 5, 2.4)),
        (WAVE, arc(26, 5, 5, 2.0, -60, 60)),
        (WAVE, arc(26, 5, 5, 2.0, 120, 240)),
    ]
    certificate = [
        (INK, rect(3, 4, 29, 25)),
        (PAPER, rect(4, 5, 28, 24)),
        (STEEL, rect(7, 8, 25, 10)),
        (STEEL, rect(7, 12, 21, 13.5)),
        (STEEL, rect(7, 15.5, 17, 17)),
        (RED, polygon([(20, 21), (18, 30), (21.5, 28), (23, 31), (24.5, 21)])),
        (INK, circle(22, 20, 5.2)),
        (RED, circle(22, 20, 4.2)),
        (YELLOW, star(22, 20, 2.6, 1.2)),
    ]
    manager = computer(SCREEN_ON, 0, 2, 1.0) + computer(GREEN, 11, 12, 1.0)
    return {
        "dialer.png": (32, CLEAR, dialer),
        "certificate.png": (32, CLEAR, certificate),
        "manager.png": (32, CLEAR, manager),
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for table in (status_pictures(), list_images(), icons()):
        for name, (size, background, shapes) in table.items():
            write_png(os.path.join(here, name), render(size, background, shapes), background is CLEAR)


if __name__ == "__main__":
    main()
