#include "codecs/Fax.hh"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

namespace lumbo::codecs {

namespace {

// ---------------------------------------------------------------------------
// Code tables (T.4 Modified Huffman codes), written as bit strings.

constexpr const char* whiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};

// 64, 128, ... 1728
constexpr const char* whiteMakeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};

constexpr const char* blackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};

constexpr const char* blackMakeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};

// 1792, 1856, ... 2560, shared by both colours
constexpr const char* extendedMakeup[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};

struct Code {
  uint16_t value;
  uint8_t length;
};

constexpr Code parseCode(const char* bits) {
  Code c{0, 0};
  for (; *bits; ++bits, ++c.length)
    c.value = uint16_t((c.value << 1) | (*bits == '1'));
  return c;
}

// Pass and Vertical first: the decoder handles both on one path.
enum Mode : uint8_t { Pass, Vertical, Horizontal, MaybeEOL, Invalid };

const int runLookupBits = 13;  // the longest run code
// Nearly every run code in a page is at most this long, by colour: all
// white codes but the extended make-up ones, all black codes but the
// make-up codes from 448. Their small tables stay in the first-level
// cache; the rest are looked up in the full one.
constexpr int shortRunBits[2] = {9, 12};
const int firstExtendedMakeup = 1792;
const int modeLookupBits = 7;  // the longest mode code but EOL
const int16_t runIsEOL = -2;

struct RunEntry {
  int16_t run;     // pixels, or runIsEOL
  uint8_t length;  // code length; 0 = no code
};

// A run code in the short tables: the code's length in the low byte (so
// that shifting the bits by it needs no extraction), the run above; 0 for
// a longer code, an EOL or none.
using ShortRun = uint32_t;
constexpr int shortRunLength(ShortRun e) {
  return int(e & 0xFF);
}
constexpr int shortRunPixels(ShortRun e) {
  return int(e >> 8);
}

// The length first: shifting the bits by it then needs no extraction, and
// that shift is on the path from one code to the next.
struct alignas(8) ModeEntry {
  uint8_t length;
  Mode mode;
  int8_t delta;  // a1 - b1 for vertical modes
  // 1: two vertical mode codes, which the decoder may take at once;
  // `secondDelta` is the second one's a1 - b1.
  uint8_t pair;
  int8_t secondDelta;
};

// Encoder codes by run index (0..63 terminating, 64.. the make-up codes in
// steps of 64 up to 2560) and decoder lookup tables, built by the compiler
// (no start-up work, and the decoder addresses them directly).
struct FaxTables {
  Code runCode[2][104] = {};
  RunEntry runLookup[2][1 << runLookupBits] = {};
  ShortRun shortWhiteRuns[1 << shortRunBits[0]] = {};
  ShortRun shortBlackRuns[1 << shortRunBits[1]] = {};
  ModeEntry modeLookup[1 << modeLookupBits] = {};

  constexpr FaxTables() {
    for (int colour = 0; colour < 2; ++colour) {
      const char* const* term = colour ? blackTerminating : whiteTerminating;
      const char* const* makeup = colour ? blackMakeup : whiteMakeup;
      for (int i = 0; i < 64; ++i)
        runCode[colour][i] = parseCode(term[i]);
      for (int i = 0; i < 27; ++i)
        runCode[colour][64 + i] = parseCode(makeup[i]);
      for (int i = 0; i < 13; ++i)
        runCode[colour][91 + i] = parseCode(extendedMakeup[i]);
      for (int i = 0; i < 104; ++i)
        addRun(colour, runCode[colour][i], i < 64 ? i : (i - 63) * 64);
      addRun(colour, Code{1, 12}, runIsEOL);
      const int bits = shortRunBits[colour];
      ShortRun* shortRuns = colour ? shortBlackRuns : shortWhiteRuns;
      for (int i = 0; i < (1 << bits); ++i) {
        const RunEntry e = runLookup[colour][i << (runLookupBits - bits)];
        // The extended make-up codes stay out, so that two runs from the
        // short tables never make a run long enough for readRun() to refuse.
        const bool fits = e.length <= bits && e.run >= 0 && e.run < firstExtendedMakeup;
        shortRuns[i] = fits ? ShortRun(e.run << 8 | e.length) : 0;
      }
    }
    for (auto& e : modeLookup)
      e = ModeEntry{0, Invalid, 0, 0, 0};
    addMode("0001", Pass, 0);
    addMode("001", Horizontal, 0);
    addMode("1", Vertical, 0);
    addMode("011", Vertical, 1);
    addMode("000011", Vertical, 2);
    addMode("0000011", Vertical, 3);
    addMode("010", Vertical, -1);
    addMode("000010", Vertical, -2);
    addMode("0000010", Vertical, -3);
    // Two vertical mode codes, where they fit the lookup together
    const char* const vertical[] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};
    for (int first = -3; first <= 3; ++first)
      for (int second = -3; second <= 3; ++second) {
        const Code a = parseCode(vertical[first + 3]), b = parseCode(vertical[second + 3]);
        if (a.length + b.length <= modeLookupBits)
          addMode(Code{uint16_t(a.value << b.length | b.value), uint8_t(a.length + b.length)},
                  Vertical, first, 1, second);
      }
    modeLookup[0] = ModeEntry{0, MaybeEOL, 0, 0, 0};
  }

  constexpr void addRun(int colour, Code c, int run) {
    const int free = runLookupBits - c.length;
    for (int s = 0; s < (1 << free); ++s)
      runLookup[colour][(c.value << free) | s] = RunEntry{int16_t(run), c.length};
  }

  constexpr void addMode(const char* bits, Mode mode, int delta) {
    addMode(parseCode(bits), mode, delta, 0, 0);
  }

  constexpr void addMode(Code c, Mode mode, int delta, int pair, int secondDelta) {
    const int free = modeLookupBits - c.length;
    for (int s = 0; s < (1 << free); ++s)
      modeLookup[(c.value << free) | s] =
          ModeEntry{c.length, mode, int8_t(delta), uint8_t(pair), int8_t(secondDelta)};
  }
};

