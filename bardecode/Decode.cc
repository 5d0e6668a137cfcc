#include "bardecode/Decode.hh"

#include <map>
#include <stdexcept>

#include "bardecode/BarcodeIterator.hh"

namespace lumbo::BarDecode {

namespace {

using Found = std::map<scanner_result_t, unsigned, comp>;

// The first sighting of a code keeps its position; later ones count.
template <bool vertical>
void collect(const Image& image, const DecodeOptions& options, unsigned directions, Found& found) {
  for (BarcodeIterator<vertical> it(&image, options.concurrentLines, options.lineSkip,
                                    options.typeMask, directions);
       !it.end(); it.next())
    ++found.emplace(*it, 0u).first->second;
}

}  // namespace

bool typeMaskFor(const std::string& types, unsigned& mask) {
  static const std::map<std::string, unsigned> masks = {
      {"ean", ean8 | ean13 | upca | upce},
      {"code128", code128 | gs1_128},
      {"code39", code39 | code39_mod43 | code39_ext},
      {"code25", code25i},
      {"any", 4095},
  };
  const auto found = masks.find(types);
  if (found == masks.end())
    return false;
  mask = found->second;
  return true;
}

std::vector<scanner_result_t> decodeBarcodes(const Image& image, const DecodeOptions& options) {
  if (options.concurrentLines < 1)
    throw std::invalid_argument("the line count must be at least 1");
  if (options.lineSkip < 1)
    throw std::invalid_argument("the line skip must be at least 1");
  Found found;
  if (options.directions & (forward | reverse))
    collect<false>(image, options, options.directions, found);
  // Top to bottom (2) and bottom to top (8) are forward and reverse along
  // the columns.
  if (options.directions & 10)
    collect<true>(image, options, (options.directions & 10) >> 1, found);
  std::vector<scanner_result_t> results;
  results.reserve(found.size());
  for (const auto& entry : found)
    results.push_back(entry.first);
  return results;
}

}  // namespace lumbo::BarDecode
