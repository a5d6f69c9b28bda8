#!/usr/bin/env python3
"""The screenshots driver, run as scripts/screenshots runs it, at 96 and at 192 dots per inch.

- every shot of its table (--list) is written as a PNG whose header is sound, of a plausible size
  and with more in it than a flat colour could compress to;
- at 192 dots per inch every picture is twice as large as at 96 (the density took effect);
- the sample mailbox was scanned and loaded (items were recovered), and its texts in Chinese,
  Japanese and Korean render without empty boxes;
- the main window's shots are either in the table or named as left out.

Usage: screenshots_test.py SCREENSHOTS
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pstscan_common import fail, failures, private_environment  # noqa: E402

private_environment()

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# A shot of at least this many pixels each way at 96 dots per inch; a flat picture of the same size
# compresses to far fewer bytes than a drawn one.
MIN_SIDE = (300, 20)
MIN_BYTES = 1000
CORE_SHOTS = ["ribbon-home", "ribbon-style-menu", "ribbon-application-menu", "statusbar-loading",
              "messagebox-information", "messagebox-question-yes-no", "messagebox-warning",
              "messagebox-error", "about"]

def png_size(path):
    """(width, height) from the PNG's IHDR chunk, or None when the file is no PNG."""
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != PNG_SIGNATURE or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def run(driver, out, dpi):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_FONT_DPI=str(dpi))
    result = subprocess.run([driver, "--out", out], env=env, capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        fail(f"the driver at {dpi} dpi ended with {result.returncode}: {result.stderr.strip()}")
    with open(os.path.join(out, "shots.json"), encoding="utf-8") as f:
        return json.load(f)


def check_run(names, out, dpi, summary):
    sizes = {}
    for name in names:
        path = os.path.join(out, name + ".png")
        if not os.path.isfile(path):
            fail(f"{dpi} dpi: {name}.png was not written")
            continue
        size = png_size(path)
        scale = dpi / 96
        if size is None:
            fail(f"{dpi} dpi: {name}.png is not a PNG")
        elif size[0] < MIN_SIDE[0] * scale or size[1] < MIN_SIDE[1] * scale or max(size) > 8000:
            fail(f"{dpi} dpi: {name}.png has an implausible size {size}")
        elif os.path.getsize(path) < MIN_BYTES:
            fail(f"{dpi} dpi: {name}.png holds {os.path.getsize(path)} bytes: nothing drawn")
        else:
            sizes[name] = size
    listed = {shot["name"] for shot in summary["shots"]}
    if listed != set(names):
        fail(f"{dpi} dpi: shots.json lists {sorted(listed ^ set(names))} differently from the table")
    if summary["recovered_items"] <= 0:
        fail(f"{dpi} dpi: the load recovered nothing")
    cjk = summary["cjk"]
    if not cjk["ok"] or cjk["empty_boxes"] or not (cjk["chinese"] and cjk["japanese"] and cjk["korean"]):
        fail(f"{dpi} dpi: Chinese, Japanese and Korean texts: {cjk}")
    return sizes


def main():
    driver = sys.argv[1]
    names = subprocess.run([driver, "--list"], env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                           capture_output=True, text=True, check=True).stdout.split()
    for name in CORE_SHOTS:
        if name not in names:
            fail(f"the table has no shot {name}")
    sizes = {}
    summaries = {}
    with tempfile.TemporaryDirectory() as root:
        for dpi in (96, 192):
            out = os.path.join(root, f"dpi{dpi}")
            summaries[dpi] = run(driver, out, dpi)
            sizes[dpi] = check_run(names, out, dpi, summaries[dpi])
    for name in names:
        small, large = sizes[96].get(name), sizes[192].get(name)
        if small and large and any(abs(l - 2 * s) > 2 for s, l in zip(small, large)):
            fail(f"{name}: {large} at 192 dpi is not twice {small} at 96 dpi")
    if not any("main-window" in name for name in names):
        fail("the main window's shots are not taken")
    print(f"{len(names)} shots checked at 96 and 192 dpi")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
