#include <malloc.h>

#include "Startup.hh"

int main(int argc, char** argv) {
  // Blocks of 4 MiB and more (pages, full-size maps) are mapped on their
  // own and handed back whole when freed. Left to itself, the C library
  // raises that limit once the first such block is freed and carves later
  // ones out of the heap, where smaller blocks allocated between them keep
  // their room from being used again: analysing one page over and over
  // grew the process by 6 MB a call. Smaller blocks (a page's working
  // copies) stay in the heap, which gives them again without faulting in
  // fresh pages.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  return lumbo::host::lumboMain(argc, argv);
}
