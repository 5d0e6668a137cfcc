/* Preloaded by the scanner tests to run lumbo as on a machine without the
 * SANE library: opening it by name fails, everything else opens as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
  static void* (*next)(const char*, int);
  if (file && strcmp(file, "libsane.so.1") == 0)
    return NULL;
  if (!next)
    next = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return next(file, mode);
}
