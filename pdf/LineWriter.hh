// Writes the glyphs of one text run, collected by the hOCR layout with their
// x positions and the kerning between them: as invisible text on the current
// PDF page, in positioned chunks, or as a piece of a plain-text, HTML or RTF
// document.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "pdf/PDFCodec.hh"

namespace lumbo::pdf {

// Limits the messages one conversion prints: hostile input must not turn
// into millions of lines on standard error.
class MessageBudget {
 public:
  // True while the message is still to be printed.
  bool allow() { return ++count_ <= kShown; }
  // Prints how many were left out, if any.
  void summarize(const char* what) const;

 private:
  static const int kShown = 20;
  int count_ = 0;
};

class LineWriter {
 public:
  // `pdf` for PDF output; otherwise `out` with the format "txt", "html" or
  // "rtf".
  LineWriter(PDFCodec* pdf, std::ostream* out, std::string format, MessageBudget& messages)
      : pdf_(pdf), out_(out), format_(std::move(format)), messages_(messages) {}

  // Writes the collected glyphs, if any, and empties the lists.
  // `endOfRun` writes the line end (or, with `continues`, the separator to
  // the next line's text).
  void flush(bool endOfRun, bool continues);

  bool empty() const { return glyphs.empty(); }

  std::vector<uint32_t> glyphs;
  // Thousandths of the font size; entry i is the adjustment after glyph i.
  std::vector<int> kerning;
  std::vector<float> positions;  // points, one per glyph
  float size = 0;                // points
  float baseline = 0;            // points from the top of the page
  std::string font;
  bool underline = false;

 private:
  void writePDF();
  void writeText(bool endOfRun, bool continues);

  PDFCodec* pdf_;
  std::ostream* out_;
  std::string format_;
  MessageBudget& messages_;
  bool firstSegment_ = true;
};

// The PDF chunking steps, exposed for their tests: smooths the kerning
// values with their neighbours, moves a kerning before a blank onto the
// blank, clears the small ones and makes the rest even.
void smoothKerning(std::vector<int>& kerning, const std::vector<uint32_t>& glyphs);

}  // namespace lumbo::pdf
