#!/usr/bin/env python3
"""Draws the main program's artwork as SVG files: the window and box backgrounds, the four
button images, the program icon, the two cursors and the frames of the four animations of the
main window's picture. Everything is drawn here from shapes, so it scales to any screen; the
files and the resource list are written next to the widgets that use them.

    tools/artwork/make_artwork.py [OUTPUT FOLDER]   (default ui/widgets/artwork)

Run it again after changing a drawing and commit what it writes.
"""
import math
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "ui", "widgets", "artwork")

GREEN = "#3aa35b"
GREEN_DARK = "#23743c"
BLUE = "#2f7fc8"
BLUE_DARK = "#1d5a96"
ORANGE = "#e98b2a"
RED = "#d6453d"
GREY = "#8a949e"
FRAMES = 12


def svg(width, height, body):
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
        f'width="{width}" height="{height}" viewBox="0 0 {width} {height}">\n{body}\n</svg>\n'
    )


def footprint(x, y, scale, angle, fill, opacity=1.0):
    """A walking shoe print: sole and heel, centred on (x, y)."""
    return (
        f'<g transform="translate({x:.2f} {y:.2f}) rotate({angle:.1f}) scale({scale:.3f})" '
        f'fill="{fill}" fill-opacity="{opacity:.2f}">'
        '<path d="M0 -14 C7 -14 9 -6 8 0 C7 5 4 7 0 7 C-4 7 -7 5 -8 0 C-9 -6 -7 -14 0 -14 Z"/>'
        '<path d="M0 10 C5 10 6 13 6 16 C6 20 3 22 0 22 C-3 22 -6 20 -6 16 C-6 13 -5 10 0 10 Z"/>'
        "</g>"
    )


def pedometer(x, y, scale=1.0, screen="#cfe9d6", lit=0):
    """The pedometer seen from the front: a rounded body, a screen with `lit` bars, a button."""
    bars = "".join(
        f'<rect x="{-14 + i * 8}" y="{-6 - (4 + i * 3)}" width="5" height="{4 + i * 3}" rx="1" '
        f'fill="{GREEN_DARK if i < lit else "#9fbfa9"}"/>'
        for i in range(4)
    )
    return (
        f'<g transform="translate({x} {y}) scale({scale})">'
        '<rect x="-26" y="-34" width="52" height="68" rx="16" fill="#ffffff" stroke="#5b6b78" '
        'stroke-width="3"/>'
        f'<rect x="-18" y="-24" width="36" height="26" rx="4" fill="{screen}" stroke="#5b6b78" '
        'stroke-width="1.5"/>'
        f"{bars}"
        f'<circle cx="0" cy="18" r="7" fill="{BLUE}" stroke="#5b6b78" stroke-width="1.5"/>'
        "</g>"
    )


def computer(x, y, glow=0.0):
    return (
        f'<g transform="translate({x} {y})">'
        '<rect x="-34" y="-30" width="68" height="46" rx="4" fill="#ffffff" stroke="#5b6b78" '
        'stroke-width="3"/>'
        f'<rect x="-27" y="-23" width="54" height="32" rx="2" fill="{BLUE}" '
        f'fill-opacity="{0.25 + 0.5 * glow:.2f}"/>'
        '<path d="M-10 16 L-14 28 L14 28 L10 16 Z" fill="#c7ced4" stroke="#5b6b78" '
        'stroke-width="2"/>'
        '<rect x="-22" y="28" width="44" height="5" rx="2" fill="#5b6b78"/>'
        "</g>"
    )


def plug(x, y):
    """A USB cable end pointing left, its cable trailing to the right."""
    return (
        f'<g transform="translate({x:.1f} {y})">'
        '<path d="M26 0 C60 0 70 18 110 18" fill="none" stroke="#5b6b78" stroke-width="4" '
        'stroke-linecap="round"/>'
        '<rect x="-2" y="-9" width="30" height="18" rx="3" fill="#5b6b78"/>'
        '<rect x="-14" y="-6" width="14" height="12" rx="1" fill="#b9c2ca" stroke="#5b6b78" '
        'stroke-width="1.5"/>'
        "</g>"
    )


def panel(width, height):
    return (
        f'<rect x="1" y="1" width="{width - 2}" height="{height - 2}" rx="12" fill="#ffffff" '
        f'fill-opacity="0.92" stroke="#b7d3e8" stroke-width="2"/>'
    )


# ---------------------------------------------------------------------------------------------
# Animations of the picture (270 x 102): 159 waiting, 160 reading, 171 done, 204 failed.

