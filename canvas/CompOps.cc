/*
 * Blends one colour onto one premultiplied RGBA8 pixel by a numbered operation. composePixel turns
 * the bytes into fractions and premultiplies the colour, blendChannel computes each colour channel
 * and blendAlpha the alpha, and level rounds the results back to bytes. The operation number is
 * the position of its name in the table, so the table and both switches must keep the same order.
 */
#include "canvas/CompOps.hh"

#include <algorithm>
#include <cmath>

namespace lumbo::canvas {

const char* const compOpNames[kCompOpCount] = {
    "clear",      "src",        "dst",        "src-over",  "dst-over", "src-in",      "dst-in",
    "src-out",    "dst-out",    "src-atop",   "dst-atop",  "xor",      "plus",        "minus",
    "multiply",   "screen",     "overlay",    "darken",    "lighten",  "color-dodge", "color-burn",
    "hard-light", "soft-light", "difference", "exclusion", "contrast", "invert",      "invert-rgb"};

int compOpByName(const std::string& name) {
  for (int i = 0; i < kCompOpCount; ++i)
    if (name == compOpNames[i])
      return i;
  return -1;
}

namespace {

// One colour channel of the separable blend modes: s, d premultiplied
// channel values, sa, da the alphas, all 0..1.
double blendChannel(int op, double s, double sa, double d, double da) {
  const double outside = s * (1 - da) + d * (1 - sa);  // parts only one of them covers
  switch (op) {
    case 0:
      return 0;
    case 1:
      return s;
    case 2:
      return d;
    case 3:
      return s + d * (1 - sa);
    case 4:
      return d + s * (1 - da);
    case 5:
      return s * da;
    case 6:
      return d * sa;
    case 7:
      return s * (1 - da);
    case 8:
      return d * (1 - sa);
    case 9:
      return s * da + d * (1 - sa);
    case 10:
      return d * sa + s * (1 - da);
    case 11:
      return s * (1 - da) + d * (1 - sa);
    case 12:
      return std::min(1.0, s + d);
    case 13:
      return std::max(0.0, d - s);
    case 14:
      return s * d + outside;
    case 15:
      return s + d - s * d;
    case 16:  // overlay: hard-light with the roles swapped
      return (2 * d <= da ? 2 * s * d : sa * da - 2 * (da - d) * (sa - s)) + outside;
    case 17:
      return std::min(s * da, d * sa) + outside;
    case 18:
      return std::max(s * da, d * sa) + outside;
    case 19:  // color-dodge
      // Also taken when s equals sa, and when sa is 0, so the division below never meets a zero
      // divisor.
      if (s * da + d * sa >= sa * da)
        return sa * da + outside;
      return d * sa / (1 - s / sa) + outside;
    case 20:  // color-burn
      // Dividing by s below needs s above 0. With both alphas 1, s 0.5 and d 0.8 give (1.3 - 1) /
      // 0.5 = 0.6.
      if (s * da + d * sa <= sa * da || s <= 0)
        return outside;
      return sa * (s * da + d * sa - sa * da) / s + outside;
    case 21:
      return (2 * s <= sa ? 2 * s * d : sa * da - 2 * (da - d) * (sa - s)) + outside;
    case 22: {  // soft-light
      // The destination channel without its alpha; an empty destination gives 0 instead of 0 / 0.
      const double m = da > 0 ? d / da : 0;
      if (2 * s <= sa)
        return d * (sa + (2 * s - sa) * (1 - m)) + outside;
      if (8 * d <= da)
        return d * (sa + (2 * s - sa) * (1 - m) * (3 - 8 * m)) + outside;
      return d * sa + (std::sqrt(m) * da - d) * (2 * s - sa) + outside;
    }
    case 23:
      return s + d - 2 * std::min(s * da, d * sa);
    case 24:
      return s * da + d * sa - 2 * s * d + outside;
    case 25:  // contrast: the destination pushed from its mid level by the source
      // A source at half its alpha gives a factor of 1 and changes nothing; with both alphas 1, s
      // 0.75 and d 0.6 give 0.1 * 1.5 + 0.5 = 0.65. The clamp keeps the channel within the alpha,
      // as premultiplied pixels need.
      return std::clamp((d - da / 2) * (2 * (s - sa / 2) + 1) + da / 2, 0.0, da);
    case 26:
      return (da - d) * sa + d * (1 - sa);
    case 27:
      return (da - d) * s + d * (1 - sa);
  }
  return d;
}

double blendAlpha(int op, double sa, double da) {
  switch (op) {
    case 0:
      return 0;
    case 1:
      return sa;
    case 2:
      return da;
    case 5:
    case 6:
      return sa * da;
    case 7:
      return sa * (1 - da);
    case 8:
      return da * (1 - sa);
    case 9:
      return da;
    case 10:
      return sa;
    case 11:
      return sa + da - 2 * sa * da;
    case 12:
      return std::min(1.0, sa + da);
    case 25:
      return da;
  }
  // The union of both coverages, for every operation not listed above: 0.5 and 0.5 give 0.75.
  return sa + da - sa * da;
}

uint8_t level(double v) {
  return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

}  // namespace

void composePixel(int op, uint8_t* p, const agg::rgba8& color, unsigned cover) {
  if (cover == 0)
    return;
  const double sa = color.a / 255.0;
  const double s[3] = {color.r / 255.0 * sa, color.g / 255.0 * sa, color.b / 255.0 * sa};
  const double da = p[3] / 255.0;
  const double k = cover / 255.0;
  for (int i = 0; i < 3; ++i) {
    const double d = p[i] / 255.0;
    // Opaque white by src-over onto an empty pixel at cover 128 gives 0 + (1 - 0) * 128 / 255,
    // stored as 128.
    p[i] = level(d + (blendChannel(op, s[i], sa, d, da) - d) * k);
  }
  p[3] = level(da + (blendAlpha(op, sa, da) - da) * k);
}

}  // namespace lumbo::canvas