constexpr FaxTables faxTables;
// Where the mode table has the lone vertical mode codes of each delta
// (zero bits after them, which no pair has).
constexpr uint8_t singleVertical[7] = {0b0000010, 0b0000100, 0b0100000, 0b1000000,
                                       0b0110000, 0b0000110, 0b0000011};
constexpr const ShortRun* shortRuns[2] = {faxTables.shortWhiteRuns, faxTables.shortBlackRuns};

// ---------------------------------------------------------------------------
// Encoder

// Most significant bit first; a partial last byte is padded with 0 bits.
class FaxBitWriter {
 public:
  explicit FaxBitWriter(std::string& o) : out(o) {}
  void put(uint32_t value, int n) {
    acc = (acc << n) | value;
    count += n;
    if (count >= 32) {
      count -= 32;
      const uint32_t w = uint32_t(acc >> count);
      const char b[4] = {char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
      out.append(b, 4);
    }
  }
  void flush() {
    while (count >= 8) {
      count -= 8;
      out.push_back(char(acc >> count));
    }
    if (count > 0)
      out.push_back(char(acc << (8 - count)));
    count = 0;
  }

 private:
  std::string& out;
  uint64_t acc = 0;
  int count = 0;
};

inline int leadingZeros8(unsigned b) {
  return __builtin_clz(b) - 24;
}

// First position >= x whose bit differs from the "unchanged" value; `flip` is
// 0xFF when unchanged pixels are 1 bits, else 0.
int findChange(const uint8_t* row, int x, int width, uint8_t flip) {
  const int bytes = (width + 7) >> 3;
  int i = x >> 3;
  unsigned b = uint8_t((row[i] ^ flip) & (0xFF >> (x & 7)));
  if (b)
    return std::min(i * 8 + leadingZeros8(b), width);
  ++i;
  const uint64_t flip64 = flip ? ~uint64_t(0) : 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, row + i, 8);
    w = __builtin_bswap64(w) ^ flip64;
    if (w)
      return std::min(i * 8 + __builtin_clzll(w), width);
  }
  for (; i < bytes; ++i) {
    b = uint8_t(row[i] ^ flip);
    if (b)
      return std::min(i * 8 + leadingZeros8(b), width);
  }
  return width;
}

// The changing elements of a row (positions where the colour changes,
// starting from white), followed by three end markers at `width`.
void rowChanges(const uint8_t* row, int width, uint8_t blackBits, std::vector<int>& changes) {
  changes.clear();
  int colour = 0;
  int x = 0;
  while (x < width) {
    // bits equal to the current colour count as unchanged
    const uint8_t flip = colour ? blackBits : uint8_t(~blackBits);
    x = findChange(row, x, width, flip);
    if (x >= width)
      break;
    changes.push_back(x);
    colour ^= 1;
  }
  changes.insert(changes.end(), 3, width);
}

void putRun(FaxBitWriter& w, const Code (&codes)[104], int run) {
  while (run >= 2561) {
    w.put(codes[103].value, codes[103].length);
    run -= 2560;
  }
  if (run >= 64) {
    const Code& c = codes[63 + run / 64];
    w.put(c.value, c.length);
    run %= 64;
  }
  w.put(codes[run].value, codes[run].length);
}

