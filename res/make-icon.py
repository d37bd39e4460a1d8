#!/usr/bin/env python3
"""Draws the program's icon (a small recorder: a dark body, a red record
light and a level meter) and writes it as a Windows icon with two 16 x 16
images, 16 colours and 256 colours. Run it again only to change the picture;
the build uses the committed icon."""
import struct
import sys

# The picture, one character per pixel: . transparent, the rest from PALETTE.
PICTURE = [
    "................",
    "..############..",
    ".#GGGGGGGGGGGG#.",
    ".#GWWWWWWWWWWG#.",
    ".#GWKKKKKKKKWG#.",
    ".#GWKgKgKgKKWG#.",
    ".#GWKgKgKgKgWG#.",
    ".#GWKgKgKgKgWG#.",
    ".#GWWWWWWWWWWG#.",
    ".#GGGGGGGGGGGG#.",
    ".#GGRRGGGGDDGG#.",
    ".#GRRRRGGDGGDG#.",
    ".#GGRRGGGGDDGG#.",
    ".#GGGGGGGGGGGG#.",
    "..############..",
    "................",
]
# The 16-colour VGA palette, so the 4-bit image shows the same picture.
VGA = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
PALETTE = {"#": 0, "G": 8, "W": 15, "K": 0, "g": 10, "R": 9, "D": 7, ".": 0}


def image(bits):
    colours = VGA + [(0, 0, 0)] * ((1 << bits) - len(VGA))
    header = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, bits, 0, 0, 0, 0, 0, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in colours)
    xor = b""
    for row in reversed(PICTURE):
        indices = [PALETTE[c] for c in row]
        if bits == 4:
            line = bytes((indices[i] << 4) | indices[i + 1] for i in range(0, 16, 2))
        else:
            line = bytes(indices)
        xor += line + b"\0" * (-len(line) % 4)
    mask = b""
    for row in reversed(PICTURE):
        value = 0
        for i, c in enumerate(row):
            if c == ".":
                value |= 1 << (15 - i)
        mask += struct.pack(">H", value) + b"\0\0"
    return header + palette + xor + mask


def main(path):
    images = [(16, image(4), 4), (0, image(8), 8)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for colour_count, data, bits in images:
        out += struct.pack("<BBBBHHII", 16, 16, colour_count, 0, 1, bits, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data, _ in images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "HalvexUserFirmwareUpdate.ico")
