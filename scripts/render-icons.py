#!/usr/bin/python3
"""Renders the icon masters and the application's branding from their SVG
drawings, and writes the table of drawn regions into PrototypeIconClips.js.

Run it after changing a drawing under resources/ui-icons/ and commit the SVG,
the PNG and the table together. Needs rsvg-convert (librsvg2-bin), icotool
(icoutils) and python3-pil.

  scripts/render-icons.py            render everything
  scripts/render-icons.py --check    only compare the table with the PNGs
"""

import os
import re
import subprocess
import sys
import tempfile

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICONS = os.path.join(ROOT, "resources", "ui-icons")
BRANDING = os.path.join(ROOT, "resources", "branding")
CLIPS = os.path.join(ROOT, "ui", "qml", "PrototypeIconClips.js")

MASTER_SIZE = 1254
# Faint pixels at the edge of a drawing do not count as drawn.
ALPHA_THRESHOLD = 8
ICO_SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)
# The badge of the logo without the master's margin, for the branding files.
LOGO_BOX = "97 97 1060 1060"


def render(svg, png, width, height=None):
    height = height or width
    subprocess.run(["rsvg-convert", "--width", str(width), "--height", str(height),
                    "--format", "png", "--output", png, svg], check=True)


def number(value):
    """Shortest decimal form with at most two decimals: 40.63, 10, 256."""
    text = "%.2f" % value
    return text.rstrip("0").rstrip(".") if "." in text else text


def region(png):
    image = Image.open(png)
    if image.size != (MASTER_SIZE, MASTER_SIZE) or image.mode != "RGBA":
        raise SystemExit("%s: not a %dx%d RGBA image" % (png, MASTER_SIZE, MASTER_SIZE))
    alpha = image.getchannel("A").point(lambda a: 255 if a >= ALPHA_THRESHOLD else 0)
    box = alpha.getbbox()
    if box is None:
        raise SystemExit("%s: nothing is drawn" % png)
    x0, y0, x1, y1 = box
    scale = 256.0 / MASTER_SIZE
    return [number(v * scale) for v in (x0, y0, x1 - x0, y1 - y0)]


def regions_table(ids):
    rows = ['    "%s": [%s]' % (asset, ", ".join(region(os.path.join(ICONS, asset + ".png"))))
            for asset in ids]
    return "var regions = {\n" + ",\n".join(rows) + "\n};\n"


def branding():
    os.makedirs(BRANDING, exist_ok=True)
    with open(os.path.join(ICONS, "001-app-logo.svg")) as f:
        logo = re.sub(r'viewBox="[^"]*"', 'viewBox="%s"' % LOGO_BOX, f.read(), count=1)
    with tempfile.TemporaryDirectory() as tmp:
        svg = os.path.join(tmp, "logo.svg")
        with open(svg, "w") as f:
            f.write(logo)
        render(svg, os.path.join(BRANDING, "AppIcon1024.png"), 1024)
        pngs = []
        for size in ICO_SIZES:
            png = os.path.join(tmp, "logo-%d.png" % size)
            render(svg, png, size)
            pngs.append(png)
        # Small sizes stored as bitmaps, 256 as PNG, as the format expects.
        args = ["icotool", "--create", "--output", os.path.join(BRANDING, "TarkelOrlenvue.ico")]
        for size, png in zip(ICO_SIZES, pngs):
            args += (["--raw=" + png] if size >= 256 else [png])
        subprocess.run(args, check=True)


def main():
    check_only = "--check" in sys.argv[1:]
    ids = sorted(name[:-4] for name in os.listdir(ICONS) if name.endswith(".svg"))
    if not check_only:
        for asset in ids:
            render(os.path.join(ICONS, asset + ".svg"), os.path.join(ICONS, asset + ".png"), MASTER_SIZE)
        branding()
    table = regions_table(ids)
    with open(CLIPS) as f:
        clips = f.read()
    updated = re.sub(r"var regions = \{.*?\n\};\n", lambda _: table, clips, count=1, flags=re.S)
    if check_only:
        if updated != clips:
            raise SystemExit("PrototypeIconClips.js: the regions differ from the masters")
        print("%d regions match" % len(ids))
        return
    with open(CLIPS, "w") as f:
        f.write(updated)
    print("rendered %d masters" % len(ids))


if __name__ == "__main__":
    main()
