#include "codecs/dcraw.hh"

#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iostream>
#include <istream>
#include <iterator>
#include <memory>
#include <new>
#include <sstream>

#include "codecs/ChildProcess.hh"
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

// The lengths of the headerless sensor dumps that LibRaw (0.20) takes for
// camera files by their size alone, from its table of such cameras.
const int64_t kHeaderlessRawSizes[] = {
    62464,    124928,   307200,   311696,   460800,   614400,   786432,   787456,   1138688,
    1409024,  1447680,  1540857,  1581060,  1652736,  1920000,  1976352,  2247168,  2465792,
    2658304,  2818048,  2842624,  2868726,  2937856,  2940928,  2969600,  3170304,  3178560,
    3217760,  3370752,  3763584,  3840000,  3884928,  4147200,  4151666,  4159302,  4162462,
    4771840,  4775936,  4841984,  4948608,  5067304,  5067316,  5107712,  5298000,  5364240,
    5382640,  5664912,  5865472,  5869568,  5939200,  6054400,  6114240,  6163328,  6166488,
    6218368,  6291456,  6299648,  6553440,  6573120,  6653280,  6721536,  6746112,  7426656,
    7438336,  7530816,  7542528,  7562048,  7684000,  7710960,  7753344,  7816704,  8998912,
    9116448,  9219600,  9243240,  9313536,  9631728,  9830400,  10134608, 10134620, 10186752,
    10223360, 10341600, 10383120, 10702848, 10782464, 10788864, 10834368, 10843712, 10979200,
    12241200, 12272756, 12310144, 12489984, 12582980, 12945240, 13248000, 15151104, 15360000,
    15467760, 15499264, 15534576, 15636240, 15967488, 15980544, 16098048, 16157136, 16215552,
    16224256, 16424960, 17326080, 17522688, 18000000, 18016000, 18653760, 18702336, 18763488,
    19131120, 19906560, 19976192, 20137344, 20389888, 20487168, 20500480, 21233664, 21936096,
    23887872, 24000000, 24192768, 24724224, 26023936, 26257920, 26357760, 28829184, 30858240,
    31850496, 32257024, 33292868, 41312256, 42923008, 44390468};

// LibRaw takes a file for a camera's by what its first 64 bytes hold (a
// TIFF or CIFF header, a maker's signature, a JPEG's start) or, for a
// headerless sensor dump, by its length; a shorter file never. Files that
// show none of these, such as the PNM, PCX, TGA and XPM files probed after
// this codec, are refused without a decoder process being started.
bool couldBeCameraRaw(std::istream& stream, int64_t size) {
  unsigned char head[64] = {};
  stream.clear();
  stream.seekg(0);
  stream.read(reinterpret_cast<char*>(head), sizeof head);
  const bool whole = stream.gcount() == std::streamsize(sizeof head);
  stream.clear();
  stream.seekg(0);
  if (!whole)
    return false;
  // Signatures as literals, their terminating zero left out (`at`) or
  // compared too (`is`, a whole 0-terminated text at the start).
  auto at = [&](size_t offset, const auto& magic) {
    return std::memcmp(head + offset, magic, sizeof magic - 1) == 0;
  };
  auto is = [&](const auto& magic) { return std::memcmp(head, magic, sizeof magic) == 0; };
  auto inFirst32 = [&](const char* magic) {
    return std::search(head, head + 32, magic, magic + 4) != head + 32;
  };
  if (inFirst32("MMMM") || inFirst32("IIII") || at(0, "II") || at(0, "MM") || at(0, "\xFF\xD8") ||
      at(25, "ARECOYK") || is("PXN") || is("qktk") || is("qktn") || at(0, "FUJIFILM") ||
      at(0, "RIFF") || at(0, "\0\001\0\001\0@") || at(0, "NOKIARAW") || at(0, "ARRI") ||
      at(0, "XPDS") || at(4, "RED1") || at(0, "DSC-Image") || at(0, "PWAD") || at(0, "\0MRM") ||
      at(0, "FOVb") || at(0, "CI") || at(4, "ftypcrx "))
    return true;
  // LibRaw keeps the length in 32 bits.
  const uint32_t length = uint32_t(size);
  if (std::binary_search(std::begin(kHeaderlessRawSizes), std::end(kHeaderlessRawSizes),
                         int64_t(int32_t(length))))
    return true;
  // A SMaL file holds its own length, after a version byte.
  const unsigned char* stored = head + (head[2] == 6 ? 8 : 3);
  return (uint32_t(stored[0]) | uint32_t(stored[1]) << 8 | uint32_t(stored[2]) << 16 |
          uint32_t(stored[3]) << 24) == length;
}

