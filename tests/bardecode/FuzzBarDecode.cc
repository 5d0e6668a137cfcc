// Fuzz entry of the barcode reader. The first byte picks the input form:
//  even: an image. Bytes 1-2 width (little endian, 1..1024), 3 layout (one
//        of the eight), 4 line count (1..4), 5 line skip (1..16), 6
//        directions (low four bits), 7 type word; the rest are the rows
//        (as many whole rows as there are, at most 64).
//  odd:  a token line. Byte 1 starts with a bar when odd; every further
//        byte is one token's width (and gives where it ends to a fraction
//        of a pixel). Each scanner is tried at every token, and the bytes
//        also go through the tokenizer as differences.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bardecode/Decode.hh"
#include "bardecode/Symbologies.hh"

namespace lumbo::BarDecode {

namespace {

void imageInput(const uint8_t* data, size_t size) {
  if (size < 8)
    return;
  static const int layouts[8][2] = {{1, 1},  {1, 2}, {1, 4},  {1, 8},
                                    {1, 16}, {3, 8}, {3, 16}, {4, 8}};
  static const char* const words[] = {"any", "ean", "code128", "code39", "code25"};
  const int width = 1 + (data[1] | data[2] << 8) % 1024;
  const int* layout = layouts[data[3] % 8];
  DecodeOptions options;
  options.concurrentLines = 1 + data[4] % 4;
  options.lineSkip = 1 + data[5] % 16;
  options.directions = data[6] % 16;
  typeMaskFor(words[data[7] % 5], options.typeMask);
  Image image;
  image.spp = uint16_t(layout[0]);
  image.bps = uint16_t(layout[1]);
  image.width = width;  // for the natural row size
  const size_t rowBytes = image.naturalStride();
  const size_t rows = std::min<size_t>((size - 8) / rowBytes, 64);
  if (rows == 0)
    return;
  image.resize(width, int(rows));
  std::memcpy(image.pixelData(), data + 8, rows * rowBytes);
  decodeBarcodes(image, options);
}

void tokenInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return;
  token_vector tokens;
  // Their ends as the tokenizer gives them: the widths summed, a byte's
  // low bits as a fraction of a pixel, its high bit as unresolved.
  edge_vector ends;
  bool bar = data[1] & 1;
  double at = 0;
  for (size_t i = 2; i < size; ++i, bar = !bar) {
    tokens.emplace_back(bar, data[i]);
    at += data[i];
    ends.push_back({at + (data[i] & 3) / 4.0, !(data[i] & 0x80)});
  }
  const token_iterator end = tokens.end();
  for (token_iterator at = tokens.begin(); at != end; ++at) {
    const unsigned quiet = at->second;
    auto run = [&](auto scan) {
      token_iterator it = at;
      scan(it);
    };
    run([&](token_iterator& it) { return code39_t::instance().scan(it, end, 0, 0, quiet); });
    run([&](token_iterator& it) {
      return code39_t::instance().reverse_scan(it, end, 0, 0, quiet);
    });
    run([&](token_iterator& it) { return code25i_t::instance().scan(it, end, 0, 0, quiet); });
    run([&](token_iterator& it) {
      return code25i_t::instance().reverse_scan(it, end, 0, 0, quiet);
    });
    run([&](token_iterator& it) { return code128_t::instance().scan(it, end, 0, 0, quiet); });
    run([&](token_iterator& it) {
      return code128_t::instance().reverse_scan(it, end, 0, 0, quiet);
    });
    run([&](token_iterator& it) { return ean_t::instance().scan(it, end, 0, 0, quiet, 5); });
    run([&](token_iterator& it) {
      return ean_t::instance().scan(it, end, 0, 0, quiet, 5, ends.data() + (at - tokens.begin()));
    });
  }
  std::vector<int> differences, smoothed, thresholds;
  for (size_t i = 2; i < size; ++i)
    differences.push_back(int(int8_t(data[i])) * 2);
  tokenizeDifferences(differences, smoothed, thresholds, tokens, &ends);
}

}  // namespace

}  // namespace lumbo::BarDecode

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  if (data[0] & 1)
    lumbo::BarDecode::tokenInput(data, size);
  else
    lumbo::BarDecode::imageInput(data, size);
  return 0;
}
