// Package library: `require`, `module` and the `package` table, with
// native modules loaded through the dynamic linker.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// Finds the loader for a module name, runs it and records the result, opening native libraries
// with dlopen where needed. require calls the functions in package.loaders in order; a searcher
// answers with a loader, a message for the final error text, or nothing. File searchers expand the
// templates of package.path or package.cpath, and native ones then look up a luaopen_ function.
// The registry table _LOADED keeps the results and, while a loader runs, a sentinel that exposes
// loops. Library handles sit in registry userdata whose __gc closes them.
constexpr const char* kLibPrefix = "LOADLIB: ";  // registry key prefix
constexpr const char* kLibMeta = "_LOADLIB";
constexpr const char* kOpenPrefix = "luaopen_";

enum LoadStatus { kLoaded = 0, kErrLib = 1, kErrFunc = 2 };

// Marks in _LOADED a module whose loader is running.
const int sentinelObject = 0;
// Only the address matters: as a light userdata it is equal to itself alone, so no module value
// can be mistaken for it by accident.
void* sentinel() {
  return const_cast<void*>(static_cast<const void*>(&sentinelObject));
}

// ------------------------------------------------------ native libraries

void* openLibrary(lua_State* L, const char* path) {
  // RTLD_NOW resolves undefined functions at once, so a missing dependency is reported here and
  // not in the middle of a later call.
  void* lib = dlopen(path, RTLD_NOW);
  if (lib == nullptr)
    lua_pushstring(L, dlerror());
  return lib;
}

lua_CFunction findSymbol(lua_State* L, void* lib, const char* sym) {
  void* f = dlsym(lib, sym);
  if (f == nullptr) {
    lua_pushstring(L, dlerror());
    return nullptr;
  }
  return reinterpret_cast<lua_CFunction>(f);
}

// The registry slot (a userdata holding the handle) of the library file at
// path, made when missing; the handle stays null until opened.
void** librarySlot(lua_State* L, const char* path) {
  lua_pushfstring(L, "%s%s", kLibPrefix, path);
  lua_gettable(L, LUA_REGISTRYINDEX);
  if (!lua_isnil(L, -1))
    return static_cast<void**>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  // The slot gets its null handle, metatable and registry entry before any library is opened, so
  // an allocation error on the way cannot leave an open handle without an owner.
  void** slot = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
  *slot = nullptr;
  luaL_getmetatable(L, kLibMeta);
  lua_setmetatable(L, -2);
  lua_pushfstring(L, "%s%s", kLibPrefix, path);
  // lua_settable pops the key and this copy, so the userdata itself stays on the stack, just as
  // when the slot already existed.
  lua_pushvalue(L, -2);
  lua_settable(L, LUA_REGISTRYINDEX);
  return slot;
}

// Runs as __gc. The handle is null if opening failed, and it is cleared after closing so that a
// second call would not close it twice.
int closeLibrary(lua_State* L) {
  void** slot = static_cast<void**>(luaL_checkudata(L, 1, kLibMeta));
  if (*slot != nullptr)
    dlclose(*slot);
  *slot = nullptr;
  return 0;
}

// Pushes the function sym of the library at path, or an error message.
LoadStatus loadFunction(lua_State* L, const char* path, const char* sym) {
  void** slot = librarySlot(L, path);
  if (*slot == nullptr)
    *slot = openLibrary(L, path);  // failures retried
  if (*slot == nullptr)
    return kErrLib;
  lua_CFunction f = findSymbol(L, *slot, sym);
  if (f == nullptr)
    return kErrFunc;
  // The slot userdata remains below the function; callers hand on only the top value.
  lua_pushcfunction(L, f);
  return kLoaded;
}

int pkg_loadlib(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const char* init = luaL_checkstring(L, 2);
  LoadStatus status = loadFunction(L, path, init);
  if (status == kLoaded)
    return 1;
  lua_pushnil(L);
  // Moves nil below the error message, so that Lua receives nil, the message and the stage that
  // failed.
  lua_insert(L, -2);
  lua_pushstring(L, status == kErrLib ? "open" : "init");
  return 3;
}

// -------------------------------------------------------------- searching

bool readable(const char* filename) {
  FILE* f = std::fopen(filename, "r");
  if (f == nullptr)
    return false;
  std::fclose(f);
  return true;
}

