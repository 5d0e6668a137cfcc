// The raster image of Lumbo: geometry, one owned pixel buffer, resolution
// and optionally an attached codec instance that still holds the encoded
// pixels (lazy decoding, lossless operations while unmodified).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumbo {

class ImageCodec;

// The one allocator of pixel buffers: page-sized ones come in huge pages
// where the system offers them and the last one released is reused for the
// next of about its size. allocateBuffer gives at least `size` bytes, not
// cleared (null on failure); releaseBuffer takes null too.
void* allocateBuffer(size_t size);
void releaseBuffer(void* buffer);
// The size from which allocateBuffer gives huge pages.
constexpr size_t kHugePageBuffer = size_t(1) << 20;
// For a large buffer from elsewhere (a std::string reserved, say) about to
// be written whole and not yet touched: asks for huge pages for the whole
// ones inside it; nothing for a buffer under 1 MiB.
void adviseHugePages(void* buffer, size_t size);
// For a buffer handed to Image::adoptPixelData: not cleared, so the caller
// writes every byte; null for 0 bytes; std::bad_alloc on failure or for
// 2^32 bytes and more.
uint8_t* allocatePixelBuffer(uint64_t bytes);

class Image {
 public:
  // Decided by spp * bps alone: 2 samples of 8 bits read as GRAY16 and
  // 4 samples of 8 bits (CMYK included) as RGBA8.
  enum ColorType {
    GRAY1 = 1,
    GRAY2 = 2,
    GRAY4 = 3,
    GRAY8 = 4,
    GRAY16 = 5,
    RGB8 = 6,
    RGBA8 = 7,
    RGB16 = 8,
  };

  class iterator;        // generic, run-time typed pixel iterator
  class const_iterator;  // its read-only form, with column order

  // The pixels differ from what the attached codec would decode (or were
  // never produced by it).
  bool modified = false;
  // The resolution changed after the codec was attached.
  bool metaModified = false;
  int32_t xres = 0;  // dots per inch, 0 = not given
  int32_t yres = 0;

  // Geometry. Codecs set these directly before sizing the buffer with
  // resize(width, height, stride).
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bps = 0;  // bits per sample: 1, 2, 4, 8, 16 (32/64: IEEE floats)
  uint16_t spp = 0;  // samples per pixel: 1, 3, 4

  Image();
  Image(const Image& other);
  Image& operator=(const Image& other);
  ~Image();

  // --- geometry and type ------------------------------------------------
  // Bytes per row as stored: the stored stride, else the natural row size.
  unsigned stride() const;
  // (width * spp * bps + 7) / 8; 0 when that does not fit 32 bits.
  unsigned naturalStride() const;
  // By the table above; other products report "unhandled spp/bps" and
  // give 0.
  ColorType colorType() const;
  // Copies width, height, bps, spp, stride and resolution only.
  void copyGeometry(const Image& other);

  // Sets the geometry and reallocates the buffer to stride() * height bytes
  // (a stride equal to the natural row size is stored as 0). Existing bytes
  // are kept at the start, new bytes are zeroed. A non-zero stride below
  // the natural row size is reported and refused (false, nothing changed).
  // Negative sizes and buffers of 2^32 bytes or more are refused like an
  // allocation failure: geometry restored, std::bad_alloc thrown. Outside
  // the attached codec's decoding the image is modified afterwards (also
  // when it becomes empty), so the codec is detached.
  bool resize(int width, int height, unsigned stride = 0);
  // Like resize(width, height) at the natural stride, for a decoder that
  // writes every byte next: the old pixels are dropped and the new buffer
  // is not cleared, so no page of it is touched twice. Returns the buffer
  // (null for an empty image); on failure std::bad_alloc with the image
  // unchanged.
  uint8_t* resizeForOverwrite(int width, int height);
  // With a loaded buffer: resize to the natural stride.
  void reallocPixelData();
  // Sets metaModified when a value changes.
  void setResolution(int x, int y);

  // --- pixels -------------------------------------------------------------
  // The buffer, decoding it through the attached codec first when none is
  // loaded (the only place lazy decoding happens). Null when no pixels.
  uint8_t* pixelData();
  const uint8_t* pixelData() const;
  // pixelData() + stride() * height: the end position of every iterator.
  uint8_t* pixelDataEnd();
  const uint8_t* pixelDataEnd() const;
  // True when a buffer is loaded; never decodes. An image just read holds
  // no buffer yet, so this is no test for pixels to work on: that is
  // loadPixels() below.
  bool hasPixelData() const { return data_ != nullptr; }

