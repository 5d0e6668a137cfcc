#include "ScriptBinding.hh"

namespace lumbo::ScriptBinding {

void registerMethodList(lua_State* L, const LuaWrapper::ClassRecord& record, const Method* methods,
                        size_t count) {
  // Both tables are looked up once for the list (start-up registers some
  // 350 methods), not once for each method as registerMethod() does.
  lua_getfield(L, LUA_REGISTRYINDEX, record.name.c_str());
  lua_getfield(L, -1, "__index");
  // The methods table of a class just registered is still empty: it is made
  // anew at the size of the list, which spares rehashing it at every power
  // of two as it fills (5% of an empty script's instructions).
  lua_pushnil(L);
  if (lua_next(L, -2) == 0) {
    size_t methodCount = 0;
    for (size_t i = 0; i < count; ++i)
      methodCount += !LuaWrapper::isMetamethodName(methods[i].name);
    lua_pop(L, 1);
    lua_createtable(L, 0, int(methodCount));
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "__index");
  } else {
    lua_pop(L, 2);
  }
  for (size_t i = 0; i < count; ++i) {
    lua_pushcfunction(L, methods[i].function);
    lua_setfield(L, LuaWrapper::isMetamethodName(methods[i].name) ? -3 : -2, methods[i].name);
  }
  lua_pop(L, 2);
}

void reportFailure(lua_State* L, const std::exception& error) {
  lua_Debug frame;
  const char* function = "?";
  if (lua_getstack(L, 0, &frame) && lua_getinfo(L, "n", &frame) && frame.name)
    function = frame.name;
  std::cerr << "warning: " << function << ": " << error.what() << std::endl;
}

}  // namespace lumbo::ScriptBinding
