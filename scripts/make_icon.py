#!/usr/bin/env python3
"""Draws the receiver's icon (a phone scanning a bar code) and writes it as an ICO
of six 32-bit images: 256 x 256 as PNG, then 128, 64, 48, 32 and 16 as bitmaps
(the .exe's icon), and the same 256 x 256 PNG beside it as OUT.png (the window's).

Usage: make_icon.py OUT.ico
"""
import math
import struct
import sys
import zlib

SIZES = [256, 128, 64, 48, 32, 16]


def rounded_rect(x0, y0, x1, y1, r):
    """Signed distance (negative inside) to a rounded rectangle, in unit coordinates."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def sd(x, y):
        dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
        return outside + min(max(dx, dy), 0.0) - r

    return sd


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


# Bar code: widths of bars and gaps, alternating, starting with a bar.
BARS = [2, 1, 1, 2, 3, 1, 1, 1, 2, 2, 1, 3, 1, 1, 2, 1, 1, 2, 3, 1, 2]


def barcode(x0, x1, y0, y1):
    total = sum(BARS)
    spans, x = [], x0
    for i, w in enumerate(BARS):
        step = (x1 - x0) * w / total
        if i % 2 == 0:
            spans.append((x, x + step))
        x += step

    def sd(x, y):
        best = 1.0
        for a, b in spans:
            best = min(best, max(a - x, x - b, y0 - y, y - y1))
        return best

    return sd


LAYERS = [  # (shape, RGB), painted in order
    (rounded_rect(0.03, 0.03, 0.97, 0.97, 0.20), (46, 160, 67)),
    (rounded_rect(0.27, 0.09, 0.73, 0.91, 0.08), (27, 27, 27)),
    (rounded_rect(0.32, 0.17, 0.68, 0.75, 0.025), (245, 245, 245)),
    (barcode(0.37, 0.63, 0.27, 0.65), (27, 27, 27)),
    (rounded_rect(0.33, 0.445, 0.67, 0.475, 0.012), (255, 87, 34)),
    (circle(0.5, 0.83, 0.035), (120, 120, 120)),
]


def render(n):
    """RGBA rows, top to bottom, with one-pixel anti-aliased edges."""
    px = 1.0 / n
    rows = []
    for j in range(n):
        row = bytearray()
        y = (j + 0.5) * px
        for i in range(n):
            x = (i + 0.5) * px
            r = g = b = a = 0.0
            for shape, (cr, cg, cb) in LAYERS:
                cov = min(max(0.5 - shape(x, y) / px, 0.0), 1.0)
                if cov <= 0:
                    continue
                # "over" compositing with straight alpha
                na = cov + a * (1 - cov)
                r = (cr * cov + r * a * (1 - cov)) / na
                g = (cg * cov + g * a * (1 - cov)) / na
                b = (cb * cov + b * a * (1 - cov)) / na
                a = na
            row += bytes((round(r), round(g), round(b), round(a * 255)))
        rows.append(bytes(row))
    return rows


def png(rows, n):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bitmap(rows, n):
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes(sum(([p[2], p[1], p[0], p[3]] for p in zip(*[iter(r)] * 4)), [])) for r in reversed(rows))
    mask_stride = ((n + 31) // 32) * 4
    mask = bytearray()
    for r in reversed(rows):
        line = bytearray(mask_stride)
        for i in range(n):
            if r[4 * i + 3] == 0:
                line[i // 8] |= 0x80 >> (i % 8)
        mask += line
    return header + colour + bytes(mask)


def main(out):
    images = []
    for n in SIZES:
        rows = render(n)
        images.append((n, png(rows, n) if n == 256 else bitmap(rows, n)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, blob in images:
        data += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, blob in images)
    with open(out, "wb") as f:
        f.write(data)
    with open(out[:-len(".ico")] + ".png", "wb") as f:
        f.write(images[0][1])


if __name__ == "__main__":
    main(sys.argv[1])
