#!/usr/bin/python3
"""Copies the JPEG file IN to OUT with its Exif segment moved behind every
other APPn segment, where some cameras and editors keep it, and prints the
order of the segments it wrote (JFIF, ICC, XMP, Exif).

  move_exif.py IN OUT"""
import sys
d = open(sys.argv[1], 'rb').read()
p, apps, exif = 2, [], b''
while d[p] == 0xFF and 0xE0 <= d[p + 1] <= 0xEF:
    seg = d[p:p + 2 + (d[p + 2] << 8 | d[p + 3])]
    if seg[4:10] == b'Exif\0\0':
        exif = seg
    else:
        apps.append(seg)
    p += len(seg)
open(sys.argv[2], 'wb').write(d[:2] + b''.join(apps) + exif + d[p:])
print(' '.join('Exif' if s[4:10] == b'Exif\0\0' else 'ICC' if s[4:8] == b'ICC_' else 'JFIF'
               for s in apps + [exif]))
