// The system memory back end of the JPEG library, which the library lets its
// user supply (these functions replace its default malloc-only one in the
// link). Its large blocks (the coefficient arrays of a lossless transform,
// a progressive decode or a multi-scan encode: 26 MB for an A4 colour scan)
// come from the image library's allocator, in huge pages where the system
// offers them: in small pages the kernel's page faults for them cost a
// third of a lossless rotation. There is no backing store: everything is
// held in memory, as with the default back end.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
// jerror.h after jpeglib.h: its error-exit macros use the library's types.
#include <jerror.h>

#include "image/Image.hh"

// Declared by the library's private memory header, which is not installed;
// only a pointer to it passes through here.
struct backing_store_struct;

extern "C" {

void* jpeg_get_small(j_common_ptr, size_t size) {
  return std::malloc(size);
}

void jpeg_free_small(j_common_ptr, void* object, size_t) {
  std::free(object);
}

void* jpeg_get_large(j_common_ptr, size_t size) {
  return lumbo::allocateBuffer(size);
}

void jpeg_free_large(j_common_ptr, void* object, size_t) {
  lumbo::releaseBuffer(object);
}

// All that is asked for, unless a limit was set (our decoder sets one against
// hostile frame sizes): then what is left of it, and a block beyond it
// ends in the library's error for a missing backing store.
size_t jpeg_mem_available(j_common_ptr cinfo, size_t, size_t maxBytesNeeded,
                          size_t alreadyAllocated) {
  const long limit = cinfo->mem->max_memory_to_use;
  if (limit <= 0)
    return maxBytesNeeded;
  return size_t(limit) > alreadyAllocated ? size_t(limit) - alreadyAllocated : 0;
}

void jpeg_open_backing_store(j_common_ptr cinfo, backing_store_struct*, long) {
  ERREXIT(cinfo, JERR_NO_BACKING_STORE);
}

long jpeg_mem_init(j_common_ptr) {
  return 0;  // no limit of our own
}

void jpeg_mem_term(j_common_ptr) {}

}  // extern "C"
