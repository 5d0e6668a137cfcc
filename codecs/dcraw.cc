#include "codecs/dcraw.hh"

#include <libraw/libraw.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <istream>
#include <memory>
#include <sstream>

#include "codecs/Codecs.hh"
#include "image/Image.hh"
#include "image/Rotate.hh"

namespace lumbo::codecs {

namespace {

// LibRaw reads through this view of the caller's stream, so probing reads
// only what identification needs instead of the whole file.
class StreamSource : public LibRaw_abstract_datastream {
 public:
  StreamSource(std::istream& in, int64_t size) : in(in), size_(size) {}

  int valid() override { return 1; }
  int read(void* buffer, size_t elementSize, size_t count) override {
    if (elementSize == 0 || count == 0)
      return 0;
    in.read(static_cast<char*>(buffer), std::streamsize(elementSize * count));
    const std::streamsize got = in.gcount();
    if (!in)
      in.clear();  // a short read is reported by the count, not a failed stream
    return int(got / std::streamsize(elementSize));
  }
  int seek(INT64 offset, int whence) override {
    INT64 target = offset;
    if (whence == SEEK_CUR)
      target += tell();
    else if (whence == SEEK_END)
      target += size_;
    if (target < 0)
      target = 0;
    if (target > size_)
      target = size_;
    in.clear();
    in.seekg(target);
    return in ? 0 : -1;
  }
  INT64 tell() override {
    const std::streamoff at = in.tellg();
    return at < 0 ? size_ : INT64(at);
  }
  INT64 size() override { return size_; }
  int get_char() override {
    const int c = in.get();
    if (c == EOF)
      in.clear();
    return c;
  }
  char* gets(char* s, int n) override {
    if (n <= 0)
      return nullptr;
    int i = 0;
    while (i < n - 1) {
      const int c = in.get();
      if (c == EOF) {
        in.clear();
        break;
      }
      s[i++] = char(c);
      if (c == '\n')
        break;
    }
    s[i] = 0;
    return i ? s : nullptr;
  }
  int scanf_one(const char* format, void* value) override {
    // Only the number formats the decoder asks for ("%d", "%f").
    std::string token;
    int c;
    while ((c = in.get()) != EOF && std::isspace(c)) {
    }
    while (c != EOF && !std::isspace(c)) {
      token.push_back(char(c));
      c = in.get();
    }
    if (c == EOF)
      in.clear();
    if (token.empty())
      return 0;
    return std::sscanf(token.c_str(), format, value);
  }
  int eof() override { return tell() >= size_; }
  void* make_jas_stream() override { return nullptr; }

 private:
  std::istream& in;
  int64_t size_;
};

bool startsWith(std::istream& in, const char* magic, size_t n) {
  char head[4] = {};
  in.clear();
  in.seekg(0);
  in.read(head, std::streamsize(n));
  const bool match = in.gcount() == std::streamsize(n) && std::memcmp(head, magic, n) == 0;
  in.clear();
  in.seekg(0);
  return match;
}

// What LibRaw made in memory (thumbnail or image), freed on every path.
struct ClearMem {
  void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ClearMem>;

// Reads LibRaw's rendition of the embedded preview with the codec its
// format names. Probing is not used: it could come back into this codec.
int readPreview(LibRaw& raw, Image& image, const std::string& decompress) {
  const int unpacked = raw.unpack_thumb();
  if (unpacked == LIBRAW_NO_THUMBNAIL)
    std::cerr << "has no thumbnail." << std::endl;
  if (unpacked != LIBRAW_SUCCESS)
    return 0;
  int error = 0;
  ProcessedImage thumb(raw.dcraw_make_mem_thumb(&error));
  if (!thumb || error != LIBRAW_SUCCESS)
    return 0;
  std::string bytes;
  std::string codec;
  if (thumb->type == LIBRAW_IMAGE_JPEG) {
    codec = "jpeg";
    bytes.assign(reinterpret_cast<const char*>(thumb->data), thumb->data_size);
  } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->colors == 3 &&
             (thumb->bits == 8 || thumb->bits == 16)) {
    codec = "pnm";
    bytes = "P6\n" + std::to_string(thumb->width) + " " + std::to_string(thumb->height) + "\n" +
            (thumb->bits == 8 ? "255" : "65535") + "\n";
    bytes.append(reinterpret_cast<const char*>(thumb->data), thumb->data_size);
  } else {
    return 0;
  }
  std::istringstream preview(bytes);
  const int result = readFromStream(preview, image, codec, decompress, 0);
  if (result > 0)
    image.setSourceCodecName(findWriterCodec(codec, "")->codecID());
  return result;
}

}  // namespace

bool identifiesAsCameraRaw(std::istream& stream) {
  stream.clear();
  stream.seekg(0);
  const int64_t size = remainingBytes(stream);
  bool identified = false;
  if (size > 0) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    StreamSource source(stream, size);
    identified = raw->open_datastream(&source) == LIBRAW_SUCCESS;
  }
  stream.clear();
  stream.seekg(0);
  return identified;
}

