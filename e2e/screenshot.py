"""The Xvfb screen as a PNG file, with the standard library only.

Xvfb started with -fbdir keeps its screen as an XWD image in DIR/Xvfb_screen0, always current; this
turns that image (32 bits per pixel, 24-bit depth, as Xvfb writes it) into a PNG.
"""

import struct
import zlib

_HEADER = struct.Struct(">25I")


def _png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def xwd_to_png(xwd_path, png_path):
    """Writes the PNG; answers whether the screen shows more than a few flat colours (text and
    controls painted, not just a background)."""
    with open(xwd_path, "rb") as f:
        raw = f.read()
    fields = _HEADER.unpack_from(raw)
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, ncolors = fields[14], fields[19]
    if bits_per_pixel != 32:
        raise ValueError(f"{xwd_path}: {bits_per_pixel} bits per pixel, expected 32")
    pixels = raw[header_size + 12 * ncolors :]
    # The offsets of red, green and blue inside one 4-byte pixel.
    red_first = red_mask == 0xFF0000
    if byte_order == 0:  # least significant byte first
        r, g, b = (2, 1, 0) if red_first else (0, 1, 2)
    else:
        r, g, b = (1, 2, 3) if red_first else (3, 2, 1)
    rows = bytearray()
    for y in range(height):
        line = pixels[y * bytes_per_line : y * bytes_per_line + 4 * width]
        rgb = bytearray(3 * width)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[r::4], line[g::4], line[b::4]
        rows += b"\x00" + rgb
    png = b"\x89PNG\r\n\x1a\n"
    png += _png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += _png_chunk(b"IDAT", zlib.compress(bytes(rows), 6))
    png += _png_chunk(b"IEND", b"")
    with open(png_path, "wb") as f:
        f.write(png)
    return len(set(rows[1 : 1 + 3 * width * height : 7])) > 24