// Pushes the next non-empty template of path; returns where it ended, or
// null when none is left.
const char* pushNextTemplate(lua_State* L, const char* path) {
  // Skipping separators here drops empty templates and also steps over the one at which the
  // previous call stopped: "a;;b" yields "a", then "b".
  while (*path == ';')
    path++;
  if (*path == '\0')
    return nullptr;
  const char* end = std::strchr(path, ';');
  if (end == nullptr)
    end = path + std::strlen(path);
  lua_pushlstring(L, path, static_cast<size_t>(end - path));
  return end;
}

// The first readable file for name along package[pathField]; otherwise
// null with the list of tried files pushed as a message.
const char* findFile(lua_State* L, const char* name, const char* pathField) {
  // The name "a.b" becomes "a/b", so the template "./?.lua" gives "./a/b.lua". The new string
  // stays on the stack, which keeps the pointer valid.
  name = luaL_gsub(L, name, ".", "/");
  // The path value also stays on the stack during the loop, because path keeps pointing into it.
  lua_getfield(L, LUA_ENVIRONINDEX, pathField);
  const char* path = lua_tostring(L, -1);
  if (path == nullptr)
    luaL_error(L, "'package.%s' must be a string", pathField);
  // Starts the message; at the top of every round the text collected so far is on top of the
  // stack.
  lua_pushliteral(L, "");
  while ((path = pushNextTemplate(L, path)) != nullptr) {
    const char* filename = luaL_gsub(L, lua_tostring(L, -1), "?", name);
    lua_remove(L, -2);  // the template
    if (readable(filename))
      return filename;
    lua_pushfstring(L, "\n\tno file '%s'", filename);
    lua_remove(L, -2);  // the file name
    lua_concat(L, 2);
  }
  return nullptr;
}

// Raises "error loading module" with the message on top; does not return.
int loadError(lua_State* L, const char* filename) {
  return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1),
                    filename, lua_tostring(L, -1));
}

// "luaopen_" + the name after its first '-', dots turned into '_'.
const char* openFunctionName(lua_State* L, const char* modname) {
  // For "v2-a.b" the result is "luaopen_a_b", so a prefix can vary the file name without changing
  // the function name.
  const char* mark = std::strchr(modname, '-');
  if (mark != nullptr)
    modname = mark + 1;
  const char* funcname = luaL_gsub(L, modname, ".", "_");
  funcname = lua_pushfstring(L, "%s%s", kOpenPrefix, funcname);
  lua_remove(L, -2);
  return funcname;
}

int searchPreload(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  lua_getfield(L, LUA_ENVIRONINDEX, "preload");
  if (!lua_istable(L, -1))
    luaL_error(L, "'package.preload' must be a table");
  // Any non-nil entry is returned as it is; require accepts it as a loader only if it is a
  // function.
  lua_getfield(L, -1, name);
  if (lua_isnil(L, -1))
    lua_pushfstring(L, "\n\tno field package.preload['%s']", name);
  return 1;
}

int searchScript(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const char* filename = findFile(L, name, "path");
  if (filename == nullptr)
    return 1;  // the list of tried files
  // Compiles the file without running it, leaving the chunk on top as the loader; on failure the
  // top holds the message that loadError reports.
  if (luaL_loadfile(L, filename) != 0)
    loadError(L, filename);
  return 1;
}

int searchNative(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const char* filename = findFile(L, name, "cpath");
  if (filename == nullptr)
    return 1;
  const char* funcname = openFunctionName(L, name);
  if (loadFunction(L, filename, funcname) != kLoaded)
    loadError(L, filename);
  return 1;
}

// a.b.c may live in the library of "a" under luaopen_a_b_c.
int searchAllInOne(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const char* dot = std::strchr(name, '.');
  // A name without a dot has no parent library. Returning no value reaches require as nil, which
  // it drops.
  if (dot == nullptr)
    return 0;
  lua_pushlstring(L, name, static_cast<size_t>(dot - name));
  const char* filename = findFile(L, lua_tostring(L, -1), "cpath");
  if (filename == nullptr)
    return 1;
  // The file is searched under the root name but the function under the full one: for "a.b.c" that
  // is library "a" and luaopen_a_b_c.
  const char* funcname = openFunctionName(L, name);
  LoadStatus status = loadFunction(L, filename, funcname);
  if (status == kLoaded)
    return 1;
  // A library that cannot be opened is an error, but one that merely lacks the function only adds
  // a message, so the search can go on.
  if (status != kErrFunc)
    loadError(L, filename);
  lua_pushfstring(L, "\n\tno module '%s' in file '%s'", name, filename);
  return 1;
}

