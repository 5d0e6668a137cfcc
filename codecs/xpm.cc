/*
 * Reads XPM images through a colour table and writes gray images as C source text. For reading,
 * the text after the first line is held in one string, and StringLiterals hands out its quoted
 * strings in order: the values line, then the colour lines, then the pixel rows. Symbols, words
 * and rows are views into that string, so it has to outlive them. Pixels are first stored as table
 * indexes, which dePalette then resolves with the colour tables. Writing needs no table from the
 * image, since the gray levels and their symbols follow from the bit depth.
 */
#include "codecs/xpm.hh"

#include <cctype>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codecs/Codecs.hh"
#include "codecs/CodecOptions.hh"
#include "codecs/RasterCodecs.hh"
#include "image/Colorspace.hh"
#include "image/Image.hh"

namespace lumbo::codecs {

namespace {

const char kMagic[] = "/* XPM */";
// Symbols of the writer: printable, and nothing that needs escaping in C.
const char kSymbols[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The terminating null is not a symbol, which leaves 62.
const int kSymbolCount = sizeof kSymbols - 1;

int refuse(const std::string& reason) {
  return refuseFile("XPM", reason);
}

// The string literals of the C source one after the other, as views into
// the text; comments outside them are skipped.
class StringLiterals {
 public:
  explicit StringLiterals(const std::string& text) : text_(text) {}

  // False when the text holds no further (terminated) string.
  bool next(std::string_view& literal) {
    const size_t n = text_.size();
    while (at_ < n) {
      if (text_.compare(at_, 2, "/*") == 0) {
        const size_t end = text_.find("*/", at_ + 2);
        at_ = end == std::string::npos ? n : end + 2;
      } else if (text_.compare(at_, 2, "//") == 0) {
        const size_t end = text_.find('\n', at_);
        at_ = end == std::string::npos ? n : end + 1;
      } else if (text_[at_] == '"') {
        const size_t end = text_.find('"', at_ + 1);
        if (end == std::string::npos)
          break;  // an unterminated string ends the data
        literal = std::string_view(text_.data() + at_ + 1, end - at_ - 1);
        at_ = end + 1;
        return true;
      } else {
        ++at_;
      }
    }
    // Stay at the end, so that further calls also return false.
    at_ = n;
    return false;
  }

 private:
  // A reference, not a copy: the text must live as long as this object and the views it returned.
  const std::string& text_;
  size_t at_ = 0;
};

// Splits at white space; runs of it yield no empty words. The results point into the memory behind
// `text`. The casts matter because isspace is undefined for negative char values.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    const size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    if (i > start)
      result.push_back(text.substr(start, i - start));
  }
  return result;
}

// Accepts plain decimal digits only, so a sign is refused and a result is never negative. Nine
// digits at most keep the value within a 32-bit long.
bool parseNumber(std::string_view word, long& value) {
  if (word.empty() || word.size() > 9)
    return false;
  value = 0;
  for (char c : word) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// "#" and 1 to 4 hexadecimal digits per component, each scaled to 8 bits.
bool parseHexColour(std::string_view value, uint8_t rgb[3]) {
  // The length admits 4, 7, 10 or 13 characters, that is 1 to 4 digits for each of three
  // components.
  if (value.size() < 4 || value[0] != '#' || (value.size() - 1) % 3 != 0 || value.size() > 13)
    return false;
  const size_t digits = (value.size() - 1) / 3;
  const unsigned long maximum = (1ul << (4 * digits)) - 1;
  for (int c = 0; c < 3; ++c) {
    unsigned long v = 0;
    for (size_t d = 0; d < digits; ++d) {
      const int ch = static_cast<unsigned char>(value[1 + c * digits + d]);
      if (!std::isxdigit(ch))
        return false;
      v = v * 16 + (std::isdigit(ch) ? ch - '0' : std::tolower(ch) - 'a' + 10);
    }
    // Adding half the maximum rounds to nearest. In "#F80" the maximum is 15: F gives (15 * 255 +
    // 7) / 15 = 255 and 8 gives (8 * 255 + 7) / 15 = 136.
    rgb[c] = uint8_t((v * 255 + maximum / 2) / maximum);
  }
  return true;
}

// These words end a colour value in readXPM, which is how a name of several words can be told from
// the next key.
bool isColourKey(std::string_view word) {
  return word == "c" || word == "m" || word == "s" || word == "g" || word == "g4";
}

// Returns 0 without a message when the first line is not the XPM mark; after that line, faults in
// the data are reported through refuse.
int readXPM(std::istream& stream, Image& image) {
  // Room for the mark, one '\r' and the terminating null. A longer first line makes getline set
  // the fail bit, which is tested below.
  char first[sizeof kMagic + 1] = {};
  stream.getline(first, sizeof first);
  std::string firstLine(first);
  if (!firstLine.empty() && firstLine.back() == '\r')
    firstLine.pop_back();
  if (!stream || firstLine != kMagic)
    return 0;
  const std::string text((std::istreambuf_iterator<char>(stream)),
                         std::istreambuf_iterator<char>());
  StringLiterals strings(text);
  std::string_view line;

  long width, height, colours, charsPerPixel;
  const std::vector<std::string_view> values =
      strings.next(line) ? words(line) : std::vector<std::string_view>();
  if (values.size() < 4 || !parseNumber(values[0], width) || !parseNumber(values[1], height) ||
      !parseNumber(values[2], colours) || !parseNumber(values[3], charsPerPixel) || colours < 1 ||
      charsPerPixel < 1)
    return refuse("invalid values line");
  if (colours > 65536)
    return refuse(std::to_string(colours) + " colours are more than 65536");
  // Pixels hold table indexes for now, and 8 bits reach only index 255.
  const int bps = colours > 256 ? 16 : 8;
  if (!imageGeometryAcceptable(width, height, 1, bps))
    return refuse("invalid image size " + std::to_string(width) + "x" + std::to_string(height));
  // Every pixel is `charsPerPixel` characters of the file.
  if (int64_t(width) * charsPerPixel * height > int64_t(text.size()))
    return refuse("truncated data: " + std::to_string(height) + " rows of " +
                  std::to_string(width) + " pixels do not fit into the file");

  std::vector<uint16_t> red(colours), green(colours), blue(colours);
  std::unordered_map<std::string_view, int> symbols;
  bool reportedName = false;
  for (long i = 0; i < colours; ++i) {
    if (!strings.next(line))
      return refuse("truncated colour table");
    if (line.size() < size_t(charsPerPixel))
      return refuse("colour " + std::to_string(i) + " has no symbol");
    symbols.emplace(line.substr(0, charsPerPixel), int(i));  // the first one counts
    // The symbol is cut off by length before splitting, because it may itself contain spaces or
    // look like a key.
    const std::vector<std::string_view> fields = words(line.substr(charsPerPixel));
    size_t key = 0;
    // Looks for the "c" entry wherever it stands: "m white c #FF0000" skips the first pair.
    while (key < fields.size() && fields[key] != "c")
      ++key;
    if (key == fields.size())
      return refuse("XPM color type: " + (fields.empty() ? "" : std::string(fields[0])) +
                    " not yet implemented.");
    // The value runs up to the next key (names may hold spaces).
    std::string value;
    // Rejoins the words with single spaces, so "c light blue m white" yields "light blue".
    for (size_t f = key + 1; f < fields.size() && !isColourKey(fields[f]); ++f)
      value += (value.empty() ? "" : " ") + std::string(fields[f]);
    uint8_t rgb[3] = {0, 0, 0};
    // Named colours read as black; one line tells.
    if (!parseHexColour(value, rgb) && lowerCase(value) != "none" && !reportedName) {
      std::cerr << "Unrecognized color: " << value << std::endl;
      reportedName = true;
    }
    // Multiplying by 257 repeats the byte in both halves of the 16-bit value: 255 becomes 65535
    // and 0x88 becomes 0x8888.
    red[i] = uint16_t(rgb[0] * 257);
    green[i] = uint16_t(rgb[1] * 257);
    blue[i] = uint16_t(rgb[2] * 257);
  }

  image.setResolution(0, 0);
  uint8_t* pixels = sizeDecodedImage(image, int(width), int(height), 1, bps);
  const size_t stride = image.stride();
  bool reportedMissing = false;
  int index = 0;
  // Caches the last symbol so that a run of equal pixels costs one lookup. It starts empty and
  // therefore differs from the first symbol, which has at least one character.
  std::string_view previous;
  for (long y = 0; y < height; ++y) {
    std::string_view row;
    if (!strings.next(row))
      return refuse("truncated data: " + std::to_string(y) + " of " + std::to_string(height) +
                    " rows");
    // Only a short row is refused; characters beyond the last pixel are ignored.
    if (row.size() < size_t(width * charsPerPixel))
      return refuse("row " + std::to_string(y) + " is shorter than " + std::to_string(width) +
                    " pixels");
    uint8_t* out = pixels + size_t(y) * stride;
    for (long x = 0; x < width; ++x) {
      const std::string_view symbol = row.substr(size_t(x * charsPerPixel), charsPerPixel);
      if (symbol != previous) {
        const auto found = symbols.find(symbol);
        if (found != symbols.end()) {
          index = found->second;
        } else if (!reportedMissing) {
          // Unknown symbols repeat the previous colour; one line tells.
          std::cerr << "Not in color map: '" << symbol << "'!" << std::endl;
          reportedMissing = true;
        }
        // Set for unknown symbols too, so a run of them keeps the same index without new lookups.
        // At the very first pixel that index is 0.
        previous = symbol;
      }
      if (bps == 16)
        store16(out + 2 * x, uint16_t(index));
      else
        out[x] = uint8_t(index);
    }
  }
  // The table lengths equal `colours`, and the stored indexes are below that, as they come from
  // the symbol map or are the initial 0.
  dePalette(image, int(colours), red.data(), green.data(), blue.data());
  return 1;
}

// Gray images: one colour per level of the image's depth (16-bit images
// are reduced to 8 bits), each named by one or two symbol characters.
bool writeXPM(std::ostream& stream, Image& image) {
  if (image.spp != 1)
    return refuseWrite("XPM", "writes gray images only, not images of " +
                                  std::to_string(image.spp) + " samples per pixel");
  const int bps = image.bps;
  if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16)
    return refuseWrite("XPM", std::to_string(bps) + "-bit gray not supported");
  const uint8_t* pixels = image.pixelData();
  if (!pixels || image.width <= 0 || image.height <= 0)
    return refuseWrite("XPM", "no pixels to write");
  // 1, 2 and 4 bits need 2, 4 and 16 colours, which one character can name; 8 and 16 bits need 256
  // and take two.
  const int bits = bps == 16 ? 8 : bps;
  const int colours = 1 << bits;
  const int charsPerPixel = colours <= kSymbolCount ? 1 : 2;
  if (colours > kSymbolCount * kSymbolCount)
    return refuseWrite("XPM",
                       std::to_string(colours) + " colours are more than the symbols can name");
  // Two-character names are the index in base 62: 200 is 3 * 62 + 14, hence "do". The braces make
  // a string of both characters; parentheses would select the count-and-character constructor.
  auto symbol = [&](int i) {
    return charsPerPixel == 1 ? std::string(1, kSymbols[i])
                              : std::string{kSymbols[i / kSymbolCount], kSymbols[i % kSymbolCount]};
  };

  stream << kMagic << "\nstatic char * Olvarin[] = {\n\"" << image.width << ' ' << image.height
         << ' ' << colours << ' ' << charsPerPixel << "\",\n";
  static const char hex[] = "0123456789ABCDEF";
  for (int i = 0; i < colours; ++i) {
    // Spreads the levels over 0..255 so that the last is full white: 2-bit images get 0, 85, 170
    // and 255. There are at least two colours, so the divisor is never 0.
    const int v = i * 255 / (colours - 1);
    const char level[2] = {hex[v >> 4], hex[v & 15]};
    stream << '"' << symbol(i) << "\tc #";
    for (int c = 0; c < 3; ++c)
      stream.write(level, 2);
    stream << "\",\n";
  }
  const size_t stride = image.stride();
  std::string line;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    line.assign(1, '"');
    for (int x = 0; x < image.width; ++x) {
      int level;
      if (bps == 16)
        level = reinterpret_cast<const uint16_t*>(row)[x] >> 8;
      else if (bps == 8)
        level = row[x];
      else
        level = (row[x * bps / 8] >> (8 - bps - x * bps % 8)) & ((1 << bps) - 1);
      line += symbol(level);
    }
    // The last row closes the C array instead of adding a comma.
    line += y + 1 < image.height ? "\",\n" : "\"};\n";
    stream.write(line.data(), std::streamsize(line.size()));
  }
  return bool(stream);
}

// Must stay ahead of the registration, which takes its address: objects in one source file are
// constructed in order of declaration.
XPMCodec xpmPrototype;
CodecRegistration xpmRegistration(&xpmPrototype, CodecRank::XPM, {"xpm"});

}  // namespace

int XPMCodec::readImage(std::istream& stream, Image& image, const std::string&) {
  return readGuarded("XPM", [&] { return readXPM(stream, image); });
}

// Quality and compression options have no effect on the text written.
bool XPMCodec::writeImage(std::ostream& stream, Image& image, int, const std::string&) {
  return writeXPM(stream, image);
}

}  // namespace lumbo::codecs
