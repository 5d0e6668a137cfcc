// The few Little CMS functions LibRaw calls (to apply colour profiles),
// defined here and forwarded to the library opened at their first call:
// linked, the library was loaded and relocated at every start, while
// nothing here ever sets LibRaw's profiles. Without the library the
// profile is not applied: the openings and creations give no handle.
#include <lcms2.h>

#include "image/SharedLibrary.hh"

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
  const char* const what = "colour profile";
  void* library = lumbo::openLibrary(what, LUMBO_LCMS2_SONAME);
  if (!library)
    return nullptr;
  static Entries entries;
  using lumbo::findEntry;
  if (findEntry(library, entries.openProfileFromFile, "cmsOpenProfileFromFile") &&
      findEntry(library, entries.openProfileFromMem, "cmsOpenProfileFromMem") &&
      findEntry(library, entries.closeProfile, "cmsCloseProfile") &&
      findEntry(library, entries.createSRGBProfile, "cmsCreate_sRGBProfile") &&
      findEntry(library, entries.createTransform, "cmsCreateTransform") &&
      findEntry(library, entries.deleteTransform, "cmsDeleteTransform") &&
      findEntry(library, entries.doTransform, "cmsDoTransform"))
    return &entries;
  lumbo::refuseLibrary(library, what, LUMBO_LCMS2_SONAME, "a function is missing");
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
