#include "codecs/ps.hh"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <locale>
#include <new>
#include <set>
#include <sstream>

#include "codecs/ASCII85.hh"
#include "codecs/Codecs.hh"
#include "codecs/CodecOptions.hh"
#include "codecs/Embedding.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

namespace {

PSCodec psPrototype;
CodecRegistration psRegistration(&psPrototype, CodecRank::PS, {"ps"});
EPSCodec epsPrototype;
CodecRegistration epsRegistration(&epsPrototype, CodecRank::EPS, {"eps"});

// Up to six significant digits, independent of the locale of the stream.
std::string psNumber(double value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

// PostScript syntax must not follow the user's locale (digit grouping,
// decimal commas): text is composed in the classic locale and then written.
// (Imbuing the caller's stream instead would reach its buffer, which a file
// buffer in the middle of writing does not take well.)
class PostScriptText : public std::ostringstream {
 public:
  PostScriptText() { imbue(std::locale::classic()); }
  void writeTo(std::ostream& stream) {
    const std::string text = str();
    stream.write(text.data(), std::streamsize(text.size()));
    str(std::string());
  }
};

enum class PSEncoding { ASCII85, Hex, JPEG };

// The encoding the option words ask for (JPEG over hex over ASCII85 when
// several are given); `recompress` is left for the JPEG writer, other words
// are reported in one line naming the writer.
PSEncoding chooseEncoding(const std::string& compress, const char* writer, bool& recompress) {
  std::set<std::string> options = parseOptionSet(compress);
  takeOption(options, "encodeascii85");  // the default
  const bool hex = takeOption(options, "encodehex");
  const bool jpeg = takeOption(options, "encodejpeg");
  recompress = takeOption(options, "recompress");
  if (!options.empty())
    std::cerr << writer << ": Unrecognized encoding option '" << joinOptions(options) << "'"
              << std::endl;
  return jpeg ? PSEncoding::JPEG : hex ? PSEncoding::Hex : PSEncoding::ASCII85;
}

bool resolutionUsable(const Image& image) {
  if (image.xres < 0 || image.yres < 0) {
    reportFailure(
        "PostScript", "",
        "negative resolution " + std::to_string(image.xres) + "x" + std::to_string(image.yres));
    return false;
  }
  return true;
}

// Decode ranges of n components: "0 1" each, or "1 0" each when inverted.
std::string decodeArray(int components, bool inverted) {
  std::string text;
  for (int c = 0; c < components; ++c)
    text += c ? (inverted ? " 1 0" : " 0 1") : (inverted ? "1 0" : "0 1");
  return text;
}

bool writeDocument(std::ostream& stream, Image& image, int quality, const std::string& compress,
                   bool encapsulated) {
  PostScriptPageSize size;
  if (!postScriptPageSize(image, size))
    return false;
  const std::string box =
      "0 0 " + std::to_string(size.widthCeil) + " " + std::to_string(size.heightCeil) + "\n";
  const std::string hiResBox = "0 0 " + psNumber(size.width) + " " + psNumber(size.height) + "\n";
  PostScriptText text;
  if (encapsulated) {
    text << "%!PS-Adobe-3.0 EPSF-3.0\n"
         << "%%BoundingBox: " << box << "%%HiResBoundingBox: " << hiResBox << "0 dict begin\n";
  } else {
    text << "%!PS-Adobe-3.0\n%%Creator:Olvarin\n"
         << "%%DocumentData: Clean7Bit\n%%LanguageLevel: 2\n"
         << "%%BoundingBox: " << box << "%%HiResBoundingBox: " << hiResBox
         << "%%EndComments\n%%BeginProlog\n0 dict begin\n%%EndProlog\n%%BeginPage\n\n";
  }
  text.writeTo(stream);
  if (!writePostScriptImage(stream, image, quality, compress, size.width / image.width,
                            size.height / image.height, encapsulated ? "EPSCodec" : "PSCodec"))
    return false;
  if (encapsulated)
    stream << "showpage\nend\n";
  else
    stream << "%%EndPage\nshowpage\nend\n";
  stream.flush();
  return stream.good();
}

}  // namespace

bool postScriptPageSize(const Image& image, PostScriptPageSize& size) {
  if (!resolutionUsable(image))
    return false;
  // One pixel is 1/r inch: the page is width * 72 / r points (72 dpi for 0).
  const long long xres = image.xres ? image.xres : 72;
  const long long yres = image.yres ? image.yres : 72;
  const long long w = image.width > 0 ? image.width : 0;
  const long long h = image.height > 0 ? image.height : 0;
  size.width = double(w) * 72 / double(xres);
  size.height = double(h) * 72 / double(yres);
  size.widthCeil = (w * 72 + xres - 1) / xres;
  size.heightCeil = (h * 72 + yres - 1) / yres;
  return true;
}

bool writePostScriptImage(std::ostream& stream, Image& image, int quality,
                          const std::string& compress, double scaleX, double scaleY,
                          const char* writer) {
  bool recompress = false;
  PSEncoding encoding = chooseEncoding(compress, writer, recompress);
  Image scratch;
  Image* source = nullptr;
  EmbeddedJPEG jpeg;
  try {
    // PostScript readers take at most 8 bits per component here.
    source = prepareForEmbedding(image, scratch, true);
    if (!source) {
      reportFailure("PostScript", "",
                    "cannot write an image of " + std::to_string(image.spp) + " samples of " +
                        std::to_string(image.bps) + " bits");
      return false;
    }
    if (encoding == PSEncoding::JPEG) {
      // Kept data that not every interpreter draws (arithmetic coding, cut
      // short) the JPEG codec encodes anew.
      const bool encoded =
          source->bps == 8 &&
          encodeEmbeddedJPEG(*source, quality, recompress ? "recompress" : "", jpeg);
      if (!encoded) {
        reportFailure("PostScript", "",
                      "cannot encode " + std::to_string(source->bps) + " bit JPEG, using ASCII85");
        encoding = PSEncoding::ASCII85;
      }
    }
    if (encoding != PSEncoding::JPEG && !source->pixelData()) {
      reportFailure("PostScript", "", "the image has no pixels");
      return false;
    }
  } catch (const std::bad_alloc&) {
    reportFailure("PostScript", "", "out of memory");
    return false;
  }

  const bool isJPEG = encoding == PSEncoding::JPEG;
  const int components = isJPEG ? jpeg.components : source->spp;
  const char* space = isJPEG ? jpeg.colorSpace() : components == 1 ? "DeviceGray" : "DeviceRGB";
  const int width = isJPEG ? jpeg.width : source->width;
  const int height = isJPEG ? jpeg.height : source->height;
  const char* filter = encoding == PSEncoding::Hex    ? "ASCIIHexDecode"
                       : encoding == PSEncoding::JPEG ? "ASCII85Decode filter /DCTDecode"
                                                      : "ASCII85Decode";
  PostScriptText text;
  text << "/" << space << " setcolorspace\n"
       << "<<\n"
       << "   /ImageType 1\n"
       << "   /Width " << width << " /Height " << height << "\n"
       << "   /BitsPerComponent " << (isJPEG ? 8 : source->bps) << "\n"
       << "   /Decode [" << decodeArray(components, isJPEG && jpeg.invertedCMYK) << "]\n"
       << "   /ImageMatrix [\n"
       << "       " << psNumber(1 / scaleX) << " 0.0\n"
       << "       0.0 " << psNumber(-1 / scaleY) << "\n"
       << "       0.0 " << height << "\n"
       << "   ]\n"
       << "   /DataSource currentfile /" << filter << " filter\n"
       << ">> image\n";
  text.writeTo(stream);

  if (isJPEG) {
    // Binary JPEG data would break a 7-bit clean file: it travels in ASCII85.
    encodeASCII85(stream, reinterpret_cast<const uint8_t*>(jpeg.data.data()), jpeg.data.size());
  } else {
    const uint8_t* samples = source->pixelData();
    const size_t bytes = size_t(source->stride()) * source->height;
    if (encoding == PSEncoding::Hex) {
      ASCIIHexEncoder hex(stream);
      hex.write(samples, bytes);
      hex.finish();
    } else {
      encodeASCII85(stream, samples, bytes);
    }
  }
  stream << "\n";
  return stream.good();
}

bool PSCodec::writeImage(std::ostream& stream, Image& image, int quality,
                         const std::string& compress) {
  return writeDocument(stream, image, quality, compress, false);
}

bool EPSCodec::writeImage(std::ostream& stream, Image& image, int quality,
                          const std::string& compress) {
  return writeDocument(stream, image, quality, compress, true);
}

}  // namespace lumbo::codecs