int pkg_require(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  // Drops extra arguments so that _LOADED is sure to land at index 2.
  lua_settop(L, 1);
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");  // index 2
  lua_getfield(L, 2, name);
  // A stored false counts as not loaded, so such a module is loaded again.
  if (lua_toboolean(L, -1)) {
    if (lua_touserdata(L, -1) == sentinel())
      luaL_error(L, "loop or previous error loading module '%s'", name);
    return 1;
  }
  lua_getfield(L, LUA_ENVIRONINDEX, "loaders");
  if (!lua_istable(L, -1))
    luaL_error(L, "'package.loaders' must be a table");
  lua_pushliteral(L, "");  // messages of the searchers
  for (int i = 1;; i++) {
    // The message text is on top here, which puts the loaders table at -2; once the entry is
    // pushed, the text is at -2.
    lua_rawgeti(L, -2, i);
    if (lua_isnil(L, -1))
      luaL_error(L, "module '%s' not found:%s", name, lua_tostring(L, -2));
    lua_pushstring(L, name);
    // Leaves exactly one value: a function ends the search, a string is joined to the text below
    // it, and anything else is popped.
    lua_call(L, 1, 1);
    if (lua_isfunction(L, -1))
      break;
    if (lua_isstring(L, -1))
      lua_concat(L, 2);
    else
      lua_pop(L, 1);
  }
  // Set before the loader runs, so that a nested require of the same name meets it and fails
  // instead of recursing. It stays behind if the loader raises an error, which later calls then
  // report.
  lua_pushlightuserdata(L, sentinel());
  lua_setfield(L, 2, name);
  lua_pushstring(L, name);
  lua_call(L, 1, 1);
  // A non-nil result replaces the sentinel. With nil, whatever the loader stored itself, for
  // instance through module, is kept.
  if (!lua_isnil(L, -1))
    lua_setfield(L, 2, name);
  lua_getfield(L, 2, name);
  if (lua_touserdata(L, -1) == sentinel()) {  // the loader set nothing
    lua_pushboolean(L, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, 2, name);
  }
  return 1;
}

// ------------------------------------------------------------------ module

void setCallerEnvironment(lua_State* L) {
  lua_Debug ar;
  // Level 1 is the function that called module. The order of the tests matters: lua_getinfo needs
  // the ar filled by lua_getstack, and its "f" option pushes the function that the last test
  // examines.
  if (lua_getstack(L, 1, &ar) == 0 || lua_getinfo(L, "f", &ar) == 0 || lua_iscfunction(L, -1))
    luaL_error(L, "'module' not called from a Lua function");
  // The module table lies just below the function; lua_setfenv pops this copy and the function is
  // popped after it.
  lua_pushvalue(L, -2);
  lua_setfenv(L, -2);
  lua_pop(L, 1);
}

void initModule(lua_State* L, const char* modname) {
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "_M");
  lua_pushstring(L, modname);
  lua_setfield(L, -2, "_NAME");
  const char* dot = std::strrchr(modname, '.');
  // The length includes the dot: "a.b.c" gives 4 and so "a.b.", while a name without a dot gives
  // an empty string.
  size_t prefix = dot == nullptr ? 0 : static_cast<size_t>(dot + 1 - modname);
  lua_pushlstring(L, modname, prefix);
  lua_setfield(L, -2, "_PACKAGE");
}

