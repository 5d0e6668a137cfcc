// Reading every barcode of an image: a horizontal and a vertical pass of
// scan-line bundles, each distinct code reported once.
#pragma once

#include <string>
#include <vector>

#include "bardecode/BarcodeIterator.hh"
#include "bardecode/Scanner.hh"

namespace lumbo::BarDecode {

struct DecodeOptions {
  unsigned typeMask = 4095;  // type bits to look for
  int concurrentLines = 3;   // lines averaged per bundle, at least 1
  int lineSkip = 8;          // lines between bundles, at least 1
  // 1 left to right, 4 right to left, 2 top to bottom, 8 bottom to top.
  unsigned directions = 15;
};

// A reading and where it was made.
struct Sighting {
  scanner_result_t result;
  Placement placement;
};

// Drops the readings of one pass (`sightings`, line by line) that other
// readings close by, on lines at most `reach` apart, show to be wrong:
// - A line that leaves a turned code through the top or bottom of its bars
//   can read the first or last characters of it as a code of their own.
//   Such a reading goes when a longer reading of the same type begins or
//   ends with its text and spans the stretch of line where it was found.
// - A reading of the same place (both ends) as readings of the same type
//   with another text goes when that text was read there more often: a
//   digit misread on one line can still pass the check digit.
// Places are compared give or take the lines' distance, for a turn of up
// to 45 degrees.
void dropDoubtfulReadings(std::vector<Sighting>& sightings, int reach);

// The type mask of a type word: "ean", "code128", "code39", "code25" or
// "any"; false for any other word.
bool typeMaskFor(const std::string& types, unsigned& mask);

// Every distinct (type, code) found, ordered by `comp`, each with the
// position where it was first seen (horizontal pass first, topmost line
// first). Throws std::invalid_argument for a line count or skip below 1.
std::vector<scanner_result_t> decodeBarcodes(const Image& image, const DecodeOptions& options);

}  // namespace lumbo::BarDecode
