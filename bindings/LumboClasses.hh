// Registration of each script class of the table Lumbo, called in a fixed
// order by registerLumboBindings.
#pragma once

struct lua_State;

namespace lumbo::bindings {

// Native objects of the script classes.
struct ScriptImage;      // ScriptImage.hh
struct ScriptCodec;      // a file receiving several images (CodecBindings.cc)
struct ScriptDocument;   // a PDF or text document (DocumentBindings.cc)
struct ScriptVectorial;  // ScriptVectorial.hh

void registerImageClass(lua_State* L);
// The class Codec and the functions Lumbo.Codec.readImage and writeImage.
void registerCodecClass(lua_State* L);
// The class PDFCodec.
void registerDocumentClass(lua_State* L);
// The class Vectorial: window surfaces and their window operations.
void registerVectorialClass(lua_State* L);
// The byte-string filters Lumbo.unpredictPNG, predictPNG, zlibDecode,
// zlibEncode, ccittDecode and lzwDecode.
void registerStreamFilters(lua_State* L);

// All of the above in their order; start-up runs it after the host functions.
void registerLumboBindings(lua_State* L);

}  // namespace lumbo::bindings
