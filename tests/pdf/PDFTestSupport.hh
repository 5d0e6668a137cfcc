// Helpers of the PDF writer tests: qpdf and poppler as oracles, and pages
// rendered by pdftoppm.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image/Image.hh"
#include "tests/support/RenderedSamples.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::pdf {

namespace pdftest {

using namespace testsupport;
using ScratchDir = testsupport::TempDir;

// Standard output of a command (standard error too when asked).
inline std::string output(const std::string& command, bool withErrors = false) {
  return capture(command + (withErrors ? " 2>&1" : " 2>/dev/null"));
}

// qpdf --check: exit status 0 and no warnings.
inline ::testing::AssertionResult qpdfClean(const std::string& file) {
  int status = -1;
  const std::string out = capture("/usr/bin/qpdf --check '" + file + "' 2>&1", &status);
  if (status == 0 && out.find("WARNING") == std::string::npos &&
      out.find("No syntax or stream encoding errors") != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "qpdf --check " << file << " (" << status << "):\n"
                                       << out;
}

// The file with every stream uncompressed, as qpdf's QDF form shows it.
inline std::string expanded(const std::string& file) {
  return capture("/usr/bin/qpdf --qdf --object-streams=disable '" + file + "' -");
}

// The dictionary of an object as qpdf shows it.
inline std::string qpdfObject(const std::string& file, int number) {
  return output("/usr/bin/qpdf --show-object=" + std::to_string(number) + " '" + file + "'");
}

// The value of one line of pdfinfo's report ("Pages", "Page size"), with
// the blanks after the colon removed; the rest of a multi-line value stays.
inline std::string pdfinfoField(const std::string& file, const std::string& key) {
  const std::string report = output("/usr/bin/pdfinfo '" + file + "'");
  const size_t at = report.find("\n" + key + ":");
  const size_t start =
      at == std::string::npos ? (report.rfind(key + ":", 0) == 0 ? 0 : at) : at + 1;
  if (start == std::string::npos)
    return std::string();
  size_t value = start + key.size() + 1;
  while (value < report.size() && report[value] == ' ')
    ++value;
  return report.substr(value, report.find('\n', value) - value);
}

// The decimal number after the first occurrence of `key` (blanks and line
// ends between them skipped); -1 when there is none.
inline long long numberAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos)
    return -1;
  at += key.size();
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
    ++at;
  size_t end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
    ++end;
  return end == at ? -1 : std::stoll(text.substr(at, end - at));
}

// A page rendered by pdftoppm at the given resolution, one sample per image
// pixel. Poppler resamples images bilinearly (blending neighbours) below a
// fourfold enlargement, so the page is rendered at four times the
// resolution and the centre of every 4 x 4 block is taken.
inline Raster renderPage(const std::string& file, int dpiX, int dpiY, bool gray, int page = 1) {
  const Raster big = decodePNM(output("/usr/bin/pdftoppm -rx " + std::to_string(4 * dpiX) +
                                      " -ry " + std::to_string(4 * dpiY) + (gray ? " -gray" : "") +
                                      " -f " + std::to_string(page) + " -l " +
                                      std::to_string(page) + " -singlefile '" + file + "'"));
  Raster r;
  r.width = big.width / 4;
  r.height = big.height / 4;
  r.channels = big.channels;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      for (int c = 0; c < r.channels; ++c)
        r.samples.push_back(
            big.samples[(size_t(4 * y + 2) * big.width + 4 * x + 2) * big.channels + c]);
  return r;
}

}  // namespace pdftest

}  // namespace lumbo::pdf
