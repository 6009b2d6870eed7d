#!/usr/bin/env python3
"""Draws the launcher's icon: a rounded indigo tile with a white "K" whose
upper arm ends in an arrow head (the launcher starts things). Writes one
RGBA PNG per size and launcher.ico holding them in order, into res/icon/.

    make_icon.py           write the files
    make_icon.py --check   exit 1 when the committed images differ from a fresh drawing

Standard library only. The check compares pixels, not bytes, so another zlib
that compresses differently does not fail it.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 128, 256)
OUT = Path(__file__).resolve().parent.parent / "res" / "icon"

TILE = (46, 58, 140)      # indigo
GLYPH = (255, 255, 255)
EDGE = (28, 36, 96)       # a darker rim keeps the tile visible on dark taskbars


def inside_rounded_square(x, y, inset, radius):
    lo, hi = inset, 1.0 - inset
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def inside_stroke(x, y, ax, ay, bx, by, half_width):
    """Within half_width of the segment a-b, with square-cut ends."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = ((x - ax) * dx + (y - ay) * dy) / length2
    if t < 0.0 or t > 1.0:
        return False
    px, py = ax + t * dx - x, ay + t * dy - y
    return px * px + py * py <= half_width * half_width


def inside_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def inside_glyph(x, y, size):
    # Strokes get thicker, relative to the tile, at small sizes so they stay
    # at least two pixels wide at 16.
    half = 0.075 if size > 24 else 0.085
    if 0.27 <= x <= 0.27 + 2 * half and 0.20 <= y <= 0.80:
        return True
    if inside_stroke(x, y, 0.40, 0.56, 0.70, 0.26, half):
        return True
    if inside_triangle(x, y, (0.57, 0.19), (0.80, 0.19), (0.80, 0.42)):
        return True
    return inside_stroke(x, y, 0.44, 0.47, 0.77, 0.80, half) and y <= 0.80


def pixel(px, py, size, samples):
    counts = {"glyph": 0, "tile": 0, "edge": 0}
    for sy in range(samples):
        for sx in range(samples):
            x = (px + (sx + 0.5) / samples) / size
            y = (py + (sy + 0.5) / samples) / size
            if not inside_rounded_square(x, y, 0.03, 0.18):
                continue
            if inside_glyph(x, y, size):
                counts["glyph"] += 1
            elif inside_rounded_square(x, y, 0.03 + max(1.0 / size, 0.02), 0.16):
                counts["tile"] += 1
            else:
                counts["edge"] += 1
    covered = sum(counts.values())
    if covered == 0:
        return (0, 0, 0, 0)
    colour = [0.0, 0.0, 0.0]
    for name, rgb in (("glyph", GLYPH), ("tile", TILE), ("edge", EDGE)):
        for i in range(3):
            colour[i] += rgb[i] * counts[name] / covered
    alpha = 255 * covered / (samples * samples)
    return tuple(int(round(c)) for c in colour) + (int(round(alpha)),)


def draw(size):
    samples = 4 if size <= 64 else 2
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type None
        for px in range(size):
            row.extend(pixel(px, py, size, samples))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        side = 0 if size == 256 else size  # 256 is written as 0
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return directory + data


def png_content(data):
    """(header, raw pixel rows) of a PNG, or None when it is no PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    at, header, compressed = 8, None, b""
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            compressed += body
        at += 12 + length
    try:
        return header, zlib.decompress(compressed)
    except zlib.error:
        return None


def ico_images(data):
    count = struct.unpack("<HHH", data[:6])[2]
    images = []
    for i in range(count):
        side, _, _, _, planes, bits, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        images.append(((side, planes, bits), data[offset:offset + length]))
    return images


def check():
    stale = []
    fresh = {size: png(size, draw(size)) for size in SIZES}
    for size, image in fresh.items():
        path = OUT / f"icon_{size}.png"
        if not path.is_file() or png_content(path.read_bytes()) != png_content(image):
            stale.append(path.name)
    path = OUT / "launcher.ico"
    wanted = [((0 if size == 256 else size, 1, 32), image) for size, image in fresh.items()]
    try:
        found = ico_images(path.read_bytes())
    except (OSError, struct.error):
        found = []
    if [entry for entry, _ in found] != [entry for entry, _ in wanted] or \
            [png_content(image) for _, image in found] != [png_content(image) for _, image in wanted]:
        stale.append(path.name)
    for name in stale:
        print(f"res/icon/{name} differs from a fresh drawing: run scripts/make_icon.py", file=sys.stderr)
    return 1 if stale else 0


def main():
    if sys.argv[1:] == ["--check"]:
        return check()
    images = [(size, png(size, draw(size))) for size in SIZES]
    OUT.mkdir(parents=True, exist_ok=True)
    for size, image in images:
        (OUT / f"icon_{size}.png").write_bytes(image)
    (OUT / "launcher.ico").write_bytes(ico(images))
    return 0


if __name__ == "__main__":
    sys.exit(main())