void encodeRows(std::string& out, const uint8_t* rows, int width, int height, int rowLength,
                bool invert) {
  if (width <= 0 || height <= 0)
    return;
  if (rowLength <= 0)
    rowLength = (width + 7) / 8;
  const uint8_t blackBits = invert ? 0xFF : 0x00;
  FaxBitWriter w(out);
  std::vector<int> ref(3, width), cur;
  static const Code vertical[7] = {{2, 7}, {2, 6}, {2, 3}, {1, 1}, {3, 3}, {3, 6}, {3, 7}};
  for (int y = 0; y < height; ++y) {
    rowChanges(rows + size_t(y) * rowLength, width, blackBits, cur);
    int a0 = -1, colour = 0;
    size_t ai = 0, bi = 0;
    while (a0 < width) {
      const int a1 = cur[ai];
      while (ref[bi] <= a0 || int(bi & 1) != colour)
        ++bi;
      const int b1 = ref[bi], b2 = ref[bi + 1];
      if (b2 < a1) {
        w.put(1, 4);  // pass
        a0 = b2;
      } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
        const Code& c = vertical[a1 - b1 + 3];
        w.put(c.value, c.length);
        a0 = a1;
        colour ^= 1;
        ++ai;
        if (bi > 0)
          --bi;
      } else {
        const int a2 = cur[ai + 1];
        w.put(1, 3);  // horizontal
        putRun(w, faxTables.runCode[colour], a1 - std::max(a0, 0));
        putRun(w, faxTables.runCode[colour ^ 1], a2 - a1);
        a0 = a2;
        ai += 2;
      }
    }
    ref.swap(cur);
  }
  w.put(1, 12);  // EOFB
  w.put(1, 12);
  w.flush();
}

// ---------------------------------------------------------------------------
// Decoder

// Reads most significant bit first. Callers ask for the bits they are about
// to look at with ensure() or refill(); consume() never refills, so that the
// decoding loop reloads once per code at most, without a test on the bits
// left. Bits past the end of the data read as 0; position() counts them, so
// that running past the end shows without a test on every code.
class FaxBitReader {
 public:
  FaxBitReader(const uint8_t* data, size_t size)
      : start(data), p(data), end(data + size), total(size * 8) {
    refill();
  }
  // At least n (<= 56) bits ahead for peek.
  void ensure(int n) {
    if (count < n)
      refill();
  }
  // Tops up to at least 56 bits ahead.
  void refill() {
    if (end - p >= 8) {
      // Whole bytes up to 56..63 valid bits; the bits of the word below
      // them are the data that follows, so the next load can OR over them.
      uint64_t w;
      std::memcpy(&w, p, 8);
      acc |= __builtin_bswap64(w) >> count;
      p += (63 - count) >> 3;
      count |= 56;
      return;
    }
    refillNearEnd();
  }
  // The next n (1..32, ensured) bits.
  uint32_t peek(int n) const { return uint32_t(acc >> (64 - n)); }
  // The next 64 bits, of which the ensured ones are valid.
  uint64_t window() const { return acc; }
  void consume(int n) {
    acc <<= n;
    count -= n;
  }
  // Bits consumed, including those past the end of the data.
  size_t position() const { return (size_t(p - start) + padding) * 8 - size_t(count); }
  bool exhausted() const { return position() >= total; }
  bool overrun() const { return position() > total; }
  // Zero bits ahead (at most 48, ensured), to tell fill bits and EOLs apart.
  int zerosAhead() const {
    const uint64_t top = acc >> 16;
    return top ? __builtin_clzll(top) - 16 : 48;
  }
  void alignToByte() {
    const int drop = int((8 - position() % 8) % 8);
    ensure(drop);
    consume(drop);
  }

 private:
  void refillNearEnd() {
    while (count < 56) {
      uint64_t b = 0;
      if (p < end)
        b = *p++;
      else
        ++padding;
      acc |= b << (56 - count);
      count += 8;
    }
  }
  const uint8_t* start;
  const uint8_t* p;
  const uint8_t* end;
  uint64_t acc = 0;
  int count = 0;       // valid bits in acc (including zero padding past the end)
  size_t padding = 0;  // zero bytes read past the end
  size_t total;
};

enum RowResult { RowDone, RowEOL, RowError, RowEndOfData };

// How far a run may reach past the row end before the data counts as
// garbage rather than an encoder's overshoot; keeps positions far from
// overflowing.
const int maxOvershoot = 2560;
// The longest run the short tables give (a make-up and a terminating code)
// stays within what readRun() accepts for a one-pixel row.
static_assert(firstExtendedMakeup - 1 <= 1 + maxOvershoot, "short-table runs pass readRun's bound");

