#!/usr/bin/env python3
"""Prints the names `dibhost convert` gives the PNG images of icons among
FILEs (the images of depth 32 in `dibhost info --json`): the PNG files a
host of the filter alone has no picture of, since the filter passes over
those images.

  png_image_names.py DIBHOST FILE...
"""
import json
import os
import subprocess
import sys


def main(dibhost, files):
    run = subprocess.run([dibhost, "info", "--json", *files], capture_output=True, text=True)
    for entry in json.loads(run.stdout):
        images = entry.get("images", [])
        stem = os.path.splitext(os.path.basename(entry["file"]))[0]
        for image in images:
            if image.get("depth") == 32:
                print(f"{stem}-{image['image']}" if len(images) > 1 else stem)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
