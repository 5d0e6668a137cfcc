#include "image/Image.hh"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>

#include <malloc.h>
#include <sys/mman.h>

#include "image/ImageCodec.hh"
#include "image/Sanitizers.hh"

namespace lumbo {

namespace {

constexpr size_t kUnknownSize = SIZE_MAX;

// Page-sized pixel buffers (an A4 scan, a photo) are costly for the system
// to provide: in 4 KiB pages a fresh 72 MB buffer takes a quarter of the time
// of a fast JPEG decode into it, and on virtual machines freshly provided
// memory can cost more than the decode. They come in huge pages where the
// system offers them, and the last few freed are kept as spares for the next
// images of about their size, as a script working through pages needs the
// same few buffers (scan, cut-out page, conversions) again for every page.
// Address-sanitizer builds keep no spare, so every free stays visible to
// them.
constexpr size_t kLargeBuffer = size_t(8) << 20;
// From half a huge page up, huge pages cost less than the small pages they
// replace, even with the rest of the last one cleared unused: on a virtual
// machine a fresh MiB in small pages took 15 ms, in a huge page 0.3 ms
// (a bilevel letter page in small pages was a tenth of its conversion to
// Group 4). The size is kHugePageBuffer (Image.hh).
constexpr size_t kSpareLimit = size_t(256) << 20;  // all spares together
constexpr int kSpareCount = 4;
constexpr size_t kHugePage = size_t(2) << 20;

constexpr bool kKeepSpare = !kAddressSanitizer;

// Oldest first.
struct Spares {
  std::mutex lock;
  void* buffers[kSpareCount] = {};
  size_t capacities[kSpareCount] = {};
  int count = 0;
  size_t total = 0;

