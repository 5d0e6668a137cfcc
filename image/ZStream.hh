// zlib deflate/inflate driven onto output streams, in 16 KiB chunks.
#pragma once

#include <cstdint>
#include <ostream>

#include <zlib.h>

namespace lumbo {

// One deflate run onto an output stream. Users set it up, feed zlib through
// `stream` themselves if they like (the TIFF writer does) and call finish().
struct DeflateWriter {
  static const unsigned chunkSize = 16384;

  std::ostream* out;
  z_stream stream;
  uint8_t buffer[chunkSize];

  explicit DeflateWriter(std::ostream& o);

  // zlib's deflateInit at the given level (0..9); Z_OK on success.
  int init(int level);

  // Runs deflate once over the whole output buffer with `flush` and writes
  // what it produced; returns zlib's result. `filled` tells whether the
  // output buffer was used up (more output may be pending).
  int pump(int flush, bool& filled);

  // Completes the stream (Z_FINISH until nothing is pending) and releases
  // zlib's state; returns deflateEnd's result.
  int finish();

  // False once the output stream has failed.
  bool outputGood() const { return out->good(); }

 private:
  bool initialised = false;
};

// Compresses `length` bytes in the zlib format at `level` (0..9). False on a
// zlib error, a negative length or a failed output stream.
bool deflateToStream(std::ostream& out, const void* data, int length, int level);

// Inflates `length` bytes; `windowBits` goes to inflateInit2 unchanged (8..15
// zlib, negative raw deflate, +16 gzip, +32 automatic). Input that ends before
// the stream end gives true with what was decoded so far.
bool inflateToStream(std::ostream& out, const uint8_t* data, int length, int windowBits);

}  // namespace lumbo
