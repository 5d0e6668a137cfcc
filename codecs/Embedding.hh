// What the codecs hand over to the writers that embed images (PostScript,
// EPS, PDF), so that those need no codec's own header: a form of the image
// they can store directly (rows at their natural length, alpha composited
// onto white, optionally 8 bits at most), JPEG data with the colour layout
// that the data itself declares, and the Group 4 strip a TIFF page kept.
#pragma once

#include <memory>
#include <string>

#include "image/Image.hh"

namespace lumbo::codecs {

// Returns `image` itself when it can be stored as it is, otherwise fills
// `scratch` with a converted copy and returns it: natural row length, RGBA
// composited onto white as RGB, and with `reduceTo8Bits` 16-bit samples cut
// to their high byte. Null when the image has no pixels (nor a codec that
// can decode them) or another layout. The image itself is never changed and
// not decoded when it is returned as it is, so an attached codec keeps its
// data and can still pass it on unchanged.
Image* prepareForEmbedding(Image& image, Image& scratch, bool reduceTo8Bits);

// JPEG data ready to embed, with the layout read from its frame header.
struct EmbeddedJPEG {
  std::string data;
  int width = 0;
  int height = 0;
  int components = 0;  // 1 gray, 3 RGB (YCbCr), 4 CMYK (YCCK)
  // An Adobe APP14 marker on 4-component data: such files store the inks
  // inverted (0 = full ink), so readers need an inverted Decode array.
  bool invertedCMYK = false;

  // "DeviceGray", "DeviceRGB" or "DeviceCMYK".
  const char* colorSpace() const;
};

// Reads the frame header (and an Adobe marker before the first scan, as the
// decoder does). False when the data is no JPEG stream with a frame header
// of 1, 3 or 4 components.
bool readJPEGLayout(const std::string& data, EmbeddedJPEG& layout);

// The JPEG form of the image through the codec registry (codec "jpeg"), so
// that an unmodified image read from a JPEG file gives its data unchanged
// where every reader draws it (the codec encodes data in other codings, or
// cut short, anew).
// `options` go to the JPEG writer. False when nothing usable was produced.
bool encodeEmbeddedJPEG(Image& image, int quality, const std::string& options, EmbeddedJPEG& out);

// A page's Group 4 (T.6) data as a PDF /CCITTFaxDecode stream takes it.
struct KeptGroup4 {
  // The strip, most significant bit first (a FillOrder 2 strip is stored
  // bit-reversed), without alignment; shared with the codec that keeps it.
  std::shared_ptr<const std::string> data;
  int width = 0;
  int height = 0;
  // Photometric 1 (BlackIsZero): the coded black runs are the image's 1
  // bits, i.e. /BlackIs1 true. Photometric 0 codes black as black.
  bool blackIs1 = false;
};

// The Group 4 data the TIFF reader kept with `image`, when the image is
// still exactly what that data decodes to (not modified, same geometry) and
// strict decoders read it so too (see decodesStrictlyAsGroup4: libtiff
// tolerates codes past the row end and codes rows against runs of no
// pixels, PDF viewers do not); false otherwise, and `out` is left alone.
// Never builds the pixels.
bool keptGroup4(const Image& image, KeptGroup4& out);

}  // namespace lumbo::codecs
