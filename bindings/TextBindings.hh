// The script class Text: a font at a size and one selected glyph, to
// measure and draw text glyph by glyph.
#pragma once

struct lua_State;

namespace lumbo::bindings {

void registerTextClass(lua_State* L);

}  // namespace lumbo::bindings