uint16_t rawGamma(uint16_t linear) {
  static const std::array<uint16_t, 65536> table = [] {
    std::array<uint16_t, 65536> t{};
    for (int v = 0; v < 65536; ++v)
      t[v] = uint16_t(int(65535.0 * std::pow(v / 65535.0, 0.45454545454545453)));
    return t;
  }();
  return table[linear];
}

unsigned exifOrientationFromFlip(int flip) {
  static const unsigned exif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? exif[flip] : 1;
}

int DCRAWCodec::readImage(std::istream& stream, Image& image, const std::string& decompress) {
  // A file that starts like a JPEG is one; the raw decoder would otherwise
  // judge some of them by their size alone.
  if (startsWith(stream, "\xFF\xD8", 2))
    return 0;
  const int64_t size = remainingBytes(stream);
  if (size <= 0)
    return 0;

  // One decoder per read: its destructor releases every buffer, whatever
  // path the read takes, so probing many files does not grow memory.
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  libraw_output_params_t& params = raw->imgdata.params;
  params.user_flip = 0;  // the image is turned once, below, by exifRotate
  params.output_bps = 16;
  params.gamm[0] = 1.0;  // linear output; the gamma curve is applied below
  params.gamm[1] = 1.0;
  params.no_auto_bright = 1;

  StreamSource source(stream, size);
  if (raw->open_datastream(&source) != LIBRAW_SUCCESS)
    return 0;  // not a camera raw file: the registry probes on
  const int flip = raw->imgdata.sizes.flip;

  if (decompress == "thumb") {
    const int result = readPreview(*raw, image, decompress);
    if (result > 0)
      return result;
  }

  int error = raw->unpack();
  if (error == LIBRAW_SUCCESS)
    error = raw->dcraw_process();
  if (error != LIBRAW_SUCCESS) {
    std::cerr << "lumbo: dcraw: " << libraw_strerror(error) << std::endl;
    return 0;
  }
  ProcessedImage out(raw->dcraw_make_mem_image(&error));
  if (!out || error != LIBRAW_SUCCESS || out->type != LIBRAW_IMAGE_BITMAP || out->colors != 3 ||
      out->bits != 16) {
    std::cerr << "lumbo: dcraw: " << libraw_strerror(error) << std::endl;
    return 0;
  }
  const unsigned width = out->width, height = out->height;
  if (!imageGeometryAcceptable(width, height, 3, 16))
    return 0;
  image.bps = 16;
  image.spp = 3;
  image.resize(int(width), int(height));
  const uint16_t* src = reinterpret_cast<const uint16_t*>(out->data);
  for (unsigned y = 0; y < height; ++y) {
    uint16_t* row = reinterpret_cast<uint16_t*>(image.pixelData() + size_t(y) * image.stride());
    for (size_t i = 0; i < size_t(width) * 3; ++i)
      row[i] = rawGamma(src[size_t(y) * width * 3 + i]);
  }
  out.reset();
  raw.reset();
  exifRotate(image, exifOrientationFromFlip(flip));
  return 1;
}

namespace {
DCRAWCodec dcrawPrototype;
CodecRegistration dcrawRegistration(&dcrawPrototype, CodecRank::DCRAW,
                                    {"dcraw", "arw", "crw", "cr2", "mrw", "nef", "orf", "raf",
                                     "pef", "x3f", "dcr", "kdc", "raw", "rw2", "srf", "sr2"});
}  // namespace

}  // namespace lumbo::codecs