// What LibRaw made in memory (thumbnail or image), freed on every path.
struct ClearMem {
  void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ClearMem>;

// LibRaw is a decoder we cannot mend, and hostile files crash it, make it
// corrupt memory or keep it busy for hours. It therefore runs in a child
// process (ChildProcess) with limits of time: identification of a genuine
// file takes milliseconds, development time in proportion to the picture.
constexpr unsigned kIdentifySeconds = 3;

// The clock allows a child that works on a busy machine twice its processor
// time and half a minute more: only a child that waits reaches it.
ChildTimeLimits withClock(unsigned processorSeconds) {
  return {processorSeconds, 2 * processorSeconds + 30};
}

}  // namespace

// The picture's size comes from the file's header, so the allowance has a
// ceiling, or a header that claims 65535 x 65535 pixels would buy more than
// two hours. Here a 100-megapixel DNG develops in about 10 s of processor
// time (all threads); at that rate the largest picture an Image holds,
// about 700 megapixels of 16-bit RGB, takes some 75 s. Five minutes leaves
// a slower machine a wide margin.
unsigned developProcessorSeconds(int64_t rawPixels) {
  constexpr int64_t kMostSeconds = 300;
  return unsigned(std::clamp<int64_t>(30 + rawPixels / 500000, 30, kMostSeconds));
}

namespace {

// One decoder per child, set up for the codec's output: linear 16-bit RGB,
// not turned (exifRotate turns the image once, in the parent).
std::unique_ptr<LibRaw> makeDecoder() {
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  libraw_output_params_t& params = raw->imgdata.params;
  params.user_flip = 0;
  params.output_bps = 16;
  params.gamm[0] = 1.0;  // the gamma curve is applied to the result
  params.gamm[1] = 1.0;
  params.no_auto_bright = 1;
  return raw;
}

// What a decoding child sends, each reply a tag byte and its data:
//   NotRaw                                     the file is not a camera's
//   Note, uint32 length, text                  a line for the user; a reply follows
//   Failed, uint32 length, reason text         LibRaw refused to develop it
//   Preview, PreviewHeader, the file's bytes, End
//   Pixels, PixelsHeader, 16-bit RGB rows (gamma applied), End
// End follows only once the decoder is gone, so the parent takes an image
// only from a child that finished cleanly. The child's standard error leads
// nowhere: what the user is to see comes as a Note.
enum class Reply : char {
  NotRaw = 'N',
  Note = 'T',
  Failed = 'F',
  Preview = 'P',
  Pixels = 'I',
  End = 'E'
};
// Texts the child sends are at most this long.
constexpr uint32_t kLongestText = 1024;
struct PreviewHeader {
  char codec[8];  // "jpeg" or "pnm"
  uint64_t size;
};
struct PixelsHeader {
  uint32_t width, height;
  int32_t flip;  // LibRaw's orientation code
};

bool sendReply(int out, Reply reply) {
  return writeAll(out, &reply, 1);
}

bool sendText(int out, Reply reply, const std::string& text) {
  const uint32_t length = std::min(uint32_t(text.size()), kLongestText);
  return sendReply(out, reply) && writeAll(out, &length, sizeof length) &&
         writeAll(out, text.data(), length);
}

int sendFailure(int out, const std::string& reason) {
  return sendText(out, Reply::Failed, reason) ? 0 : 1;
}

// LibRaw's rendition of the embedded preview as a JPEG or PNM file; empty
// when the file has none or it comes in another form.
std::string previewFile(LibRaw& raw, std::string& codec, int out) {
  const int unpacked = raw.unpack_thumb();
  if (unpacked == LIBRAW_NO_THUMBNAIL)
    sendText(out, Reply::Note, "has no thumbnail.");
  if (unpacked != LIBRAW_SUCCESS)
    return {};
  int error = 0;
  ProcessedImage thumb(raw.dcraw_make_mem_thumb(&error));
  if (!thumb || error != LIBRAW_SUCCESS)
    return {};
  const char* data = reinterpret_cast<const char*>(thumb->data);
  if (thumb->type == LIBRAW_IMAGE_JPEG) {
    codec = "jpeg";
    return std::string(data, thumb->data_size);
  }
  if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->colors == 3 &&
      (thumb->bits == 8 || thumb->bits == 16)) {
    codec = "pnm";
    return "P6\n" + std::to_string(thumb->width) + " " + std::to_string(thumb->height) + "\n" +
           (thumb->bits == 8 ? "255" : "65535") + "\n" + std::string(data, thumb->data_size);
  }
  return {};
}

