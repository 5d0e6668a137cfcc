#include "pdf/PDFFonts.hh"

#include <cstdio>
#include <iostream>
#include <vector>

#include "image/ZStream.hh"
#include "pdf/PDFGlyphs.hh"
#include "pdf/PDFOutput.hh"

namespace lumbo::pdf {

namespace {

// A ToUnicode section may hold at most 100 entries.
const size_t kCMapSectionLimit = 100;

std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// The code point as UTF-16 in hex: four digits, or a surrogate pair of
// eight for code points above U+FFFF.
std::string utf16Hex(uint32_t codepoint) {
  if (codepoint < 0x10000)
    return hex(codepoint, 4);
  const uint32_t v = codepoint - 0x10000;
  return hex(0xD800 + (v >> 10), 4) + hex(0xDC00 + (v & 0x3FF), 4);
}

}  // namespace

void PDFFontEncoding::writeBody(PDFOutput& out) {
  out << "<</Type/Encoding/BaseEncoding/WinAnsiEncoding/Differences[";
  int previous = -2;
  for (const auto& entry : codes) {
    const int code = entry.first;
    const uint32_t codepoint = entry.second;
    if (code != previous + 1) {
      if (previous != -2)
        out << ' ';
      out << code;
    }
    previous = code;
    const GlyphInfo info = glyphInfo(codepoint);
    if (info.name) {
      out << '/' << info.name;
    } else {
      // The glyph list's own name for a code point it does not list.
      char name[16];
      std::snprintf(name, sizeof name, "/u%04X", unsigned(codepoint));
      out << name;
    }
  }
  out << "]>>";
}

void PDFToUnicode::writeDictionary(PDFOutput& out) {
  out << "/Filter/FlateDecode";
}

std::string PDFToUnicode::cmap() const {
  std::string text =
      "<<\n/CIDInit\n/ProcSet findresource begin 12 dict begin begincmap\n/CIDSystemInfo\n<<\n"
      "/Registry (QJ)\n/Ordering(UCS)\n/Supplement 0\n>> def\n/CMapName /QJ def\n"
      "1 begincodespacerange\n<00> <ff>\nendcodespacerange\n";
  const auto& codes = encoding_.codes;
  size_t left = codes.size();
  auto entry = codes.begin();
  while (left > 0) {
    const size_t section = left < kCMapSectionLimit ? left : kCMapSectionLimit;
    // One entry a code: Ghostscript's text extraction ignores the same map
    // written as ranges of one code.
    text += std::to_string(section) + " beginbfchar\n";
    for (size_t i = 0; i < section; ++i, ++entry)
      text += "<" + hex(entry->first, 2) + "> <" + utf16Hex(entry->second) + ">\n";
    text += "endbfchar\n";
    left -= section;
  }
  text += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n>>\n";
  return text;
}

void PDFToUnicode::writeStream(PDFOutput& out) {
  const std::string text = cmap();
  if (!deflateToStream(out, text.data(), int(text.size()), 9)) {
    // A file that could not take the bytes is told by its owner.
    if (out.ok())
      std::cerr << "PDFCodec: invalid stream!" << std::endl;
    out.clear();
  }
}

PDFFont::PDFFont(PDFXref& xref, std::string baseFont, unsigned number)
    : PDFObject(xref), xref_(xref), baseFont_(std::move(baseFont)), number_(number) {}

PDFFont::~PDFFont() = default;

uint8_t PDFFont::mapCodepoint(uint32_t codepoint) {
  auto known = codes_.find(codepoint);
  if (known != codes_.end())
    return known->second;
  auto take = [&](uint8_t code) {
    inUse_[code] = true;
    codes_[codepoint] = code;
    return code;
  };
  const uint8_t standard = glyphInfo(codepoint).winAnsi;
  if (standard) {
    if (!inUse_[standard])
      return take(standard);
    if (report())
      std::cerr << "default mapping already remapped, in use" << std::endl;
  }
  // Control codes first (never text in WinAnsiEncoding), then the top codes
  // downwards, then the printable ASCII ones. 0, 32 and 255 stay unused.
  static const std::vector<uint8_t> searchOrder = [] {
    std::vector<uint8_t> order;
    for (int c = 1; c <= 31; ++c)
      order.push_back(uint8_t(c));
    for (int c = 254; c >= 126; --c)
      order.push_back(uint8_t(c));
    for (int c = 33; c <= 125; ++c)
      order.push_back(uint8_t(c));
    return order;
  }();
  for (uint8_t code : searchOrder)
    if (!inUse_[code])
      return take(code);
  if (report())
    std::cerr << "failed to find free codepoint, all used!" << std::endl;
  return 0;
}

void PDFFont::writeBody(PDFOutput& out) {
  for (const auto& entry : codes_) {
    // A code needs declaring when WinAnsiEncoding reads it as another code
    // point (this includes the no-break space on the space's code).
    if (winAnsiToUnicode(entry.second) == entry.first)
      continue;
    if (!encoding_) {
      encoding_.reset(new PDFFontEncoding(xref_));
      toUnicode_.reset(new PDFToUnicode(xref_, *encoding_));
    }
    encoding_->codes[entry.second] = entry.first;
  }
  out << "<</Type/Font/Subtype/Type1/BaseFont/" << baseFont_ << "/Encoding";
  if (!encoding_) {
    out << "/WinAnsiEncoding>>";
    return;
  }
  out << ' ' << encoding_->reference() << "/ToUnicode " << toUnicode_->reference();
  if (!isStandardFont(baseFont_))
    std::cerr << "unknown font widths: " << baseFont_ << std::endl;
  std::map<int, int> widths;
  for (const auto& entry : codes_)
    widths[entry.second] = glyphWidth(baseFont_, entry.first);
  const int first = widths.begin()->first, last = widths.rbegin()->first;
  out << "/FirstChar " << first << "/LastChar " << last << "/Widths[";
  for (int code = first; code <= last; ++code) {
    if (code > first)
      out << ' ';
    auto width = widths.find(code);
    out << (width == widths.end() ? 600 : width->second);
  }
  out << "]>>";
  addDependent(encoding_.get());
  addDependent(toUnicode_.get());
}

}  // namespace lumbo::pdf
