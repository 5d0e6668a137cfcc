// The script class PDFCodec: a PDF or text document written page by page.
#pragma once

struct lua_State;

namespace lumbo::bindings {

// The native object of a PDFCodec.
struct ScriptDocument;

void registerDocumentClass(lua_State* L);

}  // namespace lumbo::bindings
