// Row predictors shared by PNG, TIFF, the PDF image writer and scripts: the
// PNG filters (types 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) and TIFF's
// horizontal differencing, plus the chunk checksum of PNG.
#pragma once

#include "image/Image.hh"
#include <cstdint>
#include <string>

namespace lumbo::codecs {

// Paeth's predictor of a byte from its left, above and upper-left neighbours.
uint8_t paethPredictor(int a, int b, int c);

// Appends, for each row of the image, the filter-type byte and the filtered
// row (natural row length). Kinds 0 to 4 use that filter for every row; any
// other value uses Up (type byte 2).
void predictPNGRows(Image& image, std::string& out, unsigned kind);

// Filters one row of `length` bytes with filter `type` (0 to 4) into `out`;
// `prior` is the row above (zeros for the first row), `bpp` the bytes of a
// pixel (at least 1).
void filterPNGRow(uint8_t type, const uint8_t* row, const uint8_t* prior, uint8_t* out, int length,
                  int bpp);

// Undoes a predictor.
//  predictor -8: TIFF horizontal differencing of 8-bit samples, in place in
//    `in` over total / rowLength rows; `out` is not used.
//  otherwise: PNG filters. Input rows are a type byte and rowLength bytes;
//    at most total / (rowLength + 1) rows are undone into `out`, or over
//    `in` itself when `out` is null. With `swap`, bytes 0 and 2 of every
//    4-byte group are exchanged after each row (BGRA to RGBA).
// Returns the number of rows written.
int unpredictRows(uint8_t* in, uint8_t* out, int64_t total, int rowLength, int predictor,
                  int bytesPerPixel, bool swap, int bitsPerSample);

// Undoes the PNG filter of one row: `in` holds its type byte and rowLength
// bytes, `row` receives the row (it may be in + 1 and below), `above` is
// the row above as undone before (zeros for the first). `index` is the
// row's number for the message about an unknown filter type.
void unpredictPNGRow(const uint8_t* in, uint8_t* row, const uint8_t* above, int rowLength,
                     int bytesPerPixel, bool swap, int64_t index);

// Undoes TIFF horizontal differencing (predictor 2) in place over `rows`
// rows of `rowBytes` bytes: each sample is the sum of itself and the sample
// `samplesPerPixel` before it in the row, in words of `bitsPerSample` bits
// (8, 16, 32 or 64; any other width is left alone and gives false), stored
// big-endian when `bigEndian`, else little-endian.
bool undoHorizontalDifferencing(uint8_t* data, size_t rows, size_t rowBytes,
                                unsigned samplesPerPixel, unsigned bitsPerSample, bool bigEndian);

// CRC-32 (PNG's), updated over `length` bytes; start with crc 0.
uint32_t crc32Update(const uint8_t* bytes, size_t length, uint32_t crc);
void storeBE32(uint8_t* place, uint32_t value);

}  // namespace lumbo::codecs