def anim_waiting(k):
    t = k / FRAMES
    offset = 14 * math.sin(2 * math.pi * t)
    dots = "".join(
        f'<circle cx="{180 + i * 14}" cy="86" r="4" fill="{BLUE}" '
        f'fill-opacity="{0.25 + 0.75 * (1 if (k // 3) % 4 == i else 0):.2f}"/>'
        for i in range(4)
    )
    return svg(270, 102, panel(270, 102) + pedometer(70, 51, 1.0) + plug(128 + offset, 51) + dots)


def anim_reading(k):
    t = k / FRAMES
    packets = ""
    for i in range(3):
        p = (t + i / 3) % 1.0
        x = 104 + p * 74
        packets += f'<rect x="{x:.1f}" y="45" width="10" height="10" rx="2" fill="{GREEN}"/>'
    lit = k % 5
    track = '<path d="M100 50 L188 50" stroke="#c7ced4" stroke-width="3" stroke-dasharray="4 4"/>'
    return svg(
        270,
        102,
        panel(270, 102) + pedometer(60, 51, 1.0, lit=lit) + track + packets
        + computer(220, 46, glow=abs(math.sin(math.pi * t))),
    )


def anim_done(k):
    t = k / FRAMES
    ring = 30 + 8 * math.sin(math.pi * t)
    length = 70
    drawn = min(1.0, (k + 1) / 6)
    sparkle = "".join(
        f'<circle cx="{135 + 46 * math.cos(a + t * 2):.1f}" cy="{51 + 46 * math.sin(a + t * 2) * 0.9:.1f}" '
        f'r="3" fill="{GREEN}" fill-opacity="{0.3 + 0.7 * abs(math.sin(math.pi * (t + a))):.2f}"/>'
        for a in (0.0, 1.6, 3.2, 4.8)
    )
    steps = footprint(40, 70, 0.9, -12, GREEN, 0.35) + footprint(228, 34, 0.9, 12, GREEN, 0.35)
    return svg(
        270,
        102,
        panel(270, 102) + steps
        + f'<circle cx="135" cy="51" r="{ring:.1f}" fill="{GREEN}" fill-opacity="0.15"/>'
        + f'<circle cx="135" cy="51" r="28" fill="{GREEN}"/>'
        + f'<path d="M121 52 L131 62 L151 40" fill="none" stroke="#ffffff" stroke-width="7" '
        f'stroke-linecap="round" stroke-linejoin="round" stroke-dasharray="{length * drawn:.1f} {length}"/>'
        + sparkle,
    )


def anim_failed(k):
    shake = [0, -4, 4, -3, 3, 0, 0, 0, 0, 0, 0, 0][k]
    pulse = 0.15 + 0.15 * math.sin(2 * math.pi * k / FRAMES)
    return svg(
        270,
        102,
        panel(270, 102) + pedometer(62, 51, 0.9, screen="#f4d3d0")
        + f'<g transform="translate({shake} 0)">'
        f'<circle cx="170" cy="51" r="34" fill="{RED}" fill-opacity="{pulse:.2f}"/>'
        f'<circle cx="170" cy="51" r="26" fill="{RED}"/>'
        '<path d="M160 41 L180 61 M180 41 L160 61" stroke="#ffffff" stroke-width="7" '
        'stroke-linecap="round"/></g>'
        + '<path d="M96 51 L130 51" stroke="#c7ced4" stroke-width="3" stroke-dasharray="4 4"/>',
    )


# ---------------------------------------------------------------------------------------------
# Backgrounds, buttons, icon, cursors.

def main_background():
    w, h = 592, 369
    prints = "".join(
        footprint(330 + i * 46, 150 - i * 16 + (10 if i % 2 else 0), 1.1, 60, "#ffffff", 0.55)
        for i in range(6)
    )
    return svg(
        w,
        h,
        '<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#d8ecfa"/><stop offset="0.55" stop-color="#eef7fd"/>'
        '<stop offset="1" stop-color="#e4f3e6"/></linearGradient>'
        '<linearGradient id="hill" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#bfe3c6"/><stop offset="1" stop-color="#9fd3aa"/>'
        "</linearGradient></defs>"
        f'<rect width="{w}" height="{h}" fill="url(#sky)"/>'
        '<path d="M0 176 C120 150 240 190 360 168 C450 152 520 160 592 150 L592 369 L0 369 Z" '
        'fill="url(#hill)" fill-opacity="0.55"/>'
        '<circle cx="520" cy="52" r="30" fill="#ffd873" fill-opacity="0.8"/>'
        + prints
        + '<rect x="14" y="29" width="282" height="114" rx="14" fill="#ffffff" fill-opacity="0.6" '
        'stroke="#b7d3e8" stroke-width="1.5"/>'
        '<rect x="0" y="188" width="592" height="150" fill="#ffffff" fill-opacity="0.35"/>',
    )


