#include "image/ZStream.hh"

#include <cstring>

namespace lumbo {

DeflateWriter::DeflateWriter(std::ostream& o) : out(&o) {
  std::memset(&stream, 0, sizeof(stream));
}

int DeflateWriter::init(int level) {
  int ret = deflateInit(&stream, level);
  initialised = (ret == Z_OK);
  return ret;
}

int DeflateWriter::pump(int flush, bool& filled) {
  stream.next_out = buffer;
  stream.avail_out = chunkSize;
  int ret = deflate(&stream, flush);
  size_t produced = chunkSize - stream.avail_out;
  if (produced)
    out->write(reinterpret_cast<const char*>(buffer), produced);
  filled = (stream.avail_out == 0);
  return ret;
}

int DeflateWriter::finish() {
  if (!initialised)
    return Z_STREAM_ERROR;
  stream.next_in = nullptr;
  stream.avail_in = 0;
  bool filled;
  int ret;
  do {
    ret = pump(Z_FINISH, filled);
  } while (ret == Z_OK && filled);
  initialised = false;
  return deflateEnd(&stream);
}

bool deflateToStream(std::ostream& out, const void* data, int length, int level) {
  if (length < 0 || (length > 0 && !data))
    return false;
  DeflateWriter writer(out);
  bool ok = false;
  if (writer.init(level) == Z_OK) {
    writer.stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    writer.stream.avail_in = static_cast<uInt>(length);
    bool filled;
    int ret;
    do {
      ret = writer.pump(Z_NO_FLUSH, filled);
    } while (ret == Z_OK && filled);
    // Empty input leaves deflate nothing to do without a flush: not an error.
    ok = (ret == Z_OK) || (ret == Z_BUF_ERROR && writer.stream.avail_in == 0);
  }
  int endResult = writer.finish();
  // A stream that could not complete (or could not be written) is a failure,
  // not a success with half the data.
  return ok && endResult == Z_OK && writer.outputGood();
}

bool inflateToStream(std::ostream& out, const uint8_t* data, int length, int windowBits) {
  if (length < 0 || (length > 0 && !data))
    return false;
  z_stream stream;
  std::memset(&stream, 0, sizeof(stream));
  if (inflateInit2(&stream, windowBits) != Z_OK)
    return false;

  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(length);
  uint8_t buffer[DeflateWriter::chunkSize];
  int ret = Z_OK;
  bool filled = false;
  // Keep going while input is left or the last call filled the buffer: zlib
  // may hold decoded bytes that did not fit yet even when all input is used.
  while (ret != Z_STREAM_END && (stream.avail_in > 0 || filled)) {
    stream.next_out = buffer;
    stream.avail_out = sizeof(buffer);
    ret = inflate(&stream, Z_SYNC_FLUSH);
    size_t produced = sizeof(buffer) - stream.avail_out;
    if (produced)
      out.write(reinterpret_cast<const char*>(buffer), produced);
    filled = (stream.avail_out == 0);
    if (ret == Z_BUF_ERROR && stream.avail_in == 0 && produced == 0)
      break;  // input ended before the stream end: nothing more to get
    if (out.fail() || (ret != Z_OK && ret != Z_STREAM_END)) {
      inflateEnd(&stream);
      return false;
    }
  }
  inflateEnd(&stream);
  return true;
}

}  // namespace lumbo
