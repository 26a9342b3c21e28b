#!/usr/bin/env python3
"""Writes the program's SVG icons into resources/icons.

Every icon is one plain path (no CSS, no masks, no strokes) so that IconButton can recolour it by
replacing its single fill colour. Holes are made by winding the inner outline the other way.
Button icons use a 24-pixel document with the view box 0 -960 960 960 and the fill #1f1f1f; the two
MIDI selector icons use the view box 0 0 228 192 in black, which the track tile recolours.
"""
import math
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons")
FILL = "#1f1f1f"


def n(v):
    v = round(v, 1)
    return str(int(v)) if v == int(v) else str(v)


def circle(cx, cy, r, clockwise=True):
    s = 1 if clockwise else 0
    return (f"M{n(cx - r)} {n(cy)}A{n(r)} {n(r)} 0 1 {s} {n(cx + r)} {n(cy)}"
            f"A{n(r)} {n(r)} 0 1 {s} {n(cx - r)} {n(cy)}Z")


def polygon(points):
    return "M" + "L".join(f"{n(x)} {n(y)}" for x, y in points) + "Z"


def rounded_rect(x, y, w, h, r):
    return (f"M{n(x + r)} {n(y)}H{n(x + w - r)}A{n(r)} {n(r)} 0 0 1 {n(x + w)} {n(y + r)}"
            f"V{n(y + h - r)}A{n(r)} {n(r)} 0 0 1 {n(x + w - r)} {n(y + h)}H{n(x + r)}"
            f"A{n(r)} {n(r)} 0 0 1 {n(x)} {n(y + h - r)}V{n(y + r)}A{n(r)} {n(r)} 0 0 1 {n(x + r)} {n(y)}Z")


def rect_ccw(x, y, w, h):
    # Wound against the outer shapes, so it cuts a hole under the non-zero rule.
    return f"M{n(x)} {n(y)}V{n(y + h)}H{n(x + w)}V{n(y)}Z"


def arc_band(cx, cy, r_out, r_in, a0, a1):
    """A ring segment between two radii, from angle a0 to a1 in degrees (screen coordinates)."""
    def p(r, a):
        return cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a))
    x0, y0 = p(r_out, a0)
    x1, y1 = p(r_out, a1)
    x2, y2 = p(r_in, a1)
    x3, y3 = p(r_in, a0)
    return (f"M{n(x0)} {n(y0)}A{n(r_out)} {n(r_out)} 0 0 1 {n(x1)} {n(y1)}L{n(x2)} {n(y2)}"
            f"A{n(r_in)} {n(r_in)} 0 0 0 {n(x3)} {n(y3)}Z")


def thick_line(x0, y0, x1, y1, width):
    dx, dy = x1 - x0, y1 - y0
    length = math.hypot(dx, dy)
    ox, oy = -dy / length * width / 2, dx / length * width / 2
    return polygon([(x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)])


def button_icon(d):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 -960 960 960">'
            f'<path fill="{FILL}" d="{d}"/></svg>\n')


SPEAKER_BODY = polygon([(120, -600), (280, -600), (470, -780), (470, -180), (280, -360), (120, -360)])

icons = {}
icons["speaker"] = SPEAKER_BODY + arc_band(500, -480, 170, 110, -48, 48) + arc_band(500, -480, 320, 260, -50, 50)
icons["speaker_muted"] = (SPEAKER_BODY + arc_band(500, -480, 170, 110, -48, 48)
                          + thick_line(150, -830, 820, -130, 70))
icons["stop"] = rounded_rect(240, -720, 480, 480, 40)
icons["undo"] = (polygon([(130, -620), (360, -800), (360, -440)])
                 + "M340 -660H560A200 200 0 0 1 560 -260H300V-340H560A120 120 0 0 0 560 -580H340Z")
icons["trash"] = ("M200 -760H760V-680H200Z" + "M380 -840H580V-760H380Z"
                  + "M260 -640H700L660 -140H300Z" + rect_ccw(390, -560, 60, 320) + rect_ccw(510, -560, 60, 320))


def gear():
    cx, cy, teeth = 480, -480, 8
    r_tip, r_root = 380, 290
    points = []
    for i in range(teeth):
        base = 360.0 * i / teeth
        for a, r in ((base - 13, r_root), (base - 8, r_tip), (base + 8, r_tip), (base + 13, r_root)):
            points.append((cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a))))
    return polygon(points) + circle(cx, cy, 120, clockwise=False)


icons["gear"] = gear()
icons["pads"] = "".join(rounded_rect(x, y, 300, 300, 56) for y in (-820, -440) for x in (140, 520))
icons["fullscreen_enter"] = ("M160 -800H400V-720H240V-560H160Z" + "M560 -800H800V-560H720V-720H560Z"
                             + "M720 -400H800V-160H560V-240H720Z" + "M160 -400H240V-240H400V-160H160Z")
icons["fullscreen_exit"] = ("M320 -800H400V-560H160V-640H320Z" + "M560 -800H640V-640H800V-560H560Z"
                            + "M560 -400H800V-320H640V-160H560Z" + "M160 -400H400V-160H320V-320H160Z")
icons["grid_layout"] = ("M120 -800H840V-160H120Z"
                        + "".join(rect_ccw(x, y, 190, 250) for y in (-740, -470) for x in (180, 385, 590)))
icons["play_circle"] = (circle(480, -480, 380) + circle(480, -480, 310, clockwise=False)
                        + "M390 -640L650 -480L390 -320Z")
icons["swap_vertical"] = (polygon([(360, -820), (540, -640), (400, -640), (400, -200), (320, -200), (320, -640), (180, -640)])
                          + polygon([(560, -760), (640, -760), (640, -320), (780, -320), (600, -140), (420, -320), (560, -320)]))
icons["swap_horizontal"] = (polygon([(140, -600), (320, -780), (320, -640), (760, -640), (760, -560), (320, -560), (320, -420)])
                            + polygon([(200, -400), (640, -400), (640, -540), (820, -360), (640, -180), (640, -320), (200, -320)]))


def midi_socket(cx, cy):
    d = circle(cx, cy, 80) + circle(cx, cy, 66, clockwise=False)
    for a in (180, 225, 270, 315, 0):
        d += circle(cx + 42 * math.cos(math.radians(a)), cy + 42 * math.sin(math.radians(a)), 9)
    d += rounded_rect(cx - 12, cy + 50, 24, 18, 4)  # the key notch at the bottom
    return d


def midi_icon(d):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="228" height="192" viewBox="0 0 228 192">'
            f'<path fill="#000000" d="{d}"/></svg>\n')


midi = {
    "midi_in": midi_socket(144, 96) + polygon([(4, 80), (34, 80), (34, 56), (76, 96), (34, 136), (34, 112), (4, 112)]),
    "midi_out": midi_socket(84, 96) + polygon([(152, 80), (182, 80), (182, 56), (224, 96), (182, 136), (182, 112), (152, 112)]),
}

os.makedirs(OUT, exist_ok=True)
for name, d in icons.items():
    with open(os.path.join(OUT, name + ".svg"), "w") as f:
        f.write(button_icon(d))
for name, d in midi.items():
    with open(os.path.join(OUT, name + ".svg"), "w") as f:
        f.write(midi_icon(d))
print("wrote", len(icons) + len(midi), "icons to", os.path.normpath(OUT))
