// The registration table of the script modules built into the executable.
//
// A module registers itself with a static object in its own source file, the
// way codecs join the codec registry, so start-up names no module and host/
// depends on none of the folders above it. Start-up publishes the registered
// modules into each new script state in StartupOrder; modules loaded with
// require register an opener instead.
#pragma once

#include <string>

#include "lua.h"

namespace lumbo::host {

// The order in which start-up publishes the modules (the host functions
// first, then the classes of the table Lumbo, then the tables and classes
// that build on them).
enum class StartupOrder {
  HostFunctions,
  LumboClasses,
  Crypto,
  Watcher,
  Sane,
  Twain,
};

using PublishFunction = void (*)(lua_State* L);

// Registers `publish` to run at start-up, after every module of an earlier
// StartupOrder. Modules of the same order run in registration order.
struct ScriptModule {
  ScriptModule(StartupOrder order, const char* name, PublishFunction publish);
};

// Registers `opener` as the built-in answer to require(name).
struct BuiltinModule {
  BuiltinModule(const char* name, lua_CFunction opener);
};

// Runs every registered publish function in StartupOrder.
void publishScriptModules(lua_State* L);

// The opener registered for `name`, or nullptr.
lua_CFunction builtinModuleOpener(const std::string& name);

}  // namespace lumbo::host
