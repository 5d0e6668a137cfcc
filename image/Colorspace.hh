// Colour-space conversion of images in place, palette expansion, reduction
// of floating-point samples and two clean-ups of 8-bit gray images.
#pragma once

#include <cstdint>
#include <string>

#include "image/Image.hh"
#include "image/PointOps.hh"

namespace lumbo {

// Converts the image to `spp` samples of `bps` bits, chaining the single
// steps below; `threshold` decides black or white when 1-bit gray is made
// (callers pass 127). An image without pixels is only relabelled. A target
// or source layout without a colour type is refused: the image is left
// untouched and false returned.
bool colorspaceConvert(Image& image, int spp, int bps, uint8_t threshold = 127);

// The same by name ("bw", "bilevel", "gray1", "gray2", "gray4", "gray",
// "gray8", "gray16", "rgb", "rgb8", "rgba", "rgba8", "rgb16"; any case).
bool colorspaceByName(Image& image, const std::string& name, uint8_t threshold = 127);

// The gray8 levels that converting to "gray8" by name gives the `count`
// pixels of row y from column x0 on, written to `out` without converting
// the image: for analyses that look at a part of a page. False (nothing
// written) for a layout without a colour type or a span outside the image.
bool gray8Levels(const Image& image, int y, int x0, int count, uint8_t* out);

// The single steps. Each one checks that the image has the layout it
// converts from and leaves any other image untouched (those returning bool
// then return false). Results are stored at the natural stride unless said
// otherwise; the image is marked modified.
void colorspaceGray1ToGray2(Image& image);
void colorspaceGray1ToGray4(Image& image);
void colorspaceGrayToGray8(Image& image);  // gray1/2/4 -> gray8
void colorspaceGrayToRGB8(Image& image);   // gray1/2/4 -> rgb8
void colorspaceGray8ToRGB8(Image& image);
// 8 -> 16 bits (v * 257); a padded stride doubles.
void colorspace8To16(Image& image);
// 16 -> 8 bits (the high byte).
void colorspace16To8(Image& image);
void colorspaceRGBA8ToRGB8(Image& image);
void colorspaceARGB8ToRGB8(Image& image);
// Alpha appended; a padded stride becomes 4 * stride / 3.
void colorspaceRGB8ToRGBA8(Image& image, uint8_t alpha = 255);
// (wr R + wg G + wb B) / (wr + wg + wb) from pixels of `bytesPerPixel` (3
// or 4) bytes, clamped to 0..255. Refused unless the image has that many
// samples of 8 bits and the weights sum to more than 0.
bool colorspaceRGB8ToGray8(Image& image, int bytesPerPixel, int wr, int wg, int wb);
bool colorspaceRGB16ToGray16(Image& image, int wr, int wg, int wb);
// Bit set (white) where the level is above the threshold.
void colorspaceGray8ToGray1(Image& image, uint8_t threshold = 127);
void colorspaceGray8ToGray2(Image& image);
void colorspaceGray8ToGray4(Image& image);
// C, M, Y, K to R, G, B: 255 - min(255, C + K) and so on. Refused unless the
// image has 4 samples of 8 bits.
bool colorspaceCMYK8ToRGB8(Image& image);
// Levels above the threshold become 255, others 0; gray8 only.
void colorspaceGray8Threshold(Image& image, uint8_t threshold);
// Speck removal on gray8: a pixel whose in-image neighbours (4, or 8 with
// `eightNeighbours`) are all black becomes black, all white becomes white;
// with eight neighbours one white neighbour still counts as black and one
// black neighbour as white.
void colorspaceGray8DenoiseNeighbours(Image& image, bool eightNeighbours = false);

// Expands palette indices (1 sample of 1, 2, 4, 8 or 16 bits) through the
// tables (only the high byte of each entry is used) to gray8, rgb8 or, with
// an alpha table, rgba8. Black/white and identity gray palettes are kept as
// they are. Indices at or beyond `count` give opaque black. False when the
// image or the tables cannot be used.
bool dePalette(Image& image, int count, const uint16_t* red, const uint16_t* green,
               const uint16_t* blue, const uint16_t* alpha = nullptr);

// Palette expansion from packed entries, as scripts hand them in: `palette`
// holds `count` entries of `bytesPerEntry` bytes (1 gray, 3 R G B, 4 R G B A;
// missing green or blue repeat red, alpha only with 4 or more bytes). A
// palette shorter than count x bytesPerEntry is refused (false, image
// untouched).
bool dePaletteFromBytes(Image& image, int count, const std::string& palette, int bytesPerEntry = 3);

// IEEE single (bps 32) or double (bps 64) samples to 8 bits: each sample
// times `scale` plus `offset`, clamped to 0..255 and truncated, NaN as 0. A
// scale of 255 takes samples in 0..1 to the full range; scale 255 / (b - a)
// with offset -a * scale the range a..b.
void colorspace_de_ieee(Image& image, double scale = 1, double offset = 0);

}  // namespace lumbo
