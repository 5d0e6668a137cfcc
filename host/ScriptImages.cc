/*
 * Keeps one process-wide set of image operations, through which script arguments become images and
 * images go to the script.
 */
#include "ScriptImages.hh"

#include "LuaWrapper.hh"

namespace lumbo::host {

namespace {

ScriptImageOperations& installed() {
  static ScriptImageOperations operations;
  return operations;
}

}  // namespace

void installScriptImageOperations(const ScriptImageOperations& operations) {
  installed() = operations;
}

Image& checkScriptImage(lua_State* L, int index) {
  Image* image = installed().test ? installed().test(L, index) : nullptr;
  // Before installation every argument ends here too, as a wrong type.
  if (!image)
    LuaWrapper::argumentError(L, index, "Image");
  return *image;
}

bool pushScriptImage(lua_State* L, Image& image) {
  // On false, nothing was pushed and the image is untouched.
  if (!installed().pushTakingOver)
    return false;
  installed().pushTakingOver(L, image);
  return true;
}

}  // namespace lumbo::host
