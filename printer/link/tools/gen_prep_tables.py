#!/usr/bin/env python3
"""Generates the built-in tone tables and density maps of the print image preparation.

Only a few values of each table are fixed (the samples below); the full tables are built from
them by one rule, so that regenerating gives the same bytes:

Tone tables: each channel curve passes through its samples at the indices 0, 64, 128, 192, 255
and is filled in between by monotone piecewise-cubic Hermite interpolation (Fritsch-Carlson
slopes, the "pchip" rule): the curve never overshoots its samples, so a falling set of samples
gives a falling curve. Values are rounded half up. The tables are stored in the block order that
the override files use (blue, green, red).

Density maps: node n of an axis stands for the input 32 n (n < 8) or 255 (n = 8). Each output
channel is the trilinear blend of the eight cube corners (black, the primaries, the secondaries,
white) plus a grey correction g(w), where w is the input value of the smallest of the node's three
indices: g is zero at black and white and takes at 64, 128 and 192 the difference between the
sampled grey node and the trilinear blend there, filled in by the same monotone cubic rule. The
correction is thus exactly what makes the grey nodes hold, fades towards the faces of the cube
with the node's smallest component, and keeps the grey axis close to itself. Values are rounded
half up and clipped to 0..255.

Usage: gen_prep_tables.py > ../src/prep/krv_builtin_tables.cpp
"""

import math

X = [0, 64, 128, 192, 255]

# name: (red, green, blue) samples at X
TONE = [
    ("A", (221, 160, 120, 90, 0), (245, 171, 126, 97, 0), (255, 174, 122, 78, 0)),
    ("B", (221, 160, 120, 91, 0), (245, 170, 126, 98, 0), (255, 172, 120, 76, 0)),
    ("C", (191, 152, 111, 79, 0), (255, 170, 122, 87, 0), (214, 168, 124, 83, 0)),
    ("D", (191, 152, 110, 79, 0), (255, 170, 122, 89, 0), (214, 168, 124, 84, 0)),
    ("E", (218, 148, 108, 79, 0), (221, 152, 111, 83, 0), (215, 145, 105, 69, 0)),
    ("F", (218, 148, 116, 89, 0), (221, 154, 120, 94, 0), (215, 150, 114, 84, 0)),
    ("G", (214, 146, 109, 84, 0), (218, 151, 115, 92, 0), (238, 160, 116, 82, 0)),
    ("H", (226, 157, 117, 86, 0), (226, 157, 117, 86, 0), (226, 155, 111, 77, 0)),
    ("I", (224, 166, 122, 90, 0), (208, 165, 124, 93, 0), (215, 163, 119, 85, 0)),
    ("J", (191, 152, 111, 79, 0), (255, 170, 122, 87, 0), (214, 168, 124, 83, 0)),
    ("K", (235, 178, 134, 99, 25), (216, 177, 136, 103, 25), (229, 178, 134, 99, 25)),
    ("L", (254, 179, 134, 99, 25), (232, 179, 136, 103, 25), (248, 178, 134, 99, 25)),
    ("M", (235, 176, 127, 95, 20), (217, 176, 129, 98, 20), (229, 176, 127, 93, 20)),
    ("N", (254, 176, 127, 95, 20), (233, 176, 129, 98, 20), (247, 176, 127, 93, 20)),
    ("O", (246, 176, 127, 94, 26), (237, 176, 131, 98, 26), (235, 174, 129, 94, 26)),
    ("P", (247, 169, 120, 91, 26), (237, 169, 123, 94, 26), (239, 168, 122, 91, 26)),
]

# Sampled nodes per map: red, green, blue, yellow, magenta, cyan, grey 64, grey 128, grey 192.
DMAP = [
    ((254, 55, 47), (121, 253, 64), (0, 90, 229), (236, 252, 57), (163, 80, 255), (110, 254, 228),
     (69, 67, 67), (124, 122, 123), (180, 179, 177)),
    ((231, 9, 27), (67, 255, 49), (32, 27, 255), (228, 245, 103), (242, 14, 255), (72, 255, 204),
     (65, 62, 65), (122, 121, 123), (180, 177, 180)),
    ((231, 6, 27), (59, 255, 48), (28, 25, 255), (226, 243, 102), (242, 12, 255), (64, 255, 203),
     (60, 58, 64), (122, 120, 123), (180, 178, 180)),
    ((247, 66, 57), (122, 254, 94), (32, 70, 251), (222, 253, 95), (156, 77, 254), (127, 247, 176),
     (67, 65, 62), (116, 116, 113), (164, 165, 161)),
    ((227, 0, 25), (56, 255, 46), (27, 26, 255), (222, 242, 101), (240, 11, 255), (58, 255, 199),
     (63, 58, 61), (127, 120, 117), (183, 174, 176)),
    ((231, 9, 27), (59, 255, 48), (29, 27, 255), (228, 245, 102), (243, 14, 255), (65, 255, 204),
     (60, 60, 64), (123, 123, 124), (180, 180, 180)),
    ((226, 20, 0), (55, 255, 25), (0, 51, 255), (244, 255, 104), (252, 10, 255), (61, 255, 193),
     (64, 66, 66), (133, 133, 133), (191, 192, 190)),
]


