// Fuzz entry of the "CONTOURS v1" reader: any bytes must read as a list or
// fail with the list left empty; a list read must write back and read again
// unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "image/ContourUtility.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumbo;
  if (size == 0)
    return 0;
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!in)
    return 0;
  ContourList list;
  const bool read = parseContourList(in, list);
  std::fclose(in);
  if (!read) {
    if (!list.empty())
      std::abort();
    return 0;
  }
  char* buffer = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&buffer, &length);
  if (!out || !emitContourList(out, list))
    std::abort();
  std::fclose(out);
  ContourList again;
  FILE* back = fmemopen(buffer, length, "r");
  if (!back || !parseContourList(back, again) || again.size() != list.size())
    std::abort();
  std::fclose(back);
  for (size_t i = 0; i < list.size(); ++i)
    if (*list[i] != *again[i])
      std::abort();
  std::free(buffer);
  freeContourList(list);
  freeContourList(again);
  return 0;
}