int pkg_module(lua_State* L) {
  const char* modname = luaL_checkstring(L, 1);
  // The index just above the arguments, where _LOADED goes next; the options are thus at 2 to
  // loaded - 1.
  int loaded = lua_gettop(L) + 1;
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, loaded, modname);
  // The sentinel left by a running require is not a table, so it is replaced here by the module
  // table.
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    // Creates the nested global tables as needed, so "a.b" makes b inside a. A non-null return
    // means that a part of the name already holds something other than a table.
    if (luaL_findtable(L, LUA_GLOBALSINDEX, modname, 1) != nullptr)
      return luaL_error(L, "name conflict for module '%s'", modname);
    lua_pushvalue(L, -1);
    lua_setfield(L, loaded, modname);
  }
  // An existing _NAME marks a table set up earlier, so reopening a module leaves its three fields
  // alone.
  lua_getfield(L, -1, "_NAME");
  bool initialised = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (!initialised)
    initModule(L, modname);
  lua_pushvalue(L, -1);
  setCallerEnvironment(L);
  // Options run after the environment is set, in argument order, and each is called with the
  // module table.
  for (int i = 2; i < loaded; i++) {  // options such as package.seeall
    lua_pushvalue(L, i);
    lua_pushvalue(L, -2);
    lua_call(L, 1, 0);
  }
  return 0;
}

int pkg_seeall(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  // An existing metatable is reused, so only its __index changes. Reads of missing names then fall
  // back to the globals, while assignments still go to the module.
  if (!lua_getmetatable(L, 1)) {
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, -1);
    lua_setmetatable(L, 1);
  }
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setfield(L, -2, "__index");
  return 0;
}

// package[field] from the environment variable, ";;" standing for the
// default, or the default itself.
void setPath(lua_State* L, const char* field, const char* envname, const char* def) {
  const char* path = std::getenv(envname);
  if (path == nullptr) {
    lua_pushstring(L, def);
  } else {
    lua_pushfstring(L, ";%s;", def);
    // With the default "d", the value "x;;" becomes "x;d;". The stray separators do no harm,
    // because empty templates are skipped in the search.
    luaL_gsub(L, path, ";;", lua_tostring(L, -1));
    lua_remove(L, -2);
  }
  lua_setfield(L, -2, field);
}

const luaL_Reg kPackageFunctions[] = {
    {"loadlib", pkg_loadlib},
    {"seeall", pkg_seeall},
    {nullptr, nullptr},
};

const luaL_Reg kGlobalFunctions[] = {
    {"module", pkg_module},
    {"require", pkg_require},
    {nullptr, nullptr},
};

// The order sets the priority: preloaded functions come first and the all-in-one library last.
const lua_CFunction kSearchers[] = {searchPreload, searchScript, searchNative, searchAllInOne};

}  // namespace

LUALIB_API int luaopen_package(lua_State* L) {
  luaL_newmetatable(L, kLibMeta);
  lua_pushcfunction(L, closeLibrary);
  lua_setfield(L, -2, "__gc");
  luaL_register(L, LUA_LOADLIBNAME, kPackageFunctions);
  // The package table is the environment of the searchers, require and
  // module: they read path, cpath, preload and loaders from it at each use.
  lua_pushvalue(L, -1);
  // A new C function inherits the environment of its creator, so this must come before the
  // searchers, require and module are created below.
  lua_replace(L, LUA_ENVIRONINDEX);
  const int nSearchers = static_cast<int>(sizeof kSearchers / sizeof kSearchers[0]);
  lua_createtable(L, nSearchers, 0);
  for (int i = 0; i < nSearchers; i++) {
    lua_pushcfunction(L, kSearchers[i]);
    // Lua arrays start at 1, and require reads the list from 1 up to the first nil.
    lua_rawseti(L, -2, i + 1);
  }
  lua_setfield(L, -2, "loaders");
  setPath(L, "path", LUA_PATH, LUA_PATH_DEFAULT);
  setPath(L, "cpath", LUA_CPATH, LUA_CPATH_DEFAULT);
  // Informs Lua code only; the functions above use their own literals, so changing this string
  // does not alter the search.
  lua_pushliteral(L, "/\n;\n?\n!\n-");
  lua_setfield(L, -2, "config");
  // Fetches the registry table or creates it, so package.loaded is the very table require uses.
  // Assigning another table to package.loaded does not redirect require.
  luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 2);
  lua_setfield(L, -2, "loaded");
  lua_newtable(L);
  lua_setfield(L, -2, "preload");
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  // A null name makes luaL_register fill the table on top, here the globals.
  luaL_register(L, nullptr, kGlobalFunctions);
  lua_pop(L, 1);
  return 1;
}