def pchip(xs, ys):
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    delta = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    d = [0.0] * n
    for i in range(1, n - 1):
        if delta[i - 1] * delta[i] <= 0:
            d[i] = 0.0
        else:
            w1 = 2 * h[i] + h[i - 1]
            w2 = h[i] + 2 * h[i - 1]
            d[i] = (w1 + w2) / (w1 / delta[i - 1] + w2 / delta[i])

    def end(h0, h1, del0, del1):
        e = ((2 * h0 + h1) * del0 - h0 * del1) / (h0 + h1)
        if e * del0 <= 0:
            return 0.0
        if del0 * del1 <= 0 and abs(e) > abs(3 * del0):
            return 3 * del0
        return e

    d[0] = end(h[0], h[1], delta[0], delta[1])
    d[-1] = end(h[-1], h[-2], delta[-1], delta[-2])

    def f(x):
        for i in range(n - 1):
            if x <= xs[i + 1]:
                break
        t = (x - xs[i]) / h[i]
        h00 = 2 * t**3 - 3 * t**2 + 1
        h10 = t**3 - 2 * t**2 + t
        h01 = -2 * t**3 + 3 * t**2
        h11 = t**3 - t**2
        return h00 * ys[i] + h10 * h[i] * d[i] + h01 * ys[i + 1] + h11 * h[i] * d[i + 1]

    return f


def byte(v):
    return max(0, min(255, int(math.floor(v + 0.5))))


def tone_table(red, green, blue):
    out = []
    for samples in (blue, green, red):  # stored block order
        f = pchip(X, samples)
        out += [byte(f(i)) for i in range(256)]
    return out


NODE = [32 * n for n in range(8)] + [255]


def density_map(s):
    red, green, blue, yellow, magenta, cyan, g64, g128, g192 = s
    corner = {(0, 0, 0): (0, 0, 0), (1, 0, 0): red, (0, 1, 0): green, (0, 0, 1): blue,
              (1, 1, 0): yellow, (1, 0, 1): magenta, (0, 1, 1): cyan, (1, 1, 1): (255, 255, 255)}

    def tri(u, v, w, ch):
        total = 0.0
        for (a, b, c), val in corner.items():
            total += (u if a else 1 - u) * (v if b else 1 - v) * (w if c else 1 - w) * val[ch]
        return total

    corr = []
    for ch in range(3):
        ys = [0.0]
        for x, g in zip((64, 128, 192), (g64, g128, g192)):
            ys.append(g[ch] - tri(x / 255, x / 255, x / 255, ch))
        ys.append(0.0)
        corr.append(pchip(X, ys))
    out = []
    for i in range(9):
        for j in range(9):
            for k in range(9):
                u, v, w = NODE[i] / 255, NODE[j] / 255, NODE[k] / 255
                m = NODE[min(i, j, k)]
                for ch in range(3):
                    out.append(byte(tri(u, v, w, ch) + corr[ch](m)))
    return out


def emit(name, rows, per_line=24):
    lines = []
    for r in rows:
        body = []
        for i in range(0, len(r), per_line):
            body.append("        " + ", ".join(str(v) for v in r[i:i + per_line]) + ",")
        lines.append("    {\n" + "\n".join(body) + "\n    },")
    return name + " = {\n" + "\n".join(lines) + "\n};\n"


def main():
    print("// Generated by printer/link/tools/gen_prep_tables.py; do not edit by hand.")
    print("// clang-format off")
    print('#include "prep/krv_prep_tables.h"\n')
    print("namespace qel::krv::prep {\n")
    tones = [tone_table(r, g, b) for _, r, g, b in TONE]
    print("// Tone tables A..P, blocks blue, green, red.")
    print(emit("const uint8_t kBuiltinTone[kToneTableCount][768]", tones))
    maps = [density_map(s) for s in DMAP]
    print("// Density maps 1..7, node (i, j, k) at 3 * ((i * 9 + j) * 9 + k), output R, G, B.")
    print(emit("const uint8_t kBuiltinDmap[kDmapCount][2187]", maps, 27))
    print("}  // namespace qel::krv::prep")


if __name__ == "__main__":
    main()
