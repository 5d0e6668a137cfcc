// Standard Type 1 fonts (Courier and Helvetica with their bold and oblique
// forms), never embedded. Each is a single-byte font: a code point gets its
// WinAnsiEncoding code when that is free, otherwise a free code; codes whose
// meaning differs from WinAnsiEncoding are declared by an encoding with
// Differences and a ToUnicode CMap, so the text stays searchable.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "pdf/PDFObjects.hh"

namespace lumbo::pdf {

// The codes of a font that differ from WinAnsiEncoding, by code.
class PDFFontEncoding : public PDFObject {
 public:
  explicit PDFFontEncoding(PDFXref& xref) : PDFObject(xref) {}
  void writeBody(PDFOutput& out) override;
  std::map<uint8_t, uint32_t> codes;
};

class PDFToUnicode : public PDFStream {
 public:
  PDFToUnicode(PDFXref& xref, const PDFFontEncoding& encoding)
      : PDFStream(xref), encoding_(encoding) {}
  void writeDictionary(PDFOutput& out) override;
  void writeStream(PDFOutput& out) override;
  // The CMap text.
  std::string cmap() const;

 private:
  const PDFFontEncoding& encoding_;
};

class PDFFont : public PDFObject {
 public:
  // `number` is the font's resource number (/F1 for the first font).
  PDFFont(PDFXref& xref, std::string baseFont, unsigned number);
  ~PDFFont() override;

  std::string resourceName() override { return "/F" + std::to_string(number_); }
  std::string resourceType() override { return "/Font"; }
  const std::string& baseFont() const { return baseFont_; }

  // The byte code for a code point; 0 when none is left.
  uint8_t mapCodepoint(uint32_t codepoint);
  // Writes the font dictionary; the encoding and ToUnicode objects, when
  // the font needs them, are made now and follow it in the file.
  void writeBody(PDFOutput& out) override;
  // True while messages about characters this font cannot take are still
  // worth printing (a few per font, not one per character).
  bool report() { return messages_++ < 8; }

 private:
  PDFXref& xref_;
  std::unique_ptr<PDFFontEncoding> encoding_;
  std::unique_ptr<PDFToUnicode> toUnicode_;
  std::string baseFont_;
  unsigned number_;
  bool inUse_[256] = {};
  std::map<uint32_t, uint8_t> codes_;
  int messages_ = 0;
};

}  // namespace lumbo::pdf
