// The class Codec and the functions Lumbo.Codec.readImage and writeImage.
#pragma once

struct lua_State;

namespace lumbo::bindings {

// The native object of a Codec: a file receiving several images.
struct ScriptCodec;

void registerCodecClass(lua_State* L);

}  // namespace lumbo::bindings
