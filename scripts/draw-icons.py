#!/usr/bin/env python3
"""Draws the brand mark and writes the front end's images and the client's icons.

The mark is a pixel-drawn monogram: an open square frame around two rows of blocky letters.
Standard library only; run from anywhere:  python3 scripts/draw-icons.py
"""
import os
import struct
import zlib

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PUBLIC = os.path.join(TOP, "frontend", "public")
ICONS = os.path.join(TOP, "native", "icons")

GLYPHS = {  # 3 x 5 blocks
    "T": ["111", "010", "010", "010", "010"],
    "A": ["010", "101", "111", "101", "101"],
    "R": ["110", "101", "110", "101", "101"],
    "V": ["101", "101", "101", "101", "010"],
    "E": ["111", "100", "110", "100", "111"],
    "L": ["100", "100", "100", "100", "111"],
}
ROWS = ["TAR", "VEL"]
SIZE = 64


def mark_mask():
    """64 x 64 coverage (0 or 1) of the mark."""
    mask = [[0] * SIZE for _ in range(SIZE)]

    def fill(x0, y0, x1, y1):
        for y in range(y0, y1):
            for x in range(x0, x1):
                mask[y][x] = 1

    # The frame, left open at its lower right corner.
    fill(4, 4, 60, 8)     # top
    fill(4, 4, 8, 60)     # left
    fill(4, 56, 42, 60)   # bottom, stopping short
    fill(56, 4, 60, 42)   # right, stopping short
    scale, gap = 3, 3
    width = len(ROWS[0]) * 3 * scale + (len(ROWS[0]) - 1) * gap
    height = len(ROWS) * 5 * scale + (len(ROWS) - 1) * gap
    ox, oy = (SIZE - width) // 2, (SIZE - height) // 2
    for r, word in enumerate(ROWS):
        for c, letter in enumerate(word):
            gx = ox + c * (3 * scale + gap)
            gy = oy + r * (5 * scale + gap)
            for j, line in enumerate(GLYPHS[letter]):
                for i, bit in enumerate(line):
                    if bit == "1":
                        fill(gx + i * scale, gy + j * scale, gx + (i + 1) * scale, gy + (j + 1) * scale)
    return mask


def rgba(mask, colour):
    """Rows of RGBA bytes: the colour where the mask covers, transparent elsewhere."""
    r, g, b = colour
    return [b"".join(bytes((r, g, b, 255)) if v else b"\0\0\0\0" for v in row) for row in mask]


def resample(rows, size):
    """Nearest-neighbour when growing, box average (of alpha; the colour is uniform) when shrinking."""
    src = len(rows)
    out = []
    for y in range(size):
        line = bytearray()
        for x in range(size):
            if size >= src:
                sy, sx = y * src // size, x * src // size
                line += rows[sy][sx * 4:sx * 4 + 4]
            else:
                k = src // size
                px = [rows[y * k + j][(x * k + i) * 4:(x * k + i) * 4 + 4] for j in range(k) for i in range(k)]
                alpha = sum(p[3] for p in px) // len(px)
                opaque = [p for p in px if p[3]]
                colour = opaque[0][:3] if opaque else b"\0\0\0"
                line += colour + bytes((alpha,))
        out.append(bytes(line))
    return out


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose entries are PNG images (size, bytes)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + entries + data


def icns(images):
    """An Apple icon file with PNG entries (type, bytes)."""
    body = b"".join(kind + struct.pack(">I", 8 + len(blob)) + blob for kind, blob in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


FAVICON_SVG = (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">'
    '<rect width="32" height="32" rx="8" fill="#111"/>'
    '<rect x="8" y="10" width="16" height="2.5" fill="#fff"/>'
    '<rect x="8" y="15" width="12" height="2.5" fill="#fff"/>'
    '<rect x="8" y="20" width="14" height="2.5" fill="#fff"/>'
    "</svg>\n"
)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def main():
    mask = mark_mask()
    dark = rgba(mask, (0, 0, 0))
    white = rgba(mask, (255, 255, 255))
    logo = png(dark)
    write(os.path.join(PUBLIC, "logo.png"), logo)
    write(os.path.join(PUBLIC, "favicon.png"), logo)
    write(os.path.join(PUBLIC, "logo-white.png"), png(white))
    write(os.path.join(PUBLIC, "favicon.svg"), FAVICON_SVG)

    small = resample(dark, 32)
    p32, p128, p256 = png(small), png(resample(dark, 128)), png(resample(dark, 256))
    write(os.path.join(ICONS, "32x32.rgba"), b"".join(small))
    write(os.path.join(ICONS, "32x32.png"), p32)
    write(os.path.join(ICONS, "128x128.png"), p128)
    write(os.path.join(ICONS, "128x128@2x.png"), p256)
    write(os.path.join(ICONS, "icon.ico"), ico([(32, p32), (256, p256)]))
    write(os.path.join(ICONS, "icon.icns"), icns([(b"ic07", p128), (b"ic08", p256)]))


if __name__ == "__main__":
    main()
