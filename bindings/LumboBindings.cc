// registerLumboBindings: the script classes of the table Lumbo, in the order
// Transform, Path, Image, Codec, PDFCodec, Text, Vectorial, then the stream
// filters on Lumbo itself. Classes whose subsystem is not built yet are
// absent; each joins at its place in this list.
#include "LumboClasses.hh"
#include "LuaWrapper.hh"
#include "lua.h"

namespace lumbo::bindings {

namespace {

// The class records exist before main and go away at exit, after the script
// state (and with it every object) is closed.
struct ClassRecords {
  ClassRecords() {
    // Transform, Path: with the canvas.
    LuaWrapper::createClassRecord<ScriptImage>("Image");
    LuaWrapper::createClassRecord<ScriptCodec>("Codec");
#ifdef LUMBO_HAVE_PDF
    LuaWrapper::createClassRecord<ScriptDocument>("PDFCodec");
#endif
    // Text, Vectorial: with the canvas.
  }
  ~ClassRecords() {
#ifdef LUMBO_HAVE_PDF
    LuaWrapper::freeClassRecord<ScriptDocument>();
#endif
    LuaWrapper::freeClassRecord<ScriptCodec>();
    LuaWrapper::freeClassRecord<ScriptImage>();
  }
} classRecords;

}  // namespace

void registerLumboBindings(lua_State* L) {
  // Transform, Path
  registerImageClass(L);
  registerCodecClass(L);
#ifdef LUMBO_HAVE_PDF
  registerDocumentClass(L);
#endif
  // Text, Vectorial
  registerStreamFilters(L);
}

}  // namespace lumbo::bindings