// The changing elements of one row: positions where the colour changes,
// starting from white, then three end markers. Before them sits a change
// at -1, which no search for b1 stops at, so the decoder may step back from
// the first change without a test. Zero-length runs may repeat without
// bound, so the buffer grows when a row needs more.
class ChangeList {
 public:
  explicit ChangeList(int columns) : buffer(size_t(columns) + front + spare + 16) {
    buffer[front - 1] = -1;
  }
  int* data() { return buffer.data() + front; }
  const int* data() const { return buffer.data() + front; }
  size_t count = 0;
  // Room for `more` changes after the first `used`, plus the end markers.
  int* reserve(int* next, size_t more) {
    const size_t used = size_t(next - data());
    if (front + used + more + spare > buffer.size())
      buffer.resize(std::max(buffer.size() * 2, front + used + more + spare));
    return data() + used;
  }
  int* limit() { return buffer.data() + buffer.size() - spare; }
  void endWithMarkers(int columns) { std::fill_n(data() + count, markers, columns); }
  void swap(ChangeList& other) { buffer.swap(other.buffer), std::swap(count, other.count); }

 private:
  static const size_t front = 1;  // the -1 change
  static const size_t markers = 3;
  static const size_t spare = markers + 1;  // and a zero run added by clipping
  std::vector<int> buffer;
};

// Decodes rows into changing elements. `Strict`: a changing element beyond
// the row end is an error; otherwise codes may run past the row end and
// clipRow() repairs the row after.
template <bool Strict>
struct FaxDecoder {
  FaxBitReader& bits;
  int columns;
  // Where a failure happened, for the message.
  int failColumn = 0, failColour = 0;

  FaxDecoder(FaxBitReader& b, int c) : bits(b), columns(c) {}

  // A changing element past the end of a row of `width`: an error only for
  // a strict decode.
  static bool beyondRow(int position, int width) { return Strict && position > width; }

  // A change at the place of the change before it, a run of no pixels,
  // before the row end: an error only for a strict decode. libtiff keeps
  // such runs as changes of the reference row, and some encoders code the
  // next row against them; PDF viewers decode rows to pixels, where they
  // vanish, and so read the next row against other changes.
  static bool repeatsChange(int position, int previous, int width) {
    return Strict && position <= previous && position < width;
  }

  // The rows are decoded with a copy of the reader held in locals: the
  // compiler keeps it in registers, whereas through the reference every
  // store of a change might alias it.
  RowResult decode1D(ChangeList& cur) {
    FaxBitReader in = bits;
    const RowResult result = decode1D(in, cur);
    bits = in;
    return result;
  }

  // Out of line: inlined into the loop over rows, its state no longer
  // fits in registers.
  __attribute__((noinline)) RowResult decode2D(const ChangeList& reference, ChangeList& cur) {
    FaxBitReader in = bits;
    const RowResult result = decode2D(in, reference, cur);
    bits = in;
    return result;
  }

 private:
  // One run of `colour`; -1 error, runIsEOL for an EOL, -3 end of data.
  int readRun(FaxBitReader& bits, int colour) {
    int total = 0;
    for (;;) {
      bits.ensure(runLookupBits);
      const ShortRun s = shortRuns[colour][bits.peek(shortRunBits[colour])];
      RunEntry e{int16_t(shortRunPixels(s)), uint8_t(shortRunLength(s))};
      if (e.length == 0)
        e = faxTables.runLookup[colour][bits.peek(runLookupBits)];
      if (e.length == 0)
        return bits.exhausted() ? -3 : -1;
      if (e.run == runIsEOL)
        return total == 0 ? runIsEOL : -1;
      bits.consume(e.length);
      if (bits.overrun())
        return -3;
      total += e.run;
      if (total > columns + maxOvershoot || beyondRow(total, columns))
        return -1;
      if (e.run < 64)
        return total;
    }
  }

  RowResult fail(int a0, int colour, int result) {
    failColumn = std::max(a0, 0);
    failColour = colour;
    return result == -3 ? RowEndOfData : RowError;
  }

