// Writes the text of one run of a line, collected by the hOCR layout: as
// invisible PDF text on the current page, each word fitted to its box, or as
// a piece of a plain-text, HTML or RTF document.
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

// One word of the PDF text layer: its glyphs, in one or more fonts, are
// stretched or squeezed to run from x1 to x2 (points from the page's left
// edge).
struct PlacedWord {
  struct Piece {
    std::string font;
    std::u32string text;
  };
  double x1 = 0, x2 = 0;
  std::vector<Piece> pieces;
};

class LineWriter {
 public:
  // `pdf` for PDF output; otherwise `out` with the format "txt", "html" or
  // "rtf".
  LineWriter(PDFCodec* pdf, std::ostream* out, std::string format, MessageBudget& messages)
      : pdf_(pdf), out_(out), format_(std::move(format)), messages_(messages) {}

  // Text output: writes the collected glyphs, if any, and empties the list.
  // `endOfRun` writes the line end (or, with `continues`, the separator to
  // the next line's text).
  void flush(bool endOfRun, bool continues);

  // PDF output: the run's words, left to right, at the size and baseline
  // set below. `following` is where the line's next word starts when one
  // follows in a later run (NaN when none does): a blank is written after
  // every word that another follows.
  void writeWords(const std::vector<PlacedWord>& words, double following);

  std::vector<uint32_t> glyphs;
  float size = 0;      // points
  float baseline = 0;  // points from the top of the page
  std::string font;
  bool underline = false;

 private:
  void writeText(bool endOfRun, bool continues);

  PDFCodec* pdf_;
  std::ostream* out_;
  std::string format_;
  MessageBudget& messages_;
  bool firstSegment_ = true;
};

}  // namespace lumbo::pdf