// The child's side of a read: identifies the file and sends the preview
// (when `preview` and there is one) or the developed picture.
int developInChild(std::istream& stream, int64_t size, bool preview, int out) try {
  auto raw = makeDecoder();
  StreamSource source(stream, size);
  if (raw->open_datastream(&source) != LIBRAW_SUCCESS)
    return sendReply(out, Reply::NotRaw) ? 0 : 1;
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  allowMoreTime(withClock(developProcessorSeconds(int64_t(sizes.raw_width) * sizes.raw_height)));
  const int flip = sizes.flip;

  if (preview) {
    PreviewHeader header{};
    std::string codec;
    const std::string bytes = previewFile(*raw, codec, out);
    if (!bytes.empty()) {
      raw.reset();
      std::strncpy(header.codec, codec.c_str(), sizeof header.codec - 1);
      header.size = bytes.size();
      return sendReply(out, Reply::Preview) && writeAll(out, &header, sizeof header) &&
                     writeAll(out, bytes.data(), bytes.size()) && sendReply(out, Reply::End)
                 ? 0
                 : 1;
    }
  }

  int error = raw->unpack();
  if (error == LIBRAW_SUCCESS)
    error = raw->dcraw_process();
  if (error != LIBRAW_SUCCESS)
    return sendFailure(out, libraw_strerror(error));
  ProcessedImage picture(raw->dcraw_make_mem_image(&error));
  if (!picture || error != LIBRAW_SUCCESS || picture->type != LIBRAW_IMAGE_BITMAP ||
      picture->colors != 3 || picture->bits != 16)
    return sendFailure(out, libraw_strerror(error));
  const PixelsHeader header{picture->width, picture->height, flip};
  if (!imageGeometryAcceptable(header.width, header.height, 3, 16))
    return sendFailure(out, "the picture is too large");
  uint16_t* samples = reinterpret_cast<uint16_t*>(picture->data);
  const size_t count = size_t(header.width) * header.height * 3;
  for (size_t i = 0; i < count; ++i)
    samples[i] = rawGamma(samples[i]);
  if (!sendReply(out, Reply::Pixels) || !writeAll(out, &header, sizeof header) ||
      !writeAll(out, samples, count * sizeof *samples))
    return 1;
  picture.reset();
  raw.reset();
  return sendReply(out, Reply::End) ? 0 : 1;
} catch (const std::bad_alloc&) {
  return sendFailure(out, "not enough memory");
}

// The embedded preview as the child sends it: a file for `codec`.
struct Preview {
  std::string codec;  // "jpeg" or "pnm"
  std::string bytes;
};

enum class ChildRead { Failed, Picture, Preview };

