#!/usr/bin/env python3
"""Writes the cursor and icon files from their text pictures.

fish-right.txt and fish-left.txt: 32 rows of 32 pixels, '.' transparent,
'X' black, 'o' white. icon.txt: 32 rows of 32 hexadecimal palette indices.
Each output holds one 32 x 32 image with 4 bits per pixel, the 16-colour
palette, and an AND mask; cursors carry their hot spot in the directory entry.
Run it from this folder after changing a picture; the outputs are committed.
"""
import struct

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
SIZE = 32


def read_grid(name):
    rows = [line.rstrip('\n') for line in open(name)]
    assert len(rows) == SIZE and all(len(r) == SIZE for r in rows), name
    return rows


def image_bytes(indices, masks):
    """indices, masks: SIZE rows of SIZE values, top row first."""
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, 2 * SIZE, 1, 4, 0,
                         SIZE * SIZE // 2 + SIZE * SIZE // 8, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    xor = b''
    mask = b''
    for y in reversed(range(SIZE)):  # stored bottom row first
        row = indices[y]
        xor += bytes((row[x] << 4) | row[x + 1] for x in range(0, SIZE, 2))
        bits = masks[y]
        mask += bytes(sum(bits[x + i] << (7 - i) for i in range(8)) for x in range(0, SIZE, 8))
    return header + palette + xor + mask


def write_file(name, kind, indices, masks, hotspot=None):
    image = image_bytes(indices, masks)
    if kind == 2:
        plane_or_x, bits_or_y = hotspot
    else:
        plane_or_x, bits_or_y = 1, 4
    directory = struct.pack('<HHH', 0, kind, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 16, 0, plane_or_x, bits_or_y, len(image), 6 + 16)
    with open(name, 'wb') as f:
        f.write(directory + entry + image)


def cursor(grid_name, out_name, hotspot):
    grid = read_grid(grid_name)
    indices = [[15 if c == 'o' else 0 for c in row] for row in grid]
    masks = [[1 if c == '.' else 0 for c in row] for row in grid]
    write_file(out_name, 2, indices, masks, hotspot)


def icon(grid_name, out_name):
    grid = read_grid(grid_name)
    indices = [[int(c, 16) for c in row] for row in grid]
    masks = [[0] * SIZE for _ in range(SIZE)]
    write_file(out_name, 1, indices, masks)


if __name__ == '__main__':
    cursor('fish-right.txt', 'fish-right.cur', (31, 18))
    cursor('fish-left.txt', 'fish-left.cur', (0, 18))
    icon('icon.txt', 'bubblefish.ico')
