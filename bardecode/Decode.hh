// Reading every barcode of an image: a horizontal and a vertical pass of
// scan-line bundles, each distinct code reported once.
#pragma once

#include <string>
#include <vector>

#include "bardecode/Scanner.hh"

namespace lumbo::BarDecode {

struct DecodeOptions {
  unsigned typeMask = 4095;  // type bits to look for
  int concurrentLines = 3;   // lines averaged per bundle, at least 1
  int lineSkip = 8;          // lines between bundles, at least 1
  // 1 left to right, 4 right to left, 2 top to bottom, 8 bottom to top.
  unsigned directions = 15;
};

// The type mask of a type word: "ean", "code128", "code39", "code25" or
// "any"; false for any other word.
bool typeMaskFor(const std::string& types, unsigned& mask);

// Every distinct (type, code) found, ordered by `comp`, each with the
// position where it was first seen (horizontal pass first, topmost line
// first). Throws std::invalid_argument for a line count or skip below 1.
std::vector<scanner_result_t> decodeBarcodes(const Image& image, const DecodeOptions& options);

}  // namespace lumbo::BarDecode