  // The pixels or the geometry are no longer what the attached codec holds:
  // the codec is detached, so that nothing decodes, writes or transforms
  // its data for this image again. Pixels it still holds coded are decoded
  // first: they are what the change applies to.
  void markModified();
  // For a codec that has just replaced its kept data with what the image
  // now describes (after a lossless operation): the image counts as
  // unmodified again, for both pixels and metadata, so further lossless
  // operations and writing the kept data still apply.
  void markUnmodified() {
    modified = false;
    metaModified = false;
  }

  // Takes a buffer from allocatePixelBuffer (null drops the pixels),
  // releasing the current one unless it is the same; marks the image
  // modified. New pixels (outside the codec's decoding) detach the codec;
  // dropping them keeps it, so that it can decode them again.
  void adoptPixelData(uint8_t* buffer);
  // Takes a buffer without freeing the current one (the caller already
  // reallocated or freed it); marks the image modified, as adoptPixelData.
  void attachPixelData(uint8_t* buffer);
  // Moves the other's geometry and (decoded) pixels here, detaching our own
  // codec; the other keeps its geometry and codec without a buffer and is
  // marked modified.
  void takeOver(Image& other);

  // Writes one pixel from 16-bit raw components (gray kinds take the
  // luminance, RGBA8 gets alpha 0). Pixels outside the image are skipped.
  void drawPixel(int x, int y, uint16_t r, uint16_t g, uint16_t b);

  // --- codec --------------------------------------------------------------
  // Attaching the attached instance again changes nothing; otherwise the
  // old one is deleted and, for a non-null new one, both flags cleared.
  // While a codec is attached it describes the image: its decoding gives
  // the image's geometry (a decoding that would not is refused, and the
  // codec detached).
  void attachCodec(ImageCodec* codec);
  ImageCodec* attachedCodec() const { return codec_; }
  void setSourceCodecName(const std::string& name) { sourceCodecName_ = name; }
  const std::string& sourceCodecName() const { return sourceCodecName_; }

  // --- generic iteration ------------------------------------------------
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

 private:
  friend class ImagePixelCursor;

  std::string sourceCodecName_;
  ImageCodec* codec_ = nullptr;  // owned
  // A detached codec whose operation on this image may still be running
  // (it called an operation that modified the image); deleted with the
  // image or when another codec is attached or detached.
  ImageCodec* detachedCodec_ = nullptr;
  bool decoding_ = false;      // the attached codec is giving the image its pixels
  uint8_t* data_ = nullptr;    // owned, malloc/realloc/free
  uint32_t storedStride_ = 0;  // 0 = natural row size
  // Bytes known to be in data_ (what resize allocated, or the geometry's
  // size when a buffer was handed in), so growth zeroes exactly the new
  // bytes even when a codec set the geometry fields before resizing.
  size_t bufferBytes_ = 0;

  void setBuffer(uint8_t* buffer);
  void detachCodec();
};

// True for the eight pixel types of the library: gray of 1, 2, 4, 8 or 16
// bits, RGB of 8 or 16 bits, RGBA of 8 bits. Code that walks pixels checks
// it first, so that other layouts get a defined answer.
bool isPixelType(int spp, int bps);
inline bool isPixelType(const Image& image) {
  return isPixelType(image.spp, image.bps);
}

// The test an operation makes before it looks at pixels: decodes them
// through the attached codec when they are still pending, then tells
// whether the image holds a buffer of one of the eight pixel types with at
// least one pixel. So an answer never depends on whether the pixels of a
// freshly read file were touched before.
bool loadPixels(Image& image);

// Pixel buffers stay below 2^32 bytes: strides and offsets are 32-bit, and
// iterators keep the stride as a signed 32-bit value.
constexpr uint64_t kPixelBufferLimit = uint64_t(1) << 32;

// (width * spp * bps + 7) / 8: the bytes of a row without padding.
inline uint64_t naturalRowBytes(uint64_t width, unsigned spp, unsigned bps) {
  return (width * spp * bps + 7) / 8;
}

// True when width x height pixels of `spp` samples of `bps` bits fit one
// buffer at the natural stride: sides of 0 to INT32_MAX, a row of at most
// INT32_MAX bytes, the whole below kPixelBufferLimit.
bool pixelBufferFits(int64_t width, int64_t height, unsigned spp, unsigned bps);

// Name of the colour type ("gray1" ... "rgb16"), "" for other layouts.
const char* colorspaceName(const Image& image);

