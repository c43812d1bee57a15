#!/usr/bin/env python3
"""Writes a Windows icon file from PNG pictures of the same icon.

Usage: make-ico.py OUT.ico SIZE:KIND:PICTURE.png ...
KIND is "4" (16 colours from the standard Windows palette, transparency in the AND mask),
"32" (true colour with alpha) or "png" (the picture stored as it is, for 256 by 256).
Pixels are read through ImageMagick's `convert`, so only stdlib Python is needed here.
"""
import struct
import subprocess
import sys

# The 16 colours every Windows display has had since VGA, in their usual index order.
PALETTE16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]


def read_rgba(path, size):
    raw = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    if len(raw) != size * size * 4:
        sys.exit(f"{path}: expected {size}x{size} pixels")
    return [tuple(raw[i:i + 4]) for i in range(0, len(raw), 4)]


def nearest(rgb):
    return min(range(16), key=lambda i: sum((a - b) ** 2 for a, b in zip(rgb, PALETTE16[i])))


def row_stride(width, bits):
    return (width * bits + 31) // 32 * 4


def and_mask(pixels, size):
    """1 marks a transparent pixel; rows bottom-up, each padded to 32 bits."""
    out = bytearray()
    for y in reversed(range(size)):
        row = bytearray(row_stride(size, 1))
        for x in range(size):
            if pixels[y * size + x][3] < 128:
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return bytes(out)


def dib(pixels, size, bits):
    palette = b""
    xor = bytearray()
    if bits == 4:
        palette = b"".join(struct.pack("<4B", b, g, r, 0) for r, g, b in PALETTE16)
        for y in reversed(range(size)):
            row = bytearray(row_stride(size, 4))
            for x in range(size):
                r, g, b, a = pixels[y * size + x]
                # Transparent pixels are black in the colour plane so that the screen shows through.
                index = nearest((r, g, b)) if a >= 128 else 0
                row[x // 2] |= index << (4 if x % 2 == 0 else 0)
            xor += row
    else:
        for y in reversed(range(size)):
            for x in range(size):
                r, g, b, a = pixels[y * size + x]
                xor += struct.pack("<4B", b, g, r, a)
    mask = and_mask(pixels, size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, len(xor) + len(mask), 0, 0,
                         16 if bits == 4 else 0, 0)
    return header + palette + bytes(xor) + mask


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    images = []
    for entry in sys.argv[2:]:
        size_text, kind, path = entry.split(":", 2)
        size = int(size_text)
        if kind == "png":
            data, bits, colours = open(path, "rb").read(), 32, 0
        else:
            bits = int(kind)
            data, colours = dib(read_rgba(path, size), size, bits), (16 if bits == 4 else 0)
        images.append((size, bits, colours, data))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, bits, colours, data in images:
        side = size if size < 256 else 0
        out += struct.pack("<BBBBHHII", side, side, colours, 0, 1, bits, len(data), offset)
        offset += len(data)
    for image in images:
        out += image[3]
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
