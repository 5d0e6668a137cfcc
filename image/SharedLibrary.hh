// Libraries opened at their first use instead of linked, so that an empty
// script does not pay for loading and relocating them at every start.
#pragma once

#include <dlfcn.h>

#include <iostream>
#include <type_traits>

namespace lumbo {

// The library `soname`, or null after one line naming what needed it
// ("lumbo: <what>: <soname>: <reason>").
inline void* openLibrary(const char* what, const char* soname) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library)
    std::cerr << "lumbo: " << what << ": " << soname << ": " << dlerror() << std::endl;
  return library;
}

// Sets `entry` to the library's symbol `name`; false when it has none.
template <class Entry>
bool findEntry(void* library, Entry& entry, const char* name) {
  entry = reinterpret_cast<std::remove_reference_t<Entry>>(dlsym(library, name));
  return entry != nullptr;
}

// A library without the functions the caller needs: one line with the
// reason, and the library closed again.
inline void refuseLibrary(void* library, const char* what, const char* soname, const char* reason) {
  std::cerr << "lumbo: " << what << ": " << soname << ": " << reason << std::endl;
  dlclose(library);
}

}  // namespace lumbo
