"""Euclidean distance map of a mask by scipy.ndimage, in the unit of the
distance matrices: trunc(sqrt(64 * d^2)), eighths of a pixel.

  distance_oracle.py MASK WIDTH HEIGHT OUT
      MASK: WIDTH*HEIGHT bytes, row by row, non-zero = seed.
      OUT: int32 values, row by row.
"""
import sys

import numpy as np
from scipy import ndimage


def main():
    _, mask_path, width, height, out = sys.argv
    mask = np.fromfile(mask_path, dtype=np.uint8).reshape(int(height), int(width))
    # distance_transform_edt measures to the nearest zero: the seeds.
    distance = ndimage.distance_transform_edt(mask == 0)
    squared = np.rint(distance * distance)
    np.floor(np.sqrt(64.0 * squared)).astype(np.int32).tofile(out)


main()