  RowResult decode1D(FaxBitReader& bits, ChangeList& cur) {
    int* out = cur.data();
    int* limit = cur.limit();
    int a0 = 0, colour = 0;
    RowResult result = RowDone;
    while (a0 < columns) {
      const int run = readRun(bits, colour);
      if (run == runIsEOL) {
        // the row ends early; the EOL stays for the next row
        if (colour == 1 && !Strict)
          std::cerr << "EOL in the middle of the line?" << std::endl;
        result = RowEOL;
        break;
      }
      if (run < 0) {
        result = fail(a0, colour, run);
        break;
      }
      if (beyondRow(a0 + run, columns)) {
        result = fail(a0, colour, -1);
        break;
      }
      a0 += run;
      if (out >= limit) {
        out = cur.reserve(out, 1);
        limit = cur.limit();
      }
      *out++ = a0;
      colour ^= 1;
    }
    cur.count = size_t(out - cur.data());
    return result;
  }

  // Both runs of a horizontal mode at the front of `window`, from the short
  // tables: a terminating code alone, or a make-up code and the code after
  // it (branching on which is cheap: long runs come in stretches, and the
  // lookup of a code after a terminating one would delay the next code).
  // False when a code is longer than the short tables (or an EOL, or none)
  // or a run has more than one make-up code: readRun() reads those.
  static bool shortRunPair(uint64_t window, int colour, int& r1, int& r2, int& length) {
    int used = 0;
    bool ok = true;
    auto run = [&](int c) {
      const ShortRun* table = shortRuns[c];
      const int shift = 64 - shortRunBits[c];
      const ShortRun first = table[(window << used) >> shift];
      const int firstLength = shortRunLength(first), firstRun = shortRunPixels(first);
      if (__builtin_expect(firstRun < 64, 1)) {
        ok &= firstLength != 0;
        used += firstLength;
        return firstRun;
      }
      // A make-up code: the code after it must be a terminating one. (The
      // masked sums below are all-ones here; written so, the loop
      // measured a few percent faster than with the plain sums.)
      const ShortRun second = table[(window << (used + firstLength)) >> shift];
      const int secondLength = shortRunLength(second), secondRun = shortRunPixels(second);
      const int makeup = -int(firstRun >= 64);
      ok &= (firstLength != 0) & ((makeup == 0) | ((secondLength != 0) & (secondRun < 64)));
      used += firstLength + (secondLength & makeup);
      return firstRun + (secondRun & makeup);
    };
    r1 = run(colour);
    r2 = run(colour ^ 1);
    length = used;
    return ok;
  }

  // Both runs of a horizontal mode, whatever their codes.
  __attribute__((noinline)) RowResult readRunPair(FaxBitReader& bits, int colour, int start,
                                                  int& r1, int& r2) {
    r1 = readRun(bits, colour);
    if (r1 < 0)
      return fail(start, colour, r1 == runIsEOL ? -1 : r1);
    r2 = readRun(bits, colour ^ 1);
    if (r2 < 0)
      return fail(start + r1, colour ^ 1, r2 == runIsEOL ? -1 : r2);
    return RowDone;
  }

