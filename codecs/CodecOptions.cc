/*
 * Splits a codec option string into a sorted set, takes single options out of it and joins a set
 * with commas.
 */
#include "codecs/CodecOptions.hh"

#include <cctype>

namespace lumbo::codecs {

std::string lowerCase(std::string text) {
  // tolower is undefined for most negative values, which a plain char may hold, hence the cast.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::set<std::string> parseOptionSet(const std::string& options, bool lower) {
  std::set<std::string> result;
  if (options.empty())
    return result;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type end = options.find_first_of(",;|", start);
    // With lower set, "A;b|" gives "a" and "b": the last start equals the length, where substr
    // returns an empty piece instead of throwing.
    std::string piece = options.substr(start, end == std::string::npos ? end : end - start);
    if (end == std::string::npos) {
      // A trailing separator adds nothing.
      if (!piece.empty())
        result.insert(lower ? lowerCase(piece) : piece);
      break;
    }
    result.insert(lower ? lowerCase(piece) : piece);
    start = end + 1;
  }
  return result;
}

bool takeOption(std::set<std::string>& options, const std::string& name) {
  return options.erase(name) > 0;
}

std::string joinOptions(const std::set<std::string>& options) {
  std::string result;
  for (const std::string& o : options) {
    // Elements are compared by address, so just the first goes without a comma.
    if (&o != &*options.begin())
      result += ',';
    result += o;
  }
  return result;
}

}  // namespace lumbo::codecs
