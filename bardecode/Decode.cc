#include "bardecode/Decode.hh"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "bardecode/BarcodeIterator.hh"

namespace lumbo::BarDecode {

namespace {

using Found = std::map<scanner_result_t, unsigned, comp>;

// Readings whose ends lie this close (besides what a turn explains) are of
// one symbol.
constexpr int kSamePlace = 2;

bool partOf(const std::string& part, const std::string& whole) {
  return part.size() < whole.size() &&
         (whole.compare(0, part.size(), part) == 0 ||
          whole.compare(whole.size() - part.size(), part.size(), part) == 0);
}

// The first sighting of a code keeps its position; later ones count.
template <bool vertical>
void collect(const Image& image, const DecodeOptions& options, unsigned directions, Found& found) {
  std::vector<Sighting> sightings;
  for (BarcodeIterator<vertical> it(&image, options.concurrentLines, options.lineSkip,
                                    options.typeMask, directions);
       !it.end(); it.next())
    sightings.push_back({*it, it.placement()});
  // Two steps of the bundle; the product stays in range for any skip.
  const long long reach = std::min<long long>(2LL * options.lineSkip, 1 << 30);
  dropDoubtfulReadings(sightings, int(reach));
  for (const Sighting& sighting : sightings)
    ++found.emplace(sighting.result, 0u).first->second;
}

}  // namespace

void dropDoubtfulReadings(std::vector<Sighting>& sightings, int reach) {
  std::vector<bool> doubtful(sightings.size(), false);
  size_t first = 0;  // the first sighting within reach of the current one
  for (size_t i = 0; i < sightings.size(); ++i) {
    const Sighting& one = sightings[i];
    while (sightings[first].placement.across < one.placement.across - reach)
      ++first;
    int agreeing = 0;
    std::map<std::string, int> disagreeing;
    for (size_t j = first; j < sightings.size(); ++j) {
      const Sighting& other = sightings[j];
      const int distance = other.placement.across - one.placement.across;
      if (distance > reach)
        break;
      if (other.result.type != one.result.type)
        continue;
      // A turn of up to 45 degrees moves a code along the line by as much
      // as the lines lie apart.
      const int slack = std::abs(distance);
      const Placement &a = one.placement, &b = other.placement;
      if (partOf(one.result.code, other.result.code) && a.start >= b.start - slack &&
          a.end <= b.end + slack) {
        doubtful[i] = true;
        break;
      }
      if (std::abs(a.start - b.start) <= slack + kSamePlace &&
          std::abs(a.end - b.end) <= slack + kSamePlace) {
        if (other.result.code == one.result.code)
          ++agreeing;
        else
          ++disagreeing[other.result.code];
      }
    }
    for (const auto& entry : disagreeing)
      if (entry.second > agreeing)
        doubtful[i] = true;
  }
  size_t kept = 0;
  for (size_t i = 0; i < sightings.size(); ++i) {
    if (doubtful[i])
      continue;
    if (kept != i)
      sightings[kept] = std::move(sightings[i]);
    ++kept;
  }
  sightings.resize(kept);
}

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