// Re-lays the rows in place to another stride (0 = natural). A stride below
// the natural row size is reported and refused (false, nothing moved).
bool setStride(Image& image, unsigned newStride);

// Writes "unhandled spp/bps in <header>:<line>" to standard error.
void reportUnhandledPixelType(const char* header, int line);

// ---------------------------------------------------------------------------
// Generic pixel iterators (defined in ImagePixelCursor.cc). Each object is
// at once a position in an image and a pixel value (gray level L, or R, G,
// B and A) in the unit of the image's colour type, so it also serves as a
// colour argument. Every access switches on the colour type recorded at
// construction.
//
// Row order walks width pixels of a row, then continues at the next row's
// start (padding bytes beyond the natural row size are skipped). x is always
// the current pixel's column.
class ImagePixelCursor {
 public:
  Image* image = nullptr;  // not owned
  int32_t type = 0;        // Image::ColorType, 0 when unhandled
  int32_t stride = 0;
  int32_t width = 0;
  int32_t x = 0;
  union {
    int32_t L;  // gray level
    int32_t R;
  };
  int32_t G = 0;
  int32_t B = 0;
  int32_t A = 0;
  uint8_t* ptr = nullptr;  // byte where the current pixel starts
  int32_t bitpos = 7;      // packed gray: top bit of the current sample

  ImagePixelCursor() : L(0) {}

  // 0.21267 R + 0.71516 G + 0.07217 B truncated (gray kinds: L), in the
  // value's own range.
  int luminance() const;
  // The value as fractions 0..1.
  void getRGB(double& r, double& g, double& b) const;
  // The raw components (gray kinds: L three times).
  void getRawRGB(uint16_t& r, uint16_t& g, uint16_t& b) const;

 protected:
  ImagePixelCursor(Image& img, bool end);
  void moveTo(int x, int y);
  void load();
  void next();
  bool samePosition(const ImagePixelCursor& other) const;
  bool isPacked() const { return type >= Image::GRAY1 && type <= Image::GRAY4; }
  // The image's buffer as loaded (iterators are made on decoded images).
  uint8_t* buffer() const { return image ? image->data_ : nullptr; }
};

class Image::iterator : public ImagePixelCursor {
 public:
  // A plain value (no image), to be filled with setRGB/setRawRGBA or by
  // hand after setting type.
  iterator() {}
  iterator(Image& image, bool end) : ImagePixelCursor(image, end) {}

  // A copy (value included) moved to pixel (x, y). No bounds check.
  iterator at(int x, int y) const {
    iterator it(*this);
    it.moveTo(x, y);
    return it;
  }
  // Loads the pixel into the value fields and returns this as the value.
  iterator& operator*() {
    load();
    return *this;
  }
  iterator& operator++() {
    next();
    return *this;
  }
  bool operator==(const iterator& o) const { return samePosition(o); }
  bool operator!=(const iterator& o) const { return !samePosition(o); }

  // Writes the given value into the pixel at this position (truncated to
  // the sample width; packed gray keeps the top bits of the 8-bit level).
  iterator& set(const iterator& value);
  // Fractions 0..1 (clamped); alpha is left as it was.
  void setRGB(double r, double g, double b);
  // Each component cut to 16 bits; gray kinds take the luminance; alpha
  // only for RGBA8.
  void setRawRGBA(unsigned r, unsigned g, unsigned b, unsigned a);

  // Channels (those of the value's colour type) times factor.
  iterator multiply(int factor) const;
  // This value times factor plus c.
  iterator multiplyAdd(int factor, const iterator& c) const;
};

class Image::const_iterator : public ImagePixelCursor {
 public:
  const_iterator() {}
  const_iterator(const Image& image, bool end) : ImagePixelCursor(const_cast<Image&>(image), end) {}

  const_iterator at(int x, int y) const {
    const_iterator it(*this);
    it.moveTo(x, y);
    return it;
  }
  const const_iterator& operator*() {
    load();
    return *this;
  }
  const_iterator& operator++() {
    next();
    return *this;
  }
  // Column order: down the column, then the top of the next column; after
  // the last column the end position.
  const_iterator& down();
  bool operator==(const const_iterator& o) const { return samePosition(o); }
  bool operator!=(const const_iterator& o) const { return !samePosition(o); }
};

inline Image::iterator Image::begin() {
  return iterator(*this, false);
}
inline Image::iterator Image::end() {
  return iterator(*this, true);
}
inline Image::const_iterator Image::begin() const {
  return const_iterator(*this, false);
}
inline Image::const_iterator Image::end() const {
  return const_iterator(*this, true);
}

}  // namespace lumbo
