// The script class Image as host modules see it. The class itself belongs to
// the bindings library, which sits above host; that library installs these
// operations before main, so host modules (the scanner modules) take and
// hand out script Images without depending on it.
#pragma once

#include "ScriptBinding.hh"
#include "image/Image.hh"

namespace lumbo::host {

struct ScriptImageOperations {
  // The image of the script Image at `index`, or null when the value is none.
  Image* (*test)(lua_State* L, int index) = nullptr;
  // Pushes a new script Image that takes over the geometry and pixels of
  // `image`.
  void (*pushTakingOver)(lua_State* L, Image& image) = nullptr;
};

// Called once, before main, by the library that defines the class.
void installScriptImageOperations(const ScriptImageOperations& operations);

// The image of the script Image at `index`; raises the argument error naming
// "Image" for any other value (and when no Image class exists).
Image& checkScriptImage(lua_State* L, int index);

// Pushes a new script Image taking over `image`; false (nothing pushed) when
// no Image class exists.
bool pushScriptImage(lua_State* L, Image& image);

// A body parameter that takes a script Image (see ScriptBinding.hh).
struct ScriptImageArgument {
  Image& image;
};

}  // namespace lumbo::host

namespace lumbo::ScriptBinding {

template <>
struct Arg<host::ScriptImageArgument> {
  static constexpr int width = 1;
  using Stored = host::ScriptImageArgument;
  static Stored get(lua_State* L, int index) { return {host::checkScriptImage(L, index)}; }
};

}  // namespace lumbo::ScriptBinding