  void remove(int i) {
    total -= capacities[i];
    for (int j = i + 1; j < count; ++j) {
      buffers[j - 1] = buffers[j];
      capacities[j - 1] = capacities[j];
    }
    --count;
  }
};

Spares& spares() {
  static Spares* pool = new Spares;  // never destroyed: buffers may be freed at exit
  return *pool;
}

}  // namespace

void* allocateBuffer(size_t size);
void releaseBuffer(void* buffer);

namespace {

// `buffer` (holding `used` bytes) made to hold `size`, null on failure with
// the buffer kept. Large buffers do not go through realloc: growing one
// would take fresh memory from the system instead of a spare, and shrinking
// one a lot (a colour page made bilevel) hands it back as a spare; a
// moderate shrink keeps it where it is.
uint8_t* resizedBuffer(uint8_t* buffer, size_t used, size_t size) {
  if (!buffer)
    return static_cast<uint8_t*>(allocateBuffer(size));
  const size_t capacity = malloc_usable_size(buffer);
  if (!kKeepSpare || (capacity < kLargeBuffer && size < kLargeBuffer))
    return static_cast<uint8_t*>(std::realloc(buffer, size));
  if (size <= capacity && size >= capacity / 4)
    return buffer;
  uint8_t* moved = static_cast<uint8_t*>(allocateBuffer(size));
  if (moved) {
    std::memcpy(moved, buffer, std::min(used == kUnknownSize ? capacity : used, size));
    releaseBuffer(buffer);
  }
  return moved;
}

}  // namespace

void* allocateBuffer(size_t size) {
  if (size < kHugePageBuffer)
    return std::malloc(size);
  if (kKeepSpare && size >= kLargeBuffer) {
    Spares& pool = spares();
    std::lock_guard<std::mutex> hold(pool.lock);
    // The smallest spare that fits without wasting more than half of it.
    int best = -1;
    for (int i = 0; i < pool.count; ++i) {
      const size_t capacity = pool.capacities[i];
      if (capacity >= size && capacity / 2 <= size &&
          (best < 0 || capacity < pool.capacities[best]))
        best = i;
    }
    if (best >= 0) {
      void* buffer = pool.buffers[best];
      pool.remove(best);
      return buffer;
    }
  }
  // The last huge page advised whole: advised in part it came in small
  // pages.
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  if (void* p = std::aligned_alloc(kHugePage, rounded)) {
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
  }
  return std::malloc(size);
}

void adviseHugePages(void* buffer, size_t size) {
  if (size < kHugePageBuffer)
    return;
  const uintptr_t start = uintptr_t(buffer), end = start + size;
  const uintptr_t first = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  const uintptr_t last = end & ~uintptr_t(kHugePage - 1);
  if (last > first)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void releaseBuffer(void* buffer) {
  if (kKeepSpare && buffer) {
    const size_t capacity = malloc_usable_size(buffer);
    if (capacity >= kLargeBuffer && capacity <= kSpareLimit) {
      Spares& pool = spares();
      std::unique_lock<std::mutex> hold(pool.lock);
      // Room for it by dropping the oldest spares.
      void* dropped[kSpareCount];
      int drops = 0;
      while (pool.count == kSpareCount || pool.total + capacity > kSpareLimit) {
        dropped[drops++] = pool.buffers[0];
        pool.remove(0);
      }
      pool.buffers[pool.count] = buffer;
      pool.capacities[pool.count] = capacity;
      ++pool.count;
      pool.total += capacity;
      hold.unlock();
      for (int i = 0; i < drops; ++i)
        std::free(dropped[i]);
      return;
    }
  }
  std::free(buffer);
}

uint8_t* allocatePixelBuffer(uint64_t bytes) {
  if (bytes >= kPixelBufferLimit)
    throw std::bad_alloc();
  if (bytes == 0)
    return nullptr;
  void* p = allocateBuffer(size_t(bytes));
  if (!p)
    throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

void reportUnhandledPixelType(const char* header, int line) {
  std::cerr << "unhandled spp/bps in " << header << ":" << line << std::endl;
}

Image::Image() {}

Image::Image(const Image& other) {
  *this = other;
}

Image& Image::operator=(const Image& other) {
  if (this == &other)
    return *this;
  const uint8_t* src = other.pixelData();
  Image saved;
  saved.copyGeometry(*this);
  copyGeometry(other);
  bool sized = false;
  try {
    sized = resize(width, height, storedStride_);
  } catch (...) {
    copyGeometry(saved);  // keep our own pixels consistent with geometry
    throw;
  }
  if (!sized) {
    copyGeometry(saved);
    return *this;
  }
  // Never read beyond what the other really holds, should its fields have
  // been changed without resizing.
  if (src && data_)
    std::memcpy(data_, src, std::min(bufferBytes_, other.bufferBytes_));
  markModified();
  return *this;
}

Image::~Image() {
  delete codec_;
  delete detachedCodec_;
  releaseBuffer(data_);
}

unsigned Image::naturalStride() const {
  if (width < 0)
    return 0;
  const uint64_t row = naturalRowBytes(width, spp, bps);
  return row < kPixelBufferLimit ? unsigned(row) : 0;
}

unsigned Image::stride() const {
  return storedStride_ ? storedStride_ : naturalStride();
}

Image::ColorType Image::colorType() const {
  switch (unsigned(spp) * unsigned(bps)) {
    case 1:
      return GRAY1;
    case 2:
      return GRAY2;
    case 4:
      return GRAY4;
    case 8:
      return GRAY8;
    case 16:
      return GRAY16;
    case 24:
      return RGB8;
    case 32:
      return RGBA8;
    case 48:
      return RGB16;
    default:
      reportUnhandledPixelType("image/Image", 267);
      return ColorType(0);
  }
}

const char* colorspaceName(const Image& image) {
  switch (unsigned(image.spp) * unsigned(image.bps)) {
    case 1:
      return "gray1";
    case 2:
      return "gray2";
    case 4:
      return "gray4";
    case 8:
      return "gray8";
    case 16:
      return "gray16";
    case 24:
      return "rgb8";
    case 32:
      return "rgba8";
    case 48:
      return "rgb16";
    default:
      return "";
  }
}

void Image::copyGeometry(const Image& other) {
  width = other.width;
  height = other.height;
  bps = other.bps;
  spp = other.spp;
  storedStride_ = other.storedStride_;
  xres = other.xres;
  yres = other.yres;
}

bool Image::resize(int newWidth, int newHeight, unsigned newStride) {
  // Refuse what the data model cannot hold instead of wrapping around.
  if (newWidth < 0 || newHeight < 0)
    throw std::bad_alloc();
  const uint64_t natural = naturalRowBytes(newWidth, spp, bps);
  if (natural >= kPixelBufferLimit)
    throw std::bad_alloc();
  if (newStride != 0 && newStride < natural) {
    // Overlapping rows would corrupt every later row access.
    std::cerr << "Image::resize: stride < stride fill: " << newStride << " " << natural
              << std::endl;
    return false;
  }
  const uint32_t storedStride = newStride == natural ? 0 : newStride;
  const uint64_t rowBytes = storedStride ? storedStride : natural;
  const uint64_t newSize = rowBytes * uint64_t(newHeight);
  // Iterators keep the stride as a signed 32-bit value.
  if (newSize >= kPixelBufferLimit || rowBytes > uint64_t(INT32_MAX))
    throw std::bad_alloc();

  const uint64_t oldSize = data_ ? bufferBytes_ : 0;
  if (newSize == 0) {
    releaseBuffer(data_);
    data_ = nullptr;
    bufferBytes_ = 0;
  } else {
    uint8_t* grown = resizedBuffer(data_, size_t(oldSize), size_t(newSize));
    if (!grown)
      throw std::bad_alloc();  // geometry not yet touched, buffer kept
    // Uninitialised heap must never reach an output file.
    if (newSize > oldSize)
      std::memset(grown + oldSize, 0, size_t(newSize - oldSize));
    data_ = grown;
    bufferBytes_ = size_t(newSize);
  }
  width = newWidth;
  height = newHeight;
  storedStride_ = storedStride;
  // An emptied image is changed too: a codec left attached would decode or
  // write its old picture for it. (Pending pixels are not decoded for a
  // buffer that replaces them.)
  modified = true;
  if (!decoding_)
    detachCodec();
  return true;
}

uint8_t* Image::resizeForOverwrite(int newWidth, int newHeight) {
  if (!pixelBufferFits(newWidth, newHeight, spp, bps))
    throw std::bad_alloc();
  uint8_t* buffer = allocatePixelBuffer(naturalRowBytes(newWidth, spp, bps) * uint64_t(newHeight));
  width = newWidth;
  height = newHeight;
  storedStride_ = 0;
  adoptPixelData(buffer);
  if (!decoding_)
    detachCodec();
  return buffer;
}

void Image::reallocPixelData() {
  if (data_)
    resize(width, height, 0);
}

void Image::setResolution(int x, int y) {
  if (x != xres || y != yres)
    metaModified = true;
  xres = x;
  yres = y;
}

uint8_t* Image::pixelData() {
  if (!data_ && codec_ && !decoding_) {
    const int32_t w = width, h = height;
    const uint16_t s = spp, b = bps;
    const uint32_t stride = storedStride_;
    decoding_ = true;
    try {
      codec_->decodePixels(*this);
    } catch (...) {
      decoding_ = false;
      throw;
    }
    decoding_ = false;
    if (data_ && (width != w || height != h || spp != s || bps != b)) {
      // The codec's picture is no longer this image's: its pixels must not
      // come back under another size.
      std::cerr << "Image: the attached codec's data no longer matches the image" << std::endl;
      releaseBuffer(data_);
      data_ = nullptr;
      bufferBytes_ = 0;
      width = w;
      height = h;
      spp = s;
      bps = b;
      storedStride_ = stride;
      modified = true;
      detachCodec();
    } else if (data_) {
      modified = false;
    }
  }
  return data_;
}

const uint8_t* Image::pixelData() const {
  // Lazy decoding does not change what the image shows.
  return const_cast<Image*>(this)->pixelData();
}

uint8_t* Image::pixelDataEnd() {
  uint8_t* data = pixelData();
  return data ? data + size_t(stride()) * size_t(height) : nullptr;
}

const uint8_t* Image::pixelDataEnd() const {
  return const_cast<Image*>(this)->pixelDataEnd();
}

void Image::setBuffer(uint8_t* buffer) {
  data_ = buffer;
  bufferBytes_ = 0;
  if (buffer) {
    // The caller vouches that the buffer matches the geometry; without a
    // geometry its size is unknown and later growth zeroes nothing.
    const size_t size = width > 0 && height > 0 ? size_t(stride()) * size_t(height) : 0;
    bufferBytes_ = size ? size : kUnknownSize;
  }
  modified = true;
  if (buffer && !decoding_)
    detachCodec();
}

void Image::markModified() {
  if (!data_ && codec_ && !decoding_)
    pixelData();
  modified = true;
  detachCodec();
}

void Image::detachCodec() {
  if (!codec_)
    return;
  delete detachedCodec_;
  detachedCodec_ = codec_;
  codec_ = nullptr;
}

void Image::adoptPixelData(uint8_t* buffer) {
  if (data_ && data_ != buffer)
    releaseBuffer(data_);
  setBuffer(buffer);
}

void Image::attachPixelData(uint8_t* buffer) {
  setBuffer(buffer);
}

void Image::takeOver(Image& other) {
  if (this == &other)
    return;
  uint8_t* pixels = other.pixelData();
  copyGeometry(other);
  other.data_ = nullptr;
  other.bufferBytes_ = 0;
  other.modified = true;
  adoptPixelData(pixels);
  detachCodec();
}

void Image::attachCodec(ImageCodec* codec) {
  if (codec == codec_)
    return;
  delete codec_;
  delete detachedCodec_;
  detachedCodec_ = nullptr;
  codec_ = codec;
  if (codec_) {
    modified = false;
    metaModified = false;
  }
}

void Image::drawPixel(int x, int y, uint16_t r, uint16_t g, uint16_t b) {
  if (x < 0 || y < 0 || x >= width || y >= height || !pixelData())
    return;
  iterator it = begin().at(x, y);
  it.setRawRGBA(r, g, b, 0);
  it.set(it);
}

bool setStride(Image& image, unsigned newStride) {
  const unsigned oldStride = image.stride();
  const unsigned natural = image.naturalStride();
  if (newStride == 0)
    newStride = natural;
  if (newStride == oldStride)
    return true;
  if (newStride < natural) {
    // Checked before any row moves: narrowing below the row size would
    // shred the pixels and then fail anyway.
    std::cerr << "Image::resize: stride < stride fill: " << newStride << " " << natural
              << std::endl;
    return false;
  }
  image.pixelData();
  const int height = image.height;
  if (newStride > oldStride) {
    if (!image.resize(image.width, height, newStride))
      return false;
    uint8_t* data = image.pixelData();
    // Rows move from the last, so no row is overwritten before it moved;
    // the new padding is cleared rather than left with stale row bytes.
    if (data)
      for (int y = height - 1; y >= 0; --y) {
        uint8_t* row = data + size_t(y) * newStride;
        std::memmove(row, data + size_t(y) * oldStride, oldStride);
        std::memset(row + oldStride, 0, newStride - oldStride);
      }
  } else {
    uint8_t* data = image.pixelData();
    if (data)
      for (int y = 0; y < height; ++y)
        std::memmove(data + size_t(y) * newStride, data + size_t(y) * oldStride, newStride);
    image.resize(image.width, height, newStride);
  }
  image.markModified();
  return true;
}

bool pixelBufferFits(int64_t width, int64_t height, unsigned spp, unsigned bps) {
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX)
    return false;
  const uint64_t row = naturalRowBytes(uint64_t(width), spp, bps);
  return row <= uint64_t(INT32_MAX) && row * uint64_t(height) < kPixelBufferLimit;
}

bool loadPixels(Image& image) {
  return isPixelType(image) && image.width > 0 && image.height > 0 && image.pixelData();
}

bool isPixelType(int spp, int bps) {
  switch (spp) {
    case 1:
      return bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16;
    case 3:
      return bps == 8 || bps == 16;
    case 4:
      return bps == 8;
    default:
      return false;
  }
}

}  // namespace lumbo
