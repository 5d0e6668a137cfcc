#include "ScriptBinding.hh"

namespace lumbo::ScriptBinding {

void reportFailure(lua_State* L, const std::exception& error) {
  lua_Debug frame;
  const char* function = "?";
  if (lua_getstack(L, 0, &frame) && lua_getinfo(L, "n", &frame) && frame.name)
    function = frame.name;
  std::cerr << "warning: " << function << ": " << error.what() << std::endl;
}

}  // namespace lumbo::ScriptBinding