  RowResult decode2D(FaxBitReader& bits, const ChangeList& reference, ChangeList& cur) {
    // b1's candidate: as the changes of the reference alternate in colour,
    // b's index is even where a0 changes to black and odd where to white.
    const int* b = reference.data();
    int* out = cur.data();
    int* limit = cur.limit() - 1;  // horizontal mode adds two
    int a0 = -1, colour = 0;
    RowResult result = RowDone;
    // A local copy, which the stores of changes cannot alias.
    const int width = columns;
    while (a0 < width) {
      // b1: the first change of ref beyond a0 of the colour a0 changes to
      while (*b <= a0)
        b += 2;
      const int b1 = b[0], b2 = b[1];
      if (out >= limit) {
        out = cur.reserve(out, 2);
        limit = cur.limit() - 1;
      }
      bits.ensure(12);  // a mode code, or an EOL
      ModeEntry m = faxTables.modeLookup[bits.peek(modeLookupBits)];
      // Two vertical modes at once only where the second's b1 is b2, so
      // that it needs no search (the change before b1 is not beyond the
      // first a1, b2 is), and its a1 is sound; else just the first code
      // (rarely: at the row end, by a short run of ref, or for an error
      // the second code is to report).
      const int a1First = b1 + m.delta, a1Second = b2 + m.secondDelta;
      if (__builtin_expect(
              m.pair & (int(b[-1] > a1First) | int(b2 <= a1First) |
                        int(a1Second < a1First + Strict) | int(beyondRow(a1Second, width))),
              0))
        m = faxTables.modeLookup[singleVertical[m.delta + 3]];
      if (m.mode <= Vertical) {
        // Pass and vertical modes on one path without branching on which,
        // as they follow each other unpredictably: a pass (delta 0, so the
        // checks below hold, as b1 lies beyond a0 and a0 is not before
        // the last change) records nothing and moves a0 to b2.
        const int a1 = b1 + m.delta;
        if (a1 < std::max(a0, 0) || beyondRow(a1, width) || repeatsChange(a1, out[-1], width)) {
          result = fail(a0, colour, -1);
          break;
        }
        // A pair gives a1 = b1 + delta then a1 = b2 + its delta, and leaves
        // b where it was (its candidate for the next b1).
        bits.consume(m.length);
        const int vertical = m.mode, pair = m.pair;
        const int a1Pass = b2 + m.secondDelta;  // a pass has no second delta
        out[0] = a1;
        out[1] = a1Pass;
        out += vertical + pair;
        a0 = vertical > pair ? a1 : a1Pass;
        colour ^= vertical ^ pair;
        b -= vertical - pair;
      } else if (m.mode == Horizontal) {
        bits.consume(m.length);
        const int start = std::max(a0, 0);
        int r1, r2, length;
        bits.refill();  // shortRunPair() looks at most 2 * 12 + 2 * 9 bits ahead
        if (shortRunPair(bits.window(), colour, r1, r2, length)) {
          bits.consume(length);
        } else {
          // through a copy, so that `bits` stays in registers
          FaxBitReader copy = bits;
          const RowResult r = readRunPair(copy, colour, start, r1, r2);
          bits = copy;
          if (r != RowDone) {
            result = r;
            break;
          }
        }
        if (beyondRow(start + r1 + r2, width) || repeatsChange(start + r1, out[-1], width) ||
            repeatsChange(start + r1 + r2, start + r1, width)) {
          result = fail(start, colour, -1);
          break;
        }
        out[0] = start + r1;
        out[1] = start + r1 + r2;
        out += 2;
        a0 = start + r1 + r2;
      } else if (m.mode == MaybeEOL && bits.peek(12) == 1) {
        if (!Strict)
          std::cerr << "EOL in the middle of the line?" << std::endl;
        result = RowEOL;
        break;
      } else {
        result = fail(a0, colour, bits.exhausted() ? -3 : -1);
        break;
      }
    }
    // A row that a pass ended, the only code that records no change (the
    // others end a row with one at or beyond its end): encoders pass only
    // below a1, so never to the row end, and poppler skips such a pass
    // where the reference row has a change at nearly every pixel. An error
    // only for a strict decode; checked here, once a row.
    if (Strict && result == RowDone && out[-1] < width)
      result = fail(a0, colour, -1);
    // Codes read past the end of the data (as zero bits) spoil the row,
    // whatever they decoded to; past the end no code decodes for long, as
    // each has a 1 bit.
    if (bits.overrun())
      result = RowEndOfData;
    cur.count = size_t(out - cur.data());
    return result;
  }
};

// A row whose codes ran past its end: the runs that end beyond it are
// dropped and the rest of the row is white, which is how libtiff reads
// such rows (and how the next row's codes were meant). An odd number of
// changes gets a zero-length black run, so that the changes stay a list of
// white and black runs for the next row's reference.
void clipRow(ChangeList& row, int columns) {
  const int* changes = row.data();
  size_t& n = row.count;
  if (n == 0 || changes[n - 1] <= columns)
    return;
  while (n > 0 && changes[n - 1] > columns)
    --n;
  const int a0 = n == 0 ? 0 : changes[n - 1];
  if (a0 < columns && n % 2 == 1)
    row.data()[n++] = a0;
}

void printBits(std::ostream& o, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i)
    o << ((value >> i) & 1 ? '1' : '0');
}

}  // namespace

void encodeCCITTG4(std::string& out, const uint8_t* rows, int width, int height, int rowLength,
                   bool invert) {
  encodeRows(out, rows, width, height, rowLength, invert);
}

void encodeCCITTG4(std::ostream& out, const uint8_t* rows, int width, int height, int rowLength,
                   bool invert) {
  std::string coded;
  encodeRows(coded, rows, width, height, rowLength, invert);
  out.write(coded.data(), std::streamsize(coded.size()));
}