// The parent's side of a read: the developed picture into `image`, or,
// when `preview` is given and the file has a preview LibRaw can render,
// that preview into it. A failure other than "not a camera file" is
// reported in one line, as the reader's refusal.
ChildRead readFromChild(std::istream& stream, int64_t size, Image& image, Preview* preview) {
  rawGamma(0);  // the child inherits the curve instead of computing it again
  ChildProcess child([&](int out) { return developInChild(stream, size, preview != nullptr, out); },
                     withClock(kIdentifySeconds));
  // Whatever the child did with the stream, the caller finds it rewound.
  auto rewind = [&]() {
    stream.clear();
    stream.seekg(0);
  };
  auto fail = [&](const std::string& reason) {
    child.finish();
    rewind();
    refuseRead("read", reason);
    return ChildRead::Failed;
  };
  // Why the child stopped sending.
  auto childFailure = [&]() {
    child.finish();
    return fail(child.failure().empty()
                    ? "the camera raw decoder stopped before its reply was complete"
                    : "the camera raw decoder " + child.failure());
  };
  // The end of a reply: the child is gone, having finished cleanly.
  auto complete = [&]() {
    Reply end{};
    const bool whole = child.read(&end, 1) && end == Reply::End && child.finish();
    rewind();
    return whole;
  };

  // A text the child sends; false when it does not arrive whole. A child
  // that a hostile file took over could send anything: control characters
  // do not reach the user's terminal.
  auto readText = [&](std::string& text) {
    uint32_t length = 0;
    if (!child.read(&length, sizeof length) || length > kLongestText)
      return false;
    text.resize(length);
    if (!child.read(&text[0], length))
      return false;
    for (char& c : text)
      if (std::iscntrl(static_cast<unsigned char>(c)))
        c = '?';
    return true;
  };

  Reply reply{};
  if (!child.read(&reply, 1))
    return childFailure();
  // Lines for the user come before the reply proper.
  while (reply == Reply::Note) {
    std::string note;
    if (!readText(note))
      return childFailure();
    std::cerr << note << std::endl;
    if (!child.read(&reply, 1))
      return childFailure();
  }
  switch (reply) {
    case Reply::NotRaw:
      child.finish();
      rewind();
      return ChildRead::Failed;
    case Reply::Failed: {
      std::string reason;
      if (!readText(reason))
        return childFailure();
      return fail("the camera raw decoder reports: " + reason);
    }
    case Reply::Preview: {
      PreviewHeader header{};
      if (!preview)
        return fail("the camera raw decoder sent a preview not asked for");
      if (!child.read(&header, sizeof header))
        return childFailure();
      header.codec[sizeof header.codec - 1] = 0;
      preview->codec = header.codec;
      if ((preview->codec != "jpeg" && preview->codec != "pnm") || header.size > uint64_t(1) << 32)
        return fail("the camera raw decoder sent a preview that cannot be read");
      preview->bytes.resize(size_t(header.size));
      if (!child.read(&preview->bytes[0], preview->bytes.size()) || !complete())
        return childFailure();
      return ChildRead::Preview;
    }
    case Reply::Pixels: {
      PixelsHeader header{};
      if (!child.read(&header, sizeof header))
        return childFailure();
      if (!imageGeometryAcceptable(header.width, header.height, 3, 16))
        return fail("the camera raw decoder sent a picture of impossible size");
      image.bps = 16;
      image.spp = 3;
      uint8_t* pixels = image.resizeForOverwrite(int(header.width), int(header.height));
      if (!child.read(pixels, size_t(image.stride()) * image.height) || !complete())
        return childFailure();
      exifRotate(image, exifOrientationFromFlip(header.flip));
      return ChildRead::Picture;
    }
    default:
      return fail("the camera raw decoder sent an unknown reply");
  }
}

}  // namespace

bool identifiesAsCameraRaw(std::istream& stream) {
  stream.clear();
  stream.seekg(0);
  const int64_t size = remainingBytes(stream);
  bool identified = false;
  if (size > 0 && couldBeCameraRaw(stream, size)) {
    ChildProcess child(
        [&](int) {
          auto raw = makeDecoder();
          StreamSource source(stream, size);
          return raw->open_datastream(&source) == LIBRAW_SUCCESS ? 0 : 1;
        },
        withClock(kIdentifySeconds));
    // A decoder that crashed on the file did not take it for a camera's.
    identified = child.finish();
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
  if (size <= 0 || !couldBeCameraRaw(stream, size))
    return 0;

  Preview preview;
  switch (readFromChild(stream, size, image, decompress == "thumb" ? &preview : nullptr)) {
    case ChildRead::Failed:
      return 0;
    case ChildRead::Picture:
      return 1;
    case ChildRead::Preview:
      break;
  }
  // The preview is read by the codec its format names. Probing is not
  // used: it could come back into this codec.
  std::istringstream previewStream(preview.bytes);
  const int result = readFromStream(previewStream, image, preview.codec, decompress, 0);
  if (result > 0) {
    image.setSourceCodecName(findWriterCodec(preview.codec, "")->codecID());
    return result;
  }
  // A preview our codecs cannot read: the picture instead.
  return readFromChild(stream, size, image, nullptr) == ChildRead::Picture ? 1 : 0;
}

namespace {
DCRAWCodec dcrawPrototype;
CodecRegistration dcrawRegistration(&dcrawPrototype, CodecRank::DCRAW,
                                    {"dcraw", "arw", "crw", "cr2", "mrw", "nef", "orf", "raf",
                                     "pef", "x3f", "dcr", "kdc", "raw", "rw2", "srf", "sr2"});
}  // namespace

}  // namespace lumbo::codecs
