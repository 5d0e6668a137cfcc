// The script classes of the table Lumbo, published at start-up in the order
// Transform, Path, Image, Codec, PDFCodec, Text, Vectorial, then the stream
// filters on Lumbo itself.
#include "LumboBindings.hh"

#include "CodecBindings.hh"
#include "DocumentBindings.hh"
#include "ImageBindings.hh"
#include "LuaWrapper.hh"
#include "PathBindings.hh"
#include "ScriptCanvas.hh"
#include "ScriptImage.hh"
#include "ScriptImages.hh"
#include "ScriptModules.hh"
#include "ScriptVectorial.hh"
#include "StreamFilters.hh"
#include "TextBindings.hh"
#include "VectorialBindings.hh"
#include "lua.h"

namespace lumbo::bindings {

namespace {

// The class records exist before main and go away at exit, after the script
// state (and with it every object) is closed.
struct ClassRecords {
  ClassRecords() {
    LuaWrapper::createClassRecord<ScriptTransform>("Transform");
    LuaWrapper::createClassRecord<ScriptPath>("Path");
    LuaWrapper::createClassRecord<ScriptImage>("Image");
    LuaWrapper::createClassRecord<ScriptCodec>("Codec");
    LuaWrapper::createClassRecord<ScriptDocument>("PDFCodec");
    LuaWrapper::createClassRecord<ScriptText>("Text");
    LuaWrapper::createClassRecord<ScriptVectorial>("Vectorial");
  }
  ~ClassRecords() {
    LuaWrapper::freeClassRecord<ScriptVectorial>();
    LuaWrapper::freeClassRecord<ScriptText>();
    LuaWrapper::freeClassRecord<ScriptDocument>();
    LuaWrapper::freeClassRecord<ScriptCodec>();
    LuaWrapper::freeClassRecord<ScriptImage>();
    LuaWrapper::freeClassRecord<ScriptPath>();
    LuaWrapper::freeClassRecord<ScriptTransform>();
  }
} classRecords;

Image* testScriptImage(lua_State* L, int index) {
  return LuaWrapper::testObject<ScriptImage>(L, index);
}

void pushScriptImageTakingOver(lua_State* L, Image& image) {
  ScriptImage* object = new ScriptImage;
  object->takeOver(image);
  LuaWrapper::pushObject<ScriptImage>(L, object);
}

// Host modules (the scanner modules) reach script Images through these.
struct ImageOperationsForHost {
  ImageOperationsForHost() {
    host::ScriptImageOperations operations;
    operations.test = &testScriptImage;
    operations.pushTakingOver = &pushScriptImageTakingOver;
    host::installScriptImageOperations(operations);
  }
} imageOperationsForHost;

const host::ScriptModule lumboClassesModule(host::StartupOrder::LumboClasses, "Lumbo classes",
                                            &registerLumboBindings);

}  // namespace

void registerLumboBindings(lua_State* L) {
  registerTransformClass(L);
  registerPathClass(L);
  registerImageClass(L);
  registerCodecClass(L);
  registerDocumentClass(L);
  registerTextClass(L);
  registerVectorialClass(L);
  registerStreamFilters(L);
}

}  // namespace lumbo::bindings
