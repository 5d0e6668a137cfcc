// Walks the token lines of one bundle orientation, finds quiet zones and
// tries the symbology scanners on each; yields the codes one by one.
#pragma once

#include "bardecode/Scanner.hh"
#include "bardecode/Tokenizer.hh"

namespace lumbo::BarDecode {

// Where a code was read: the row (column) of the bundle's first line, and
// the start of the code's first bar and the end of its last bar along the
// line, in pixels.
struct Placement {
  int across = 0;
  int start = 0;
  int end = 0;
};

template <bool vertical>
class BarcodeIterator {
 public:
  // `directions`: forward (1) and reverse (4) along the lines. Throws
  // std::invalid_argument for a line count or skip below 1.
  BarcodeIterator(const Image* image, int concurrentLines, int lineSkip, unsigned typeMask,
                  unsigned directions);
  // The current token points into the object's own token vector.
  BarcodeIterator(const BarcodeIterator&) = delete;
  BarcodeIterator& operator=(const BarcodeIterator&) = delete;

  // To the next code; `end()` once none follows.
  void next();
  bool end() const { return atEnd_; }
  const scanner_result_t& operator*() const { return current_; }
  const Placement& placement() const { return placement_; }

 private:
  // The first scanner that reads a code at the quiet zone `at`.
  scanner_result_t tryScanners(token_iterator& at, int startX, int startY) const;
  // Whether the quiet zones on either side of `code` are light on the
  // bundles beside this one too.
  bool quietBesideTheLine(const Placement& code, unsigned leading, unsigned trailing) const;

  const Image* image_;
  int concurrentLines_;
  Tokenizer<vertical> tokenizer_;
  unsigned typeMask_;
  unsigned directions_;
  scanner_result_t current_;
  Placement placement_;
  token_vector tokens_;
  int x_ = 0;
  int y_ = 0;
  token_iterator token_;
  bool atEnd_ = false;
};

}  // namespace lumbo::BarDecode