namespace {

// How a decode ended: the rows it gave and whether it stopped cleanly (the
// row limit, EOFB or the end of the data) rather than on a coding error.
struct DecodeOutcome {
  int rows = 0;
  bool clean = true;
};

// The decoding loop; `takeRow`(index, changes) receives each decoded row's
// changing elements and returns false when no more rows are wanted. A
// strict decode (Group 4 only) also refuses fill and EOLs before a row,
// and is silent, as it only judges the data.
template <bool Strict, class TakeRow>
DecodeOutcome decodeRows(const uint8_t* data, size_t size, int columns, int rows, int K,
                         bool byteAlign, TakeRow takeRow) {
  DecodeOutcome outcome;
  if (columns <= 0 || columns > maxFaxColumns) {
    outcome.clean = false;
    return outcome;
  }
  FaxBitReader bits(data, size);
  FaxDecoder<Strict> decoder(bits, columns);
  ChangeList ref(columns), cur(columns);
  ref.endWithMarkers(columns);
  bool twoD = K < 0;
  int& done = outcome.rows;
  while (rows < 1 || done < rows) {
    // Row start: skip fill bits and EOLs; two in a row end the data.
    int eols = 0;
    bool ended = false, filled = false;
    for (;;) {
      bits.ensure(56);
      const int zeros = bits.zerosAhead();
      if (zeros < 11)
        break;  // a code, so data, follows at once
      if (bits.exhausted()) {
        ended = true;
        break;
      }
      if (zeros >= 48 && bits.position() + 48 >= size * 8) {
        ended = true;  // only padding left
        break;
      }
      filled = true;
      if (zeros >= 48) {
        // long fill: consume it and look again
        bits.consume(40);
        continue;
      }
      bits.consume(zeros + 1);
      ++eols;
      if (K > 0) {
        bits.ensure(1);
        twoD = bits.peek(1) == 0;
        bits.consume(1);
      }
      if (eols >= 2)
        break;
    }
    if (bits.overrun() || (Strict && filled && !ended && eols < 2))
      outcome.clean = false;
    if (ended || eols >= 2 || !outcome.clean)
      break;
    if (K == 0)
      twoD = false;
    const RowResult r = twoD ? decoder.decode2D(ref, cur) : decoder.decode1D(cur);
    if (r != RowDone && (Strict || r != RowEOL)) {
      outcome.clean = false;
      if (r == RowError && !Strict) {
        std::cerr << "ccitt decoding error line " << done << "/" << rows
                  << " at: " << decoder.failColumn << "/" << columns
                  << ", color: " << decoder.failColour << " with K: " << K
                  << " align: " << byteAlign << " ";
        bits.ensure(25);
        printBits(std::cerr, bits.peek(25), 25);
        std::cerr << "(#25)" << std::endl;
      }
      break;
    }
    if (!Strict)
      clipRow(cur, columns);
    if (!takeRow(done, cur.data(), cur.count))
      break;
    ++done;
    cur.endWithMarkers(columns);
    ref.swap(cur);
    if (byteAlign)
      bits.alignToByte();
  }
  return outcome;
}

// Paints rows of `columns` pixels from their changing elements, in one of
// two ways by how many changes a row has.
class RowPainter {
 public:
  RowPainter(int columns, bool blackIs1)
      : columns(columns), rowBytes(size_t(columns + 7) / 8), invert(blackIs1 ? 0 : ones) {}

  void paint(uint8_t* row, const int* changes, size_t count) {
    // more changes than half the row's 64-pixel words
    if (count > size_t(columns) / 128)
      paintFlips(row, changes, count);
    else
      paintRuns(row, changes, count);
  }

 private:
  static constexpr uint64_t ones = ~uint64_t(0);

  // Black pixels of x .. x + 63 (x a multiple of 8), most significant bit
  // first, into the row as bytes. The painting works on copies of the
  // members, which stores of bytes would otherwise oblige it to reload.
  static void store(uint8_t* row, size_t rowBytes, uint64_t invert, int x, uint64_t black) {
    const uint64_t bits = black ^ invert;
    const size_t at = size_t(x) / 8;
    if (at + 8 <= rowBytes) {
      const uint64_t bytes = __builtin_bswap64(bits);
      std::memcpy(row + at, &bytes, 8);
    } else {
      for (size_t i = at; i < rowBytes; ++i)
        row[i] = uint8_t(bits >> (56 - 8 * (i - at)));
    }
  }

  // Few changes: the background at once, then each word that has black
  // pixels, built in a register from the black runs that touch it.
  void paintRuns(uint8_t* row, const int* changes, size_t count) const {
    const int columns = this->columns;
    const size_t rowBytes = this->rowBytes;
    const uint64_t invert = this->invert;
    std::memset(row, int(invert & 0xFF), rowBytes);
    uint64_t word = 0;
    int x = 0;
    for (size_t i = 0; i < count; i += 2) {
      int from = std::min(changes[i], columns);
      const int to = i + 1 < count ? std::min(changes[i + 1], columns) : columns;
      if (from >= to)
        continue;
      if (from >= x + 64) {
        if (word)
          store(row, rowBytes, invert, x, word);
        word = 0;
        x = from & ~63;
      }
      if (to > x + 64) {
        // a long run: its first word, the whole words at once, its last word
        store(row, rowBytes, invert, x, word | ones >> (from - x));
        word = 0;
        const int last = (to - 1) & ~63;
        if (last > x + 64)
          std::memset(row + (x + 64) / 8, int(~invert & 0xFF), size_t(last - x - 64) / 8);
        x = from = last;
      }
      word |= (ones >> (from - x)) & (ones << (x + 64 - to));
    }
    if (word)
      store(row, rowBytes, invert, x, word);
  }

