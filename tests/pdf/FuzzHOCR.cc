// Fuzz entry of the hOCR conversion: the first byte picks the output (a PDF
// page or one of the text formats) and the resolution, the rest is the hOCR.
// Under libFuzzer (clang) it is fuzzed; the ordinary build replays the seed
// corpus through FuzzReplay.cc.
#include <cstdint>
#include <sstream>
#include <string>

#include "pdf/HOCR.hh"
#include "pdf/PDFCodec.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t mode = data[0];
  std::istringstream input(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const int xres = 72 + (mode >> 4) * 37;
  const int yres = 72 + (mode & 0x0C) * 19;
  std::ostringstream out;
  const int format = mode & 3;
  if (format == 0) {
    lumbo::pdf::PDFCodec pdf(out, "fuzz");
    pdf.beginPage(612, 792);
    lumbo::pdf::convertHOCR(input, &pdf, xres, yres, nullptr, "", 1);
    pdf.finish();
  } else {
    static const char* const formats[] = {"", "txt", "html", "rtf"};
    lumbo::pdf::convertHOCR(input, nullptr, xres, yres, &out, formats[format], 2);
  }
  return 0;
}
