#!/usr/bin/env python3
"""The X screen as the GUI checks that click what the window shows read it.

  screen_grab.py grab OUT.ppm
      Grabs the root window with xwd (x11-apps) and writes it as a binary
      PPM (P6, no comments).

In a check's own Python: read_ppm(path) gives (width, height, rgb bytes) of
a PPM read by the format's grammar: the magic, then width, height and the
largest value, each after white space and any '#' comments, then one white
space before the pixels (so a writer that puts a comment after "P6" reads
as well as ours).
"""
import struct
import subprocess
import sys


def read_ppm(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos) + 1
            continue
        end = pos
        while end < len(data) and not data[end:end + 1].isspace() and data[end:end + 1] != b'#':
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b'P6' or int(fields[3]) != 255:
        raise ValueError('%s: not an 8-bit binary PPM' % path)
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError('%s: the pixels are cut' % path)
    return width, height, pixels


def xwd_to_rgb(raw):
    """(width, height, rgb bytes) of an xwd dump of a true-colour screen."""
    head = struct.unpack('>25I', raw[:100])
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask,
     _bits_per_rgb, _entries, ncolors) = head[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError('an xwd dump of another kind (version %d, format %d, %d bits)' %
                         (version, pixmap_format, bits_per_pixel))
    start = header_size + ncolors * 12
    step = bits_per_pixel // 8
    order = 'little' if byte_order == 0 else 'big'

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    masks = [(m, shift(m)) for m in (red_mask, green_mask, blue_mask)]
    out = bytearray(width * height * 3)
    if all(m >> s == 0xff and s % 8 == 0 for m, s in masks):
        # Each channel a byte of its own (a 24-bit screen): taken by slices.
        places = [s // 8 if order == 'little' else step - 1 - s // 8 for _, s in masks]
        for y in range(height):
            row = raw[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
            for c, place in enumerate(places):
                out[y * width * 3 + c:(y + 1) * width * 3:3] = row[place::step]
        return width, height, bytes(out)
    for y in range(height):
        row = raw[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        for x in range(width):
            v = int.from_bytes(row[x * step:x * step + step], order)
            o = (y * width + x) * 3
            for c, (m, s) in enumerate(masks):
                out[o + c] = ((v & m) >> s) & 0xff
    return width, height, bytes(out)


def grab(path):
    raw = subprocess.run(['xwd', '-root', '-silent'], check=True, stdout=subprocess.PIPE).stdout
    width, height, pixels = xwd_to_rgb(raw)
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (width, height))
        f.write(pixels)


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == 'grab':
        grab(sys.argv[2])
    else:
        sys.exit(__doc__)
