#!/usr/bin/env python3
"""Draws the application icon and writes it as a multi-image Windows icon.

The artwork is a thermometer on a deep-blue tile, drawn from distance
functions with supersampling, so every size is rendered rather than scaled.
Usage: make_icon.py OUTPUT.ico
       make_icon.py --hicolor FOLDER   writes FOLDER/<n>x<n>/apps/thermivex.png
                                       for the sizes of the desktop's icon theme
"""
import math
import os
import struct
import sys
import zlib

# The first entry is the size shown where no size is asked for.
SIZES = [32, 16, 20, 24, 30, 36, 40, 48, 60, 64, 72, 96, 256]
HICOLOR_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
SUPERSAMPLE = 4


def rounded_box(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def blend(dst, src, alpha):
    return tuple(d + (s - d) * alpha for d, s in zip(dst, src))


def shade(u, v):
    """Colour (r, g, b, a) of the point (u, v) in the unit square."""
    tile = rounded_box(u, v, 0.5, 0.5, 0.47, 0.47, 0.16)
    if tile > 0:
        return (0, 0, 0, 0)
    top = (40, 92, 168)
    bottom = (14, 30, 72)
    colour = blend(top, bottom, v)

    # Scale marks beside the stem.
    for i in range(5):
        y = 0.22 + i * 0.1
        if abs(v - y) < 0.012 and 0.6 < u < (0.72 if i % 2 else 0.67):
            colour = (200, 220, 245)

    glass = min(rounded_box(u, v, 0.44, 0.42, 0.085, 0.3, 0.085),
                circle(u, v, 0.44, 0.75, 0.14))
    if glass < 0:
        colour = (236, 242, 250)
    mercury = min(rounded_box(u, v, 0.44, 0.52, 0.04, 0.22, 0.04),
                  circle(u, v, 0.44, 0.75, 0.1))
    if mercury < 0:
        colour = (70, 190, 255)
    return (colour[0], colour[1], colour[2], 255)


def render(size):
    pixels = []
    n = SUPERSAMPLE
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = shade((x + (sx + 0.5) / n) / size,
                                       (y + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / (n * n)
            if acc[3] > 0:
                rgb = [c / acc[3] for c in acc[:3]]
            else:
                rgb = [0, 0, 0]
            row.append(tuple(int(round(c)) for c in rgb) + (int(round(a)),))
        pixels.append(row)
    return pixels


def bmp_entry(size, pixels):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(pixels):
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + mask


def png_entry(size, pixels):
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

    ihdr = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr)
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def write_hicolor(folder):
    for size in HICOLOR_SIZES:
        path = os.path.join(folder, '%dx%d' % (size, size), 'apps')
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, 'thermivex.png'), 'wb') as f:
            f.write(png_entry(size, render(size)))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--hicolor':
        write_hicolor(sys.argv[2])
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = []
    for size in SIZES:
        pixels = render(size)
        data = png_entry(size, pixels) if size >= 256 else bmp_entry(size, pixels)
        images.append((size, data))

    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