def button_tile(color, dark, symbol):
    return svg(
        121,
        116,
        '<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">'
        f'<stop offset="0" stop-color="{color}"/><stop offset="1" stop-color="{dark}"/>'
        "</linearGradient></defs>"
        '<rect x="6" y="8" width="109" height="104" rx="20" fill="#000000" fill-opacity="0.12"/>'
        '<rect x="4" y="4" width="109" height="104" rx="20" fill="url(#g)"/>'
        '<rect x="8" y="8" width="101" height="44" rx="16" fill="#ffffff" fill-opacity="0.18"/>'
        + symbol,
    )


HOME_SYMBOL = (
    '<path d="M58.5 26 L88 52 L80 52 L80 82 L66 82 L66 64 L51 64 L51 82 L37 82 L37 52 L29 52 Z" '
    'fill="#ffffff" stroke="#ffffff" stroke-width="3" stroke-linejoin="round"/>'
)
UPLOAD_SYMBOL = (
    '<path d="M36 70 C24 70 22 52 35 50 C35 36 52 32 58 42 C64 30 86 34 84 50 C96 51 96 70 84 70 Z" '
    'fill="#ffffff"/>'
    f'<path d="M58.5 80 L58.5 52 M47 62 L58.5 50 L70 62" fill="none" stroke="{BLUE_DARK}" '
    'stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>'
)
HELP_SYMBOL = (
    '<circle cx="58.5" cy="56" r="30" fill="none" stroke="#ffffff" stroke-width="6"/>'
    '<path d="M48 48 C48 38 69 36 69 48 C69 56 58.5 56 58.5 64" fill="none" stroke="#ffffff" '
    'stroke-width="6" stroke-linecap="round"/>'
    '<circle cx="58.5" cy="74" r="4" fill="#ffffff"/>'
)


def gear_symbol():
    teeth = ""
    for i in range(8):
        a = i * 45
        teeth += (
            f'<rect x="53.5" y="24" width="10" height="14" rx="2" fill="#ffffff" '
            f'transform="rotate({a} 58.5 56)"/>'
        )
    return (
        teeth
        + '<circle cx="58.5" cy="56" r="22" fill="#ffffff"/>'
        + f'<circle cx="58.5" cy="56" r="9" fill="{ORANGE}"/>'
    )


def app_icon():
    return svg(
        64,
        64,
        f'<circle cx="32" cy="32" r="30" fill="{GREEN}"/>'
        '<circle cx="32" cy="32" r="30" fill="none" stroke="#ffffff" stroke-opacity="0.5" '
        'stroke-width="2"/>'
        + footprint(24, 30, 1.05, -14, "#ffffff")
        + footprint(41, 24, 1.05, 14, "#ffffff", 0.85),
    )


def cursor_arrow():
    return svg(
        32,
        32,
        '<path d="M2 2 L2 24 L8 18.5 L12.5 28 L16.5 26.2 L12 17 L20 17 Z" fill="#ffffff" '
        'stroke="#000000" stroke-width="1.5" stroke-linejoin="round"/>',
    )


def cursor_hand():
    # Hot spot at the fingertip (11, 2).
    return svg(
        32,
        32,
        '<path d="M9 12 L9 4 C9 1.5 13 1.5 13 4 L13 13 L13 10 C13 8 16.5 8 16.5 10 L16.5 13 '
        'L16.5 11 C16.5 9 20 9 20 11 L20 14 L20 12.5 C20 10.5 23.5 10.5 23.5 12.5 L23.5 21 '
        'C23.5 26 20.5 29 16 29 L13.5 29 C10.5 29 9 27.5 7.5 25 L3.5 18 C2.5 16 5 14.5 6.5 16 '
        'L9 19 Z" fill="#ffffff" stroke="#000000" stroke-width="1.5" stroke-linejoin="round"/>',
    )


def box_background(width, height, color, symbol):
    return svg(
        width,
        height,
        '<defs><linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#eef4f8"/>'
        "</linearGradient></defs>"
        f'<rect width="{width}" height="{height}" fill="url(#bg)"/>'
        f'<rect width="{width}" height="6" fill="{color}"/>'
        f'<circle cx="52" cy="{height * 0.42:.1f}" r="32" fill="{color}" fill-opacity="0.15"/>'
        f'<g transform="translate(52 {height * 0.42:.1f})">{symbol}</g>'
        + footprint(width - 30, height - 24, 0.8, 20, color, 0.18)
        + footprint(width - 54, height - 14, 0.8, 20, color, 0.12),
    )


def settings_form_background(width, height, color):
    """A settings form: a light page with a coloured band on top and a trail of steps. The line
    under the title is the form's own, as its title's height differs from form to form."""
    return svg(
        width,
        height,
        '<defs><linearGradient id="fg" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#f7fbff"/><stop offset="1" stop-color="#e3eef8"/>'
        "</linearGradient></defs>"
        f'<rect width="{width}" height="{height}" fill="url(#fg)"/>'
        f'<rect width="{width}" height="5" fill="{color}"/>'
        + footprint(width - 34, height - 26, 0.9, 20, color, 0.16)
        + footprint(width - 60, height - 14, 0.9, 20, color, 0.10)
        + footprint(width - 86, height - 30, 0.9, 20, color, 0.07),
    )


