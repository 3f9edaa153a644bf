#!/usr/bin/env python3
"""Writes the program's icon: 32 x 32 pixels, 16 colours, one BMP image in an ICO file.

The picture is a disk drive of the Commodore's colours with a fennel frond over it.
Usage: makeicon.py OUTPUT.ico
"""
import struct
import sys

# The 16 colours of the standard VGA palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

# One character per pixel, top row first: '.' transparent, else a palette index in hex.
PICTURE = [
    "................................",
    "..........2.....................",
    ".........2A2.......2............",
    "..........2.2.....2A2...........",
    "...........2.2...2.2............",
    ".......2....2.2.2.2.............",
    "......2A2....2.22.2.............",
    ".......2.2....222..2............",
    "..........2...22...2A2..........",
    "...........2..2.....2...........",
    "............222.................",
    ".............2..................",
    ".............2..................",
    "..00000000000000000000000000000.",
    "..0FFFFFFFFFFFFFFFFFFFFFFFFFFF0.",
    "..0F777777777777777777777777780.",
    "..0F777777777777777777777777780.",
    "..0F770000000000000000000007780.",
    "..0F770888888888888888888807780.",
    "..0F770000000000000000000007780.",
    "..0F777777777777777777777777780.",
    "..0F777777777777777777777777780.",
    "..0F777777777777777777777777780.",
    "..0F7777777777777777777A7779780.",
    "..0F777777777777777777777777780.",
    "..0F777777777777777777777777780.",
    "..0F888888888888888888888888880.",
    "..00000000000000000000000000000.",
    "...0000.................0000....",
    "................................",
    "................................",
    "................................",
]


def icon():
    width = height = 32
    assert len(PICTURE) == height and all(len(row) == width for row in PICTURE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(PICTURE):  # bitmaps run bottom-up
        for x in range(0, width, 2):
            pair = [0 if c == "." else int(c, 16) for c in row[x:x + 2]]
            xor.append(pair[0] << 4 | pair[1])
        bits = 0
        for c in row:
            bits = bits << 1 | (c == ".")
        mask += struct.pack(">I", bits)  # 32 pixels: exactly one 4-byte row
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    # The height counts both the colour bitmap and the transparency mask.
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width, height, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: makeicon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon())


if __name__ == "__main__":
    main()
