// CCITT facsimile coding (ITU-T T.4 and T.6): a Group 4 encoder and a
// Group 3 / Group 4 decoder over packed 1-bit rows. Rows are most significant
// bit first and start on byte boundaries. In the code, colour 0 is white and
// 1 is black, as in T.4; the caller's flags map them to bit values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace lumbo::codecs {

// Writes `height` rows of `width` pixels as one T.6 coded block ending in
// EOFB. `rowLength` is the distance between rows in bytes (0: natural).
// With `invert` clear a 0 bit is black; set, a 1 bit is black.
void encodeCCITTG4(std::ostream& out, const uint8_t* rows, int width, int height, int rowLength = 0,
                   bool invert = false);
// The same, appending the coded bytes to a string.
void encodeCCITTG4(std::string& out, const uint8_t* rows, int width, int height, int rowLength = 0,
                   bool invert = false);

// Widest row the decoder accepts; wider requests give no output.
const int maxFaxColumns = 1 << 20;

// Decodes into `out` (replacing its contents) rows of (columns + 7) / 8 bytes
// and returns it. K < 0: pure two-dimensional (T.6, Group 4); K = 0:
// one-dimensional Modified Huffman (T.4); K > 0: T.4 two-dimensional, where
// the tag bit after each EOL chooses the coding of the next row. `rows` < 1
// decodes until the data ends or EOFB arrives; otherwise at most `rows` rows.
// `byteAlign` drops the rest of the input byte after every row. `blackIs1`
// stores black as 1 bits, else as 0 bits. `maxBytes` (0: no limit) caps the
// output, so that a tiny hostile input cannot expand without bound. Only
// complete rows are returned. Codes that run past the end of a row, as some
// encoders write, are read as libtiff reads them: the runs ending beyond
// the row are dropped and the rest of the row is white.
std::string& decodeCCITT(std::string& out, std::istream& in, int columns, int rows, int K,
                         bool byteAlign, bool blackIs1, size_t maxBytes = 0);
std::string& decodeCCITT(std::string& out, const uint8_t* data, size_t size, int columns, int rows,
                         int K, bool byteAlign, bool blackIs1, size_t maxBytes = 0);
// Decodes at most `rowCount` (>= 1) rows straight into place: row i goes to
// rows + i * stride. Returns the number of rows decoded; the others are
// left as they were.
int decodeCCITT(uint8_t* rows, size_t stride, const uint8_t* data, size_t size, int columns,
                int rowCount, int K, bool byteAlign, bool blackIs1);

// True when `data` is T.6 coded data that strict decoders (PDF viewers)
// read as exactly `rows` rows of `columns`: no changing element beyond the
// row end, no run of no pixels before it (a change repeated), no pass to
// it, no coding error, no fill or EOL between rows, nothing coded after the
// last row but EOFB. Decodes without producing pixels, or with `pixels`
// also paints the rows there, `stride` bytes apart, as decodeCCITT does
// (white as 1 bits): one pass gives the verdict and, when it is true, every
// row (when false, the rows are not all painted).
bool decodesStrictlyAsGroup4(const uint8_t* data, size_t size, int columns, int rows,
                             uint8_t* pixels = nullptr, size_t stride = 0);

}  // namespace lumbo::codecs
