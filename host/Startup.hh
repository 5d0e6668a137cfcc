// Start-up and shutdown of the executable.
#pragma once

struct lua_State;
typedef int (*lua_CFunction)(lua_State* L);

namespace lumbo::host {

// The whole program: chooses the renderer, creates the script state with the
// built-in modules and Lumbo, runs the start script and shuts down in order.
// Returns the process exit status.
int lumboMain(int argc, char** argv);

// Loads and runs the start script named by the remaining arguments; false
// when it could not be loaded or raised an error.
bool runMainScript();

// Makes `searcher` the first entry of package.loaders.
void addPackageLoader(lua_State* L, lua_CFunction searcher);

// The package loader of the modules built into the executable: returns the
// opener registered for the name (ScriptModules.hh), nothing for other names
// so that the standard searchers carry on.
int moduleSearcher(lua_State* L);

}  // namespace lumbo::host
