"""Writes the toolkit tests' own pictures: PNGs 16, 24 and 32 pixels wide
(square, opaque, each a different grey), a PNG with alpha for the raw-data
resource, an empty file and a file that is no PNG."""
import os
import struct
import sys
import zlib


def png(width, height, pixel):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))
    head = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def main(out):
    os.makedirs(out, exist_ok=True)
    for width, grey in ((16, 60), (24, 120), (32, 180)):
        with open(os.path.join(out, "test_%d.png" % width), "wb") as f:
            f.write(png(width, width, lambda x, y, g=grey: (g, g, g, 255)))
    # 40 x 30, a blue disc on transparent corners.
    def disc(x, y):
        inside = (x - 20) ** 2 + (y - 15) ** 2 <= 14 ** 2
        return (30, 90, 200, 255) if inside else (0, 0, 0, 0)
    with open(os.path.join(out, "test_rcdata.png"), "wb") as f:
        f.write(png(40, 30, disc))
    with open(os.path.join(out, "empty.bin"), "wb") as f:
        pass
    with open(os.path.join(out, "not_png.bin"), "wb") as f:
        f.write(b"this is not a picture at all")


if __name__ == "__main__":
    main(sys.argv[1])