def info_symbol(color):
    return (
        f'<circle r="22" fill="{color}"/>'
        '<circle cx="0" cy="-10" r="3.5" fill="#ffffff"/>'
        '<rect x="-3" y="-3" width="6" height="17" rx="2" fill="#ffffff"/>'
    )


def welcome_symbol(color):
    return (
        f'<circle r="22" fill="{color}"/>'
        '<circle cx="0" cy="-7" r="7" fill="#ffffff"/>'
        '<path d="M-12 14 C-12 2 12 2 12 14 Z" fill="#ffffff"/>'
    )


def warning_symbol(color):
    return (
        f'<path d="M0 -24 L24 18 L-24 18 Z" fill="{color}" stroke="{color}" stroke-width="4" '
        'stroke-linejoin="round"/>'
        '<rect x="-3" y="-10" width="6" height="16" rx="2" fill="#ffffff"/>'
        '<circle cx="0" cy="11" r="3.5" fill="#ffffff"/>'
    )


def form_background(width, height, color, symbol):
    """The account forms' background: a light page, a coloured band under the caption, a white
    panel behind the controls and a trail of footprints in the lower corner."""
    prints = "".join(
        footprint(width - 40 - i * 26, height - 18 - i * 12, 0.7, 30, color, 0.16)
        for i in range(4)
    )
    return svg(
        width,
        height,
        '<defs><linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#f4f9fd"/><stop offset="1" stop-color="#e6f1ea"/>'
        "</linearGradient></defs>"
        f'<rect width="{width}" height="{height}" fill="url(#bg)"/>'
        f'<rect width="{width}" height="6" fill="{color}"/>'
        f'<rect x="16" y="22" width="{width - 32}" height="{height - 44}" rx="12" fill="#ffffff" '
        f'fill-opacity="0.75" stroke="{color}" stroke-opacity="0.35" stroke-width="1.5"/>'
        f'<g transform="translate({width - 50} 52) scale(0.6)" opacity="0.35">{symbol}</g>'
        + prints,
    )


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {
        "bitmap-130.svg": main_background(),
        "png-137.svg": button_tile("#5cbf7a", GREEN_DARK, HOME_SYMBOL),
        "png-152.svg": button_tile("#f3a84f", "#c96d12", gear_symbol()),
        "png-145.svg": button_tile("#5aa6e6", BLUE_DARK, UPLOAD_SYMBOL),
        "png-135.svg": button_tile("#9a8be0", "#5d4db3", HELP_SYMBOL),
        "icon-128.svg": app_icon(),
        "cursor-200.svg": cursor_arrow(),
        "cursor-201.svg": cursor_hand(),
        # Medium box backgrounds (client area 387 x 205): kind 0 information, 1 welcome, 2 warning.
        "bitmap-196.svg": box_background(387, 205, BLUE, info_symbol(BLUE)),
        "bitmap-194.svg": box_background(387, 205, GREEN, welcome_symbol(GREEN)),
        "bitmap-195.svg": box_background(387, 205, ORANGE, warning_symbol(ORANGE)),
        # Small box background (client area 281 x 166).
        "bitmap-192.svg": box_background(281, 166, BLUE, info_symbol(BLUE)),
        # Forms (client areas): 139 registration and login, 164 the account choice and the network
        # form (one background, drawn to each form's size), 181 the rebind warning, 175 the
        # settings hub, 174 the pedometer and time forms.
        "bitmap-139.svg": form_background(450, 280, BLUE, welcome_symbol(BLUE)),
        "bitmap-164.svg": form_background(450, 280, GREEN, welcome_symbol(GREEN)),
        "bitmap-181.svg": form_background(398, 205, ORANGE, warning_symbol(ORANGE)),
        "bitmap-175.svg": settings_form_background(450, 302, BLUE),
        "bitmap-174.svg": settings_form_background(470, 380, GREEN),
    }
    for gif, draw in ((159, anim_waiting), (160, anim_reading), (171, anim_done), (204, anim_failed)):
        for k in range(FRAMES):
            files[f"gif-{gif}-{k:02d}.svg"] = draw(k)
    for name, text in files.items():
        with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(OUT, "artwork.qrc"), "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/artwork">\n')
        for name in sorted(files):
            f.write(f"    <file>{name}</file>\n")
        f.write("</qresource>\n</RCC>\n")
    print(f"{len(files)} drawings written to {OUT}")


if __name__ == "__main__":
    main()
