// The codec option string that writers (and the JPEG reader) take: options
// separated by ',', ';' or '|', compared in lower case. A writer takes the
// options it knows out of the set and reports the rest.
#pragma once

#include <set>
#include <string>

namespace lumbo::codecs {

std::set<std::string> parseOptionSet(const std::string& options, bool lowerCase = true);
bool takeOption(std::set<std::string>& options, const std::string& name);
std::string joinOptions(const std::set<std::string>& options);
std::string lowerCase(std::string text);

}  // namespace lumbo::codecs
