/*
 * Opens the SANE library with dlopen and fills a table of function pointers that is either
 * complete or entirely null. Callers share one instance and must see load() succeed before calling
 * through it.
 */
#include "SaneLibrary.hh"

#include <dlfcn.h>

#include <iostream>

namespace lumbo::host {

namespace {

constexpr const char* kLibraryName = "libsane.so.1";

template <typename F>
bool resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  if (!function)
    std::cerr << "lumbo: SANE: " << kLibraryName << ": missing function " << name << std::endl;
  return function != nullptr;
}

}  // namespace

bool SaneLibrary::load() {
  if (library)
    return true;
  // RTLD_NOW makes undefined symbols fail here instead of at a later call.
  void* opened = dlopen(kLibraryName, RTLD_NOW);
  if (!opened) {
    std::cerr << "Failed to open libsane.so." << std::endl;
    return false;
  }
  // The && chain stops at the first missing function, so only that one is reported.
  const bool complete =
      resolve(opened, "sane_init", init) && resolve(opened, "sane_strstatus", strstatus) &&
      resolve(opened, "sane_open", open) && resolve(opened, "sane_close", close) &&
      resolve(opened, "sane_get_option_descriptor", get_option_descriptor) &&
      resolve(opened, "sane_control_option", control_option) &&
      resolve(opened, "sane_start", start) && resolve(opened, "sane_cancel", cancel) &&
      resolve(opened, "sane_read", read) && resolve(opened, "sane_get_devices", get_devices) &&
      resolve(opened, "sane_set_io_mode", set_io_mode) &&
      resolve(opened, "sane_get_select_fd", get_select_fd) &&
      resolve(opened, "sane_get_parameters", get_parameters);
  // Pointers resolved before the failure would dangle after dlclose, so they are cleared first.
  if (!complete) {
    *this = SaneLibrary();
    dlclose(opened);
    return false;
  }
  // Set last, so after a failure loaded() stays false and the next load() tries again.
  library = opened;
  return true;
}

SaneLibrary& saneLibrary() {
  static SaneLibrary instance;
  return instance;
}

}  // namespace lumbo::host
