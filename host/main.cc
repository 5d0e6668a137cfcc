#include <malloc.h>

#include "Startup.hh"
#include "image/Image.hh"

int main(int argc, char** argv) {
  // Blocks as large as those that come in huge pages (pages, working
  // copies, label maps) are mapped on their own and handed back whole when
  // freed. Left to itself, the C library raises that limit once the first
  // such block is freed and carves later ones out of the heap, where
  // smaller blocks allocated between them keep their room from being used
  // again: analysing one page over and over grew the process by 6 MB a
  // call, and a job standing pages upright held 88 MB where 68 MB suffice.
  mallopt(M_MMAP_THRESHOLD, int(lumbo::kHugePageBuffer));
  return lumbo::host::lumboMain(argc, argv);
}
