#include "codecs/LZW.hh"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

const unsigned clearCode = 256, endCode = 257, firstFree = 258;
// Room beyond the 4096 codes that 12 bits reach, as old writers overrun.
const unsigned tableSize = 5120;

// A string of the table. Every string but the single bytes is a previous
// string plus one byte, and so stands in the output already: where it
// starts there and how long it is.
struct Entry {
  uint64_t start : 40;   // outputs up to a terabyte
  uint64_t length : 24;  // strings are at most tableSize bytes long
};

// Single bytes as 16-byte rows, so that literal codes take the same copy
// as the strings in the output.
struct Literals {
  uint8_t bytes[256][16];
  Literals() {
    for (int i = 0; i < 256; ++i) {
      std::memset(bytes[i], 0, 16);
      bytes[i][0] = uint8_t(i);
    }
  }
};
const Literals literals;

class CodeReader {
 public:
  CodeReader(const uint8_t* d, size_t n, bool lsb)
      : p(d), end(d + n), total(n * 8), lsbFirst(lsb) {}
  // False when the code would reach past the end of the data.
  bool read(unsigned width, unsigned& code) {
    if (used + width > total)
      return false;
    if (!lsbFirst && count < int(width) && end - p >= 4) {
      // four bytes at once
      acc = (acc << 32) | (uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3]);
      p += 4;
      count += 32;
    }
    while (count < int(width)) {
      const uint64_t b = p < end ? *p++ : 0;
      if (lsbFirst)
        acc |= b << count;
      else
        acc = (acc << 8) | b;
      count += 8;
    }
    const unsigned mask = (1u << width) - 1;
    if (lsbFirst) {
      code = unsigned(acc) & mask;
      acc >>= width;
    } else {
      code = unsigned(acc >> (count - int(width))) & mask;
    }
    count -= int(width);
    used += width;
    return true;
  }
  size_t bytePosition() const { return (used + 7) / 8; }

 private:
  const uint8_t* p;
  const uint8_t* end;
  size_t total;
  bool lsbFirst;
  uint64_t acc = 0;
  int count = 0;
  size_t used = 0;
};

// The decoding loop. `reserve`(n) makes room for n output bytes and returns
// the output's base (it may move); the output ends at `limit` bytes. Sets
// `produced`; false for a bad code in the middle of the data.
template <class Reserve>
bool decode(const uint8_t* data, size_t size, int earlyChange, bool lsbFirst, size_t limit,
            Reserve reserve, size_t& produced) {
  std::vector<Entry> table(tableSize);
  for (unsigned i = 0; i < 256; ++i)
    table[i].length = 1;
  const unsigned e = unsigned(std::max(0, std::min(earlyChange, 1)));
  unsigned next = firstFree, width = 9, widen = 512 - e;  // next size at which codes grow
  bool havePrevious = false;
  size_t previousAt = 0, pos = 0;
  uint32_t previousLength = 0;
  CodeReader reader(data, size, lsbFirst);
  unsigned code;
  produced = 0;
  while (reader.read(width, code)) {
    if (code == clearCode || next >= tableSize) {
      next = firstFree;
      width = 9;
      widen = 512 - e;
      havePrevious = false;
      continue;
    }
    if (code == endCode)
      break;
    if (code > next || (code == next && !havePrevious)) {
      // a code beyond the table, or the next free one without a string
      // to extend
      produced = pos;
      if (reader.bytePosition() >= size)
        return true;
      std::cerr << "Error: bad code " << code << ", dictSize " << next << ", pos "
                << reader.bytePosition() << " " << size << std::endl;
      return false;
    }
    uint32_t length;
    if (code == next) {
      // the previous string and its own first byte: source and target
      // overlap, so forwards byte by byte
      length = previousLength + 1;
      const size_t fits = std::min<size_t>(length, limit - pos);
      uint8_t* out = reserve(pos + fits);
      for (size_t i = 0; i < fits; ++i)
        out[pos + i] = out[previousAt + i];
    } else {
      length = uint32_t(table[code].length);
      if (length <= 16 && limit - pos >= 16) {
        // Most strings are short: copy 16 bytes at once (single bytes from
        // a table of their own, without a branch); the bytes after the
        // string are rewritten by the codes that follow. Both halves are
        // loaded before storing, as the 16 source bytes may reach pos.
        uint8_t* out = reserve(pos + 16);
        const uint8_t* src = code < 256 ? literals.bytes[code] : out + table[code].start;
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + 8, 8);
        std::memcpy(out + pos, &a, 8);
        std::memcpy(out + pos + 8, &b, 8);
      } else {
        const size_t fits = std::min<size_t>(length, limit - pos);
        uint8_t* out = reserve(pos + fits);
        const uint8_t* src = code < 256 ? literals.bytes[code] : out + table[code].start;
        std::memmove(out + pos, src, fits);
      }
    }
    const size_t fits = std::min<size_t>(length, limit - pos);
    if (havePrevious) {
      table[next].start = previousAt;
      table[next].length = previousLength + 1;
      if (++next >= widen && width < 12) {
        ++width;
        widen = (1u << width) - e;
      }
    }
    previousAt = pos;
    previousLength = length;
    havePrevious = true;
    pos += fits;
    if (fits < length || pos >= limit)
      break;
  }
  produced = pos;
  return true;
}

}  // namespace

bool decodeLZW(std::string& out, const uint8_t* data, size_t size, int earlyChange,
               bool lsbFirst, size_t maxOut) {
  const size_t start = out.size();
  const size_t limit = maxOut ? maxOut : ~size_t(0) - start;
  size_t produced = 0;
  const bool ok = decode(
      data, size, earlyChange, lsbFirst, limit,
      [&](size_t n) {
        if (start + n > out.size())
          out.resize(std::max(start + n, out.size() * 2 + 4096));
        return reinterpret_cast<uint8_t*>(&out[start]);
      },
      produced);
  out.resize(start + produced);
  return ok;
}

size_t decodeLZW(uint8_t* out, size_t capacity, const uint8_t* data, size_t size,
                 int earlyChange, bool lsbFirst, bool* ok) {
  size_t produced = 0;
  const bool good = decode(
      data, size, earlyChange, lsbFirst, capacity, [&](size_t) { return out; }, produced);
  if (ok)
    *ok = good;
  return produced;
}

bool decodeLZW(std::ostream& out, std::istream& in, int earlyChange, bool lsbFirst,
               size_t maxOut) {
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string decoded;
  const bool ok = decodeLZW(decoded, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                            earlyChange, lsbFirst, maxOut);
  out.write(decoded.data(), std::streamsize(decoded.size()));
  return ok;
}
