#include "canvas/ClipperLibrary.hh"

#include "image/SharedLibrary.hh"

namespace lumbo::canvas {

namespace {

using ClipperLib::Clipper;
using ClipperLib::ClipperBase;
using ClipperLib::Paths;

// Member functions called as functions: the object comes first, as the
// C++ ABI passes it.
struct Entries {
  void (*construct)(Clipper*, int initOptions);
  void (*destroy)(Clipper*);
  bool (*addPaths)(ClipperBase*, const Paths&, ClipperLib::PolyType, bool closed);
  bool (*execute)(Clipper*, ClipperLib::ClipType, Paths&, ClipperLib::PolyFillType,
                  ClipperLib::PolyFillType);
};

const Entries* open() {
  const char* const what = "clip";
  void* library = openLibrary(what, LUMBO_POLYCLIPPING_SONAME);
  if (!library)
    return nullptr;
  static Entries entries;
  // Clipper::Clipper(int), Clipper::~Clipper(), ClipperBase::AddPaths(const
  // Paths&, PolyType, bool), Clipper::Execute(ClipType, Paths&,
  // PolyFillType, PolyFillType).
  if (findEntry(library, entries.construct, "_ZN10ClipperLib7ClipperC1Ei") &&
      findEntry(library, entries.destroy, "_ZN10ClipperLib7ClipperD1Ev") &&
      findEntry(
          library, entries.addPaths,
          "_ZN10ClipperLib11ClipperBase8AddPathsERKSt6vectorIS1_INS_8IntPointESaIS2_EESaIS4_EENS_"
          "8PolyTypeEb") &&
      findEntry(
          library, entries.execute,
          "_ZN10ClipperLib7Clipper7ExecuteENS_8ClipTypeERSt6vectorIS2_INS_8IntPointESaIS3_EESaIS5_"
          "EENS_12PolyFillTypeES9_"))
    return &entries;
  refuseLibrary(library, what, LUMBO_POLYCLIPPING_SONAME, "not the Clipper this was built for");
  return nullptr;
}

}  // namespace

bool clipperIntersection(const Paths& subject, const Paths& clip, ClipperLib::PolyFillType fill,
                         Paths& result) {
  static const Entries* const clipper = open();
  if (!clipper)
    return false;
  alignas(Clipper) unsigned char storage[sizeof(Clipper)];
  Clipper* object = reinterpret_cast<Clipper*>(storage);
  clipper->construct(object, 0);
  bool done = false;
  try {
    // ClipperBase is a virtual base: its place is read from the object.
    ClipperBase* base = object;
    clipper->addPaths(base, subject, ClipperLib::ptSubject, true);
    clipper->addPaths(base, clip, ClipperLib::ptClip, true);
    done = clipper->execute(object, ClipperLib::ctIntersection, result, fill, fill);
  } catch (...) {
    // Coordinates out of Clipper's range (checked before) or no memory.
    done = false;
  }
  clipper->destroy(object);
  return done;
}

}  // namespace lumbo::canvas
