#!/usr/bin/env python3
"""Writes the pictures of the wizard frame's left band (144 x 159 pixels),
one per kind of wizard, as PNG files beside this script. The PNG files are
kept in the tree; run this again after changing a drawing here.

Only the standard library: each picture is a list of shapes drawn with
3 x 3 samples per pixel for smooth edges.
"""
import math
import os

import picture_tools
from picture_tools import circle, polygon, segment

WIDTH, HEIGHT = 144, 159
SAMPLES = 3

SKY_TOP = (232, 240, 250)
SKY_BOTTOM = (196, 214, 238)
GROUND = (168, 190, 160)
STEEL = (84, 96, 112)
WAVE = (40, 110, 200)
ACCENT = (214, 64, 52)
BOX = (60, 66, 76)
LED = (80, 210, 100)
PANEL = (46, 84, 150)
WHITE = (250, 250, 250)


# ---- Shapes: each answers whether a point (x, y) lies inside it ----



def ellipse_ring(cx, cy, a, b, width):
    def inside(x, y):
        d = math.sqrt(((x - cx) / a) ** 2 + ((y - cy) / b) ** 2)
        return abs(d - 1.0) * min(a, b) <= width / 2
    return inside


def arc(cx, cy, r, width, start_deg, end_deg):
    """A ring's part between two angles (degrees, counter-clockwise from
    the right, y pointing down as on screen)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return False
        angle = math.degrees(math.atan2(cy - y, x - cx)) % 360
        lo, hi = start_deg % 360, end_deg % 360
        return lo <= angle <= hi if lo <= hi else angle >= lo or angle <= hi
    return inside


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside






# ---- Drawing ----

def render(shapes):
    rows = []
    for py in range(HEIGHT):
        t = py / (HEIGHT - 1)
        sky = tuple(round(a + (b - a) * t) for a, b in zip(SKY_TOP, SKY_BOTTOM))
        row = bytearray()
        for px in range(WIDTH):
            colour = list(sky)
            for inside, fill in shapes:
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if inside(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES):
                            hits += 1
                if hits:
                    k = hits / (SAMPLES * SAMPLES)
                    colour = [round(c * (1 - k) + f * k) for c, f in zip(colour, fill)]
            row += bytes(colour)
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    picture_tools.write_png(path, WIDTH, HEIGHT, rows, False)


def modem_box(x0, y0):
    """A small modem with three lights."""
    shapes = [(rounded_rect(x0, y0, x0 + 44, y0 + 20, 4), BOX)]
    for i in range(3):
        shapes.append((circle(x0 + 10 + 9 * i, y0 + 10, 2.4), LED))
    return shapes


def waves(cx, cy, radii, left, right):
    shapes = []
    for r in radii:
        if right:
            shapes.append((arc(cx, cy, r, 3, -40, 40), WAVE))
        if left:
            shapes.append((arc(cx, cy, r, 3, 140, 220), WAVE))
    return shapes


def ground():
    return [(polygon([(0, 140), (144, 132), (144, 159), (0, 159)]), GROUND)]


def radio():
    top = (72, 30)
    shapes = ground()
    # The mast: two legs, cross bracing, the antenna's tip.
    shapes += [(segment(top[0], top[1], 56, 140, 3), STEEL), (segment(top[0], top[1], 88, 140, 3), STEEL)]
    for i, y in enumerate((55, 80, 105, 130)):
        half = (y - top[1]) * 16 / 110
        shapes.append((segment(top[0] - half, y, top[0] + half, y, 2), STEEL))
        nxt = y + 25 if y < 130 else 140
        nh = (nxt - top[1]) * 16 / 110
        if i % 2 == 0:
            shapes.append((segment(top[0] - half, y, top[0] + nh, nxt, 1.6), STEEL))
        else:
            shapes.append((segment(top[0] + half, y, top[0] - nh, nxt, 1.6), STEEL))
    shapes += waves(top[0], top[1], (14, 24, 34), True, True)
    shapes.append((circle(top[0], top[1], 4.5), ACCENT))
    shapes += modem_box(8, 118)
    shapes.append((segment(52, 128, 60, 136, 2), BOX))
    return shapes


def satellite():
    cx, cy = 96, 34
    shapes = ground()
    # Solar wings on either side of the body, and the body.
    shapes += [(rounded_rect(cx - 40, cy - 7, cx - 13, cy + 7, 1.5), PANEL),
               (rounded_rect(cx + 13, cy - 7, cx + 40, cy + 7, 1.5), PANEL),
               (segment(cx - 13, cy, cx + 13, cy, 2), STEEL),
               (rounded_rect(cx - 9, cy - 11, cx + 9, cy + 11, 3), STEEL),
               (circle(cx, cy, 3), ACCENT)]
    for x in (cx - 31, cx - 22, cx + 22, cx + 31):
        shapes.append((segment(x, cy - 7, x, cy + 7, 1), WHITE))
    # Its signal down to the dish on the ground.
    for r in (16, 26, 36):
        shapes.append((arc(cx, cy, r, 3, 200, 250), WAVE))
    dish = (40, 104)
    shapes += [(arc(dish[0], dish[1], 20, 5, 200, 340), STEEL),
               (segment(dish[0], dish[1] + 18, dish[0], 136, 3), STEEL),
               (segment(dish[0] - 10, 138, dish[0] + 10, 138, 3), STEEL),
               (segment(dish[0], dish[1] + 18, dish[0] + 10, dish[1] - 4, 2), STEEL),
               (circle(dish[0] + 11, dish[1] - 6, 3), ACCENT)]
    shapes += modem_box(88, 118)
    shapes.append((segment(dish[0] + 4, 134, 88, 128, 2), BOX))
    return shapes


def dialup():
    shapes = ground()
    # The desk telephone: its body, the handset on top, the keys.
    shapes += [(polygon([(34, 78), (110, 78), (120, 116), (24, 116)]), STEEL),
               (rounded_rect(22, 110, 122, 122, 4), STEEL),
               (segment(36, 60, 108, 60, 12), BOX),
               (rounded_rect(26, 54, 46, 74, 5), BOX),
               (rounded_rect(98, 54, 118, 74, 5), BOX)]
    for row in range(3):
        for col in range(3):
            shapes.append((rounded_rect(55 + 12 * col, 84 + 9 * row, 63 + 12 * col, 90 + 9 * row, 1.5), WHITE))
    # The line from the telephone to the modem.
    shapes += [(segment(122, 116, 132, 126, 2), BOX), (segment(132, 126, 104, 140, 2), BOX)]
    shapes += modem_box(58, 132)
    shapes += waves(72, 34, (10, 18), True, True)
    return shapes


def gateway():
    cx, cy, r = 72, 52, 32
    shapes = ground()
    # The network: a globe of meridians and parallels.
    shapes += [(circle(cx, cy, r), (214, 230, 248)),
               (ellipse_ring(cx, cy, r, r, 3), WAVE),
               (ellipse_ring(cx, cy, r * 0.45, r, 2), WAVE),
               (segment(cx, cy - r, cx, cy + r, 2), WAVE),
               (segment(cx - r, cy, cx + r, cy, 2), WAVE)]
    for dy in (-17, 17):
        half = math.sqrt(r * r - dy * dy)
        shapes.append((segment(cx - half, cy + dy, cx + half, cy + dy, 2), WAVE))
    # The gateway between the network and this computer.
    shapes += [(segment(cx, cy + r, cx, 112, 3), STEEL),
               (rounded_rect(36, 110, 108, 134, 4), BOX),
               (circle(cx, cy + r + 8, 4.5), ACCENT)]
    for i in range(4):
        shapes.append((circle(48 + 10 * i, 122, 2.4), LED))
    shapes.append((rounded_rect(86, 119, 100, 125, 1.5), WHITE))
    return shapes


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, shapes in (("wizard_radio", radio()), ("wizard_satellite", satellite()),
                         ("wizard_dialup", dialup()), ("wizard_gateway", gateway())):
        write_png(os.path.join(here, name + ".png"), render(shapes))


if __name__ == "__main__":
    main()