  // Many changes, as on text: each flips one bit of a scratch row, and a
  // prefix XOR over each word, with the colour carried from word to word,
  // turns the flips into pixels. No branch depends on the runs, which
  // follow each other unpredictably.
  void paintFlips(uint8_t* row, const int* changes, size_t count) {
    const int columns = this->columns;
    const size_t rowBytes = this->rowBytes;
    const uint64_t invert = this->invert;
    flips.assign(size_t(columns) / 64 + 1, 0);  // one more, for changes at the row end
    for (size_t i = 0; i < count; ++i) {
      const unsigned at = unsigned(std::min(changes[i], columns));
      flips[at / 64] ^= (uint64_t(1) << 63) >> (at % 64);
    }
    const uint64_t* flip = flips.data();
    uint64_t colour = 0;  // all ones while black
    for (int x = 0; x < columns; x += 64) {
      uint64_t black = flip[x / 64];
      black ^= black >> 1;
      black ^= black >> 2;
      black ^= black >> 4;
      black ^= black >> 8;
      black ^= black >> 16;
      black ^= black >> 32;
      black ^= colour;
      colour = 0 - (black & 1);
      if (columns - x < 64)
        black &= ~(ones >> (columns - x));  // the pad bits stay background
      store(row, rowBytes, invert, x, black);
    }
  }

  const int columns;
  const size_t rowBytes;
  const uint64_t invert;
  std::vector<uint64_t> flips;
};

}  // namespace

std::string& decodeCCITT(std::string& out, const uint8_t* data, size_t size, int columns, int rows,
                         int K, bool byteAlign, bool blackIs1, size_t maxBytes) {
  out.clear();
  const size_t rowBytes = size_t(std::max(columns, 0) + 7) / 8;
  RowPainter painter(columns, blackIs1);
  // Rows go into a growing buffer; the string is cut to the rows decoded.
  const DecodeOutcome outcome = decodeRows<false>(
      data, size, columns, rows, K, byteAlign, [&](int index, const int* changes, size_t count) {
        const size_t end = (size_t(index) + 1) * rowBytes;
        if (maxBytes && end > maxBytes)
          return false;
        if (end > out.size())
          out.resize(std::max(end, out.size() * 2));
        painter.paint(reinterpret_cast<uint8_t*>(&out[end - rowBytes]), changes, count);
        return true;
      });
  out.resize(size_t(outcome.rows) * rowBytes);
  return out;
}

int decodeCCITT(uint8_t* rows, size_t stride, const uint8_t* data, size_t size, int columns,
                int rowCount, int K, bool byteAlign, bool blackIs1) {
  if (rowCount < 1)
    return 0;
  RowPainter painter(columns, blackIs1);
  return decodeRows<false>(data, size, columns, rowCount, K, byteAlign,
                           [&](int index, const int* changes, size_t count) {
                             painter.paint(rows + size_t(index) * stride, changes, count);
                             return true;
                           })
      .rows;
}

bool decodesStrictlyAsGroup4(const uint8_t* data, size_t size, int columns, int rows,
                             uint8_t* pixels, size_t stride) {
  if (rows < 1)
    return false;
  // One row more than wanted, so that surplus rows show.
  DecodeOutcome outcome;
  if (pixels) {
    RowPainter painter(columns, false);
    outcome = decodeRows<true>(data, size, columns, rows + 1, -1, false,
                               [&](int index, const int* changes, size_t count) {
                                 if (index < rows)
                                   painter.paint(pixels + size_t(index) * stride, changes, count);
                                 return true;
                               });
  } else {
    outcome = decodeRows<true>(data, size, columns, rows + 1, -1, false,
                               [](int, const int*, size_t) { return true; });
  }
  return outcome.clean && outcome.rows == rows;
}

std::string& decodeCCITT(std::string& out, std::istream& in, int columns, int rows, int K,
                         bool byteAlign, bool blackIs1, size_t maxBytes) {
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decodeCCITT(out, reinterpret_cast<const uint8_t*>(data.data()), data.size(), columns, rows,
                     K, byteAlign, blackIs1, maxBytes);
}

}  // namespace lumbo::codecs
