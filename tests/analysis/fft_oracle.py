"""Half spectrum of a real 2-D signal by numpy.fft.rfft2, laid out as the
image spectrum keeps it: per column frequency x, the frequencies
0 .. height // 2 along the other axis, real and imaginary parts interleaved.

  fft_oracle.py SAMPLES WIDTH HEIGHT OUT
      SAMPLES: float64, column by column (x outer, y inner).
      OUT: float64, WIDTH * (HEIGHT // 2 + 1) complex values.
"""
import sys

import numpy as np


def main():
    _, samples, width, height, out = sys.argv
    a = np.fromfile(samples, dtype=np.float64).reshape(int(width), int(height))
    np.fft.rfft2(a).astype(np.complex128).tofile(out)


main()
