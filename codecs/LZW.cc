#include "codecs/LZW.hh"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

namespace lumbo::codecs {

namespace {

const unsigned clearCode = 256, endCode = 257, firstFree = 258;
// Room beyond the 4096 codes that 12 bits reach, as old writers overrun.
const unsigned tableSize = 5120;

// A string of the table: where it stands in the output (every string but the
// single bytes is a previous string plus one byte, and so was written out
// already), its length, and its first bytes kept here, so that the short
// strings that make up most data are copied from the table (which stays in
// the cache) rather than from far back in the output.
const unsigned headSize = 16;
struct Entry {
  uint32_t start;  // outputs stay below 4 GiB (maxLZWOutput)
  uint32_t length;
  uint8_t head[headSize];
};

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
      acc =
          (acc << 32) | (uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3]);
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
  for (unsigned i = 0; i < 256; ++i) {
    table[i].length = 1;
    table[i].head[0] = uint8_t(i);
  }
  const unsigned e = unsigned(std::max(0, std::min(earlyChange, 1)));
  unsigned next = firstFree, width = 9, widen = 512 - e;  // next size at which codes grow
  bool havePrevious = false;
  unsigned previous = 0;
  size_t previousAt = 0, pos = 0;
  CodeReader reader(data, size, lsbFirst);
  unsigned code;
  produced = 0;
  limit = std::min(limit, maxLZWOutput);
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
    if (havePrevious) {
      // The new entry: the previous string and the first byte of this one
      // (of the previous one itself when this code is the new entry).
      const Entry& p = table[previous];
      Entry& n = table[next];
      const uint8_t first = code == next ? p.head[0] : table[code].head[0];
      std::memcpy(n.head, p.head, headSize);
      if (p.length < headSize)
        n.head[p.length] = first;
      n.start = uint32_t(previousAt);
      n.length = p.length + 1;
      if (++next >= widen && width < 12) {
        ++width;
        widen = (1u << width) - e;
      }
    }
    const Entry& c = table[code];
    const size_t length = c.length;
    size_t fits = length;
    if (length <= headSize && limit - pos >= headSize) {
      // the whole head at once; bytes past the string are rewritten later
      std::memcpy(reserve(pos + headSize) + pos, c.head, headSize);
    } else {
      fits = std::min(length, limit - pos);
      uint8_t* out = reserve(pos + fits);
      if (fits <= headSize)
        std::memcpy(out + pos, c.head, fits);
      else if (c.start + length > pos)  // the previous string + its first byte
        for (size_t i = 0; i < fits; ++i)
          out[pos + i] = out[c.start + i];
      else
        std::memcpy(out + pos, out + c.start, fits);
    }
    previous = code;
    previousAt = pos;
    havePrevious = true;
    pos += fits;
    if (fits < length || pos >= limit)
      break;
  }
  produced = pos;
  return true;
}

}  // namespace

bool decodeLZW(std::string& out, const uint8_t* data, size_t size, int earlyChange, bool lsbFirst,
               size_t maxOut) {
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

size_t decodeLZW(uint8_t* out, size_t capacity, const uint8_t* data, size_t size, int earlyChange,
                 bool lsbFirst, bool* ok) {
  size_t produced = 0;
  const bool good = decode(
      data, size, earlyChange, lsbFirst, capacity, [&](size_t) { return out; }, produced);
  if (ok)
    *ok = good;
  return produced;
}

bool decodeLZW(std::ostream& out, std::istream& in, int earlyChange, bool lsbFirst, size_t maxOut) {
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string decoded;
  const bool ok = decodeLZW(decoded, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                            earlyChange, lsbFirst, maxOut);
  out.write(decoded.data(), std::streamsize(decoded.size()));
  return ok;
}

}  // namespace lumbo::codecs
