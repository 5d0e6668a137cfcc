// The few Little CMS functions LibRaw calls (to apply colour profiles),
// defined here and forwarded to the library opened at their first call:
// linked, the library was loaded and relocated at every start, while
// nothing here ever sets LibRaw's profiles. Without the library the
// profile is not applied: the openings and creations give no handle.
#include <dlfcn.h>
#include <lcms2.h>

#include <iostream>
#include <type_traits>

namespace {

struct Entries {
  decltype(&cmsOpenProfileFromFile) openProfileFromFile;
  decltype(&cmsOpenProfileFromMem) openProfileFromMem;
  decltype(&cmsCloseProfile) closeProfile;
  decltype(&cmsCreate_sRGBProfile) createSRGBProfile;
  decltype(&cmsCreateTransform) createTransform;
  decltype(&cmsDeleteTransform) deleteTransform;
  decltype(&cmsDoTransform) doTransform;
};

const Entries* open() {
  void* library = dlopen(LUMBO_LCMS2_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::cerr << "lumbo: colour profile: " << LUMBO_LCMS2_SONAME << ": " << dlerror() << std::endl;
    return nullptr;
  }
  static Entries entries;
  auto find = [&](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
    return entry != nullptr;
  };
  if (find(entries.openProfileFromFile, "cmsOpenProfileFromFile") &&
      find(entries.openProfileFromMem, "cmsOpenProfileFromMem") &&
      find(entries.closeProfile, "cmsCloseProfile") &&
      find(entries.createSRGBProfile, "cmsCreate_sRGBProfile") &&
      find(entries.createTransform, "cmsCreateTransform") &&
      find(entries.deleteTransform, "cmsDeleteTransform") &&
      find(entries.doTransform, "cmsDoTransform"))
    return &entries;
  std::cerr << "lumbo: colour profile: " << LUMBO_LCMS2_SONAME << ": a function is missing"
            << std::endl;
  dlclose(library);
  return nullptr;
}

const Entries* lcms() {
  static const Entries* const entries = open();
  return entries;
}

}  // namespace

extern "C" {

cmsHPROFILE cmsOpenProfileFromFile(const char* name, const char* access) {
  return lcms() ? lcms()->openProfileFromFile(name, access) : nullptr;
}

cmsHPROFILE cmsOpenProfileFromMem(const void* data, cmsUInt32Number size) {
  return lcms() ? lcms()->openProfileFromMem(data, size) : nullptr;
}

cmsHPROFILE cmsCreate_sRGBProfile() {
  return lcms() ? lcms()->createSRGBProfile() : nullptr;
}

cmsHTRANSFORM cmsCreateTransform(cmsHPROFILE input, cmsUInt32Number inputFormat, cmsHPROFILE output,
                                 cmsUInt32Number outputFormat, cmsUInt32Number intent,
                                 cmsUInt32Number flags) {
  return lcms() ? lcms()->createTransform(input, inputFormat, output, outputFormat, intent, flags)
                : nullptr;
}

// Handles exist only when the library was opened.
cmsBool cmsCloseProfile(cmsHPROFILE profile) {
  return profile ? lcms()->closeProfile(profile) : FALSE;
}

void cmsDeleteTransform(cmsHTRANSFORM transform) {
  if (transform)
    lcms()->deleteTransform(transform);
}

void cmsDoTransform(cmsHTRANSFORM transform, const void* in, void* out, cmsUInt32Number size) {
  if (transform)
    lcms()->doTransform(transform, in, out, size);
}

}  // extern "C"
