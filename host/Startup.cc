#include "Startup.hh"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <string>

#include "EventHandlers.hh"
#include "HostFunctions.hh"
#include "HostState.hh"
#include "LuaWrapper.hh"
#include "Renderer.hh"
#include "RendererFactory.hh"
#include "ScriptModules.hh"
#include "image/Sanitizers.hh"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

extern "C" int luaopen_socket_core(lua_State* L);

namespace lumbo::host {

namespace {

// The library modules linked into the executable, found by require (lpeg
// in LpegModule.cc).
const BuiltinModule bitModule("bit", &luaopen_bit);
const BuiltinModule socketModule("socket.core", &luaopen_socket_core);

IdleHandler idleHandler;  // the root renderer's event handler

// The command-line words behind an optional "--renderer <name>" pair, and
// the word just before them.
int remainingCount = 0;
char** remainingWords = nullptr;
const char* wordBeforeRemaining = "";

// Publishes the native interface in the order start-up defines; runs in
// protected mode so that running out of memory is reported, not a panic.
int exitClosingState(lua_State* L);

int publishInterface(lua_State* L) {
  // No collection while the libraries and classes are set up: all they
  // make stays, and the steps only marked it (6 % of an empty script's
  // instructions). The stand-alone interpreter does the same.
  lua_gc(L, LUA_GCSTOP, 0);
  luaL_openlibs(L);
  lua_getglobal(L, "os");
  lua_pushcfunction(L, &exitClosingState);
  lua_setfield(L, -2, "exit");
  lua_pop(L, 1);
  addPackageLoader(L, &moduleSearcher);
  publishScriptModules(L);
  lua_gc(L, LUA_GCRESTART, 0);
  return 0;
}

void setArgTable(lua_State* L, const char* scriptName, int count, char** words) {
  lua_createtable(L, count, 3);
  int index = 0;
  if (scriptName) {
    lua_pushstring(L, wordBeforeRemaining);
    lua_rawseti(L, -2, -2);
    lua_pushstring(L, "--script");
    lua_rawseti(L, -2, -1);
    lua_pushstring(L, scriptName);
  } else {
    lua_pushstring(L, wordBeforeRemaining);
  }
  lua_rawseti(L, -2, index++);
  for (int i = 0; i < count; ++i) {
    lua_pushstring(L, words[i]);
    lua_rawseti(L, -2, index++);
  }
  lua_setglobal(L, "arg");
}

// The directory of the running executable, through /proc; empty when the
// system does not tell.
std::string executableDirectoryFromProc() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0)
    return std::string();
  std::string exe(path, size_t(length));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos)
    return std::string();
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

void startFunction() {
  runMainScript();
}

// Ends the script state as the process ends (finalising every script
// object), frees what the loop still holds for scripts, then deletes the root
// renderer. Once the finalizers have run (documents being written complete
// their files), the state's memory is left to the system: freeing it object by
// object was an eighth of what an empty script runs. Sanitizer builds free it,
// so that the leak checker sees only real leaks.
void shutDown() {
  if (mainState) {
    LuaWrapper::releaseTemporaries(mainState);
    if (kAddressSanitizer)
      lua_close(mainState);
    else
      lua_finalizeall(mainState);
    mainState = nullptr;
  }
  freeScriptCallbacks();
  // The font engine and glyph cache (canvas/) and the script class records
  // (Watcher's among them) need no state and are not freed here: the font
  // engine goes with canvas/'s own static at exit, the class records live as
  // long as the process.
  delete rootRenderer;
  rootRenderer = nullptr;
}

// os.exit closes the script state before the process ends, as later versions
// of the language do when asked to: objects still open (a PDF or TIFF being
// written) are collected and complete their files.
int exitClosingState(lua_State* L) {
  int code = luaL_optint(L, 1, EXIT_SUCCESS);
  shutDown();
  if (code == EXIT_SUCCESS && incompleteDocuments > 0)
    code = EXIT_FAILURE;
  std::cout.flush();
  std::exit(code);
}

void reportScriptError(lua_State* L, const char* what, const std::string& name) {
  std::cerr << "there were errors " << what << " " << name << ":" << std::endl
            << LuaWrapper::errorMessage(L, -1) << std::endl;
  lua_pop(L, 1);
}

}  // namespace

bool runMainScript() {
  lua_State* L = mainState;
  if (!getcwd(startDirectory, sizeof startDirectory)) {
    std::cerr << "warning: cannot read the working directory: " << std::strerror(errno)
              << std::endl;
    startDirectory[0] = '\0';
  }

  // The font engine and glyph cache (canvas/) are made on first use rather
  // than here: setting up fontconfig and the font engine would be paid by
  // every start, also by scripts that never draw text, and nothing a script
  // sees depends on the moment they are made.

  int count = remainingCount;
  char** words = remainingWords;
  std::string scriptName;
  const bool scriptGiven = count >= 2 && std::strcmp(words[0], "--script") == 0;
  if (scriptGiven) {
    scriptName = words[1];
    words += 2;
    count -= 2;
  }
  setArgTable(L, scriptGiven ? scriptName.c_str() : nullptr, count, words);

  if (!scriptName.empty())
    std::cerr << "Loading: " << scriptName << std::endl;
  const bool defaultScript = scriptName.empty();
  if (defaultScript)
    scriptName = "Main.qbn";

  // The executable's directory, from the program path or, when the program
  // was started through the search path, from the system.
  if (!programPath.empty()) {
    std::cerr << programPath << std::endl;
    const size_t separator = programPath.find_last_of("/\\");
    if (separator != std::string::npos && separator > 0)
      programPath.resize(separator);
    else if (separator == 0)
      programPath = "/";
    else
      programPath = executableDirectoryFromProc();
  } else {
    programPath = executableDirectoryFromProc();
  }

  std::string scriptPath = scriptName;
  if (defaultScript) {
    // Main.qbn belongs to the installation: it is looked up next to the
    // executable only, and runs there.
    if (programPath.empty()) {
      std::cerr << "there were errors loading " << scriptName << ":" << std::endl
                << "cannot find the executable's directory" << std::endl;
      return false;
    }
    if (chdir(programPath.c_str()) != 0) {
      std::cerr << "there were errors loading " << scriptName << ":" << std::endl
                << "cannot change to " << programPath << ": " << std::strerror(errno) << std::endl;
      return false;
    }
  } else if (scriptPath[0] != '/' && access(scriptPath.c_str(), F_OK) != 0 &&
             !programPath.empty()) {
    // A script the user names is theirs: names resolve against the working
    // directory, which stays where they started; the executable's directory
    // is tried only when the name is not found there.
    const std::string besideExecutable = programPath + "/" + scriptPath;
    if (access(besideExecutable.c_str(), F_OK) == 0)
      scriptPath = besideExecutable;
  }
  if (luaL_loadfile(L, scriptPath.c_str()) != 0) {
    reportScriptError(L, "loading", scriptName);
    return false;
  }
  if (lua_pcall(L, 0, 0, 0) != 0) {
    reportScriptError(L, "executing", scriptName);
    return false;
  }
  return true;
}

void addPackageLoader(lua_State* L, lua_CFunction searcher) {
  if (luaL_findtable(L, LUA_GLOBALSINDEX, "package.loaders", 1) != nullptr)
    luaL_error(L, "package.loaders is not a table");
  int n = 0;
  for (;;) {
    lua_rawgeti(L, -1, n + 1);
    const bool end = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (end)
      break;
    ++n;
  }
  for (int i = n + 1; i >= 2; --i) {
    lua_rawgeti(L, -1, i - 1);
    lua_rawseti(L, -2, i);
  }
  lua_pushcfunction(L, searcher);
  lua_rawseti(L, -2, 1);
  lua_pop(L, 1);
}

int moduleSearcher(lua_State* L) {
  const std::string name = LuaWrapper::check<std::string>(L, 1);
  return guardedNative(L, "moduleSearcher", [&] {
    const lua_CFunction opener = builtinModuleOpener(name);
    if (!opener)
      return 0;
    lua_pushcfunction(L, opener);
    return 1;
  });
}

int lumboMain(int argc, char** argv) {
  programPath = argc > 0 && argv[0] ? argv[0] : "";

  std::string rendererName;
  int first = argc > 0 ? 1 : 0;
  if (argc >= 3 && std::strcmp(argv[1], "--renderer") == 0) {
    rendererName = argv[2];
    first = 3;
  }
  remainingCount = argc - first;
  remainingWords = argv + first;
  wordBeforeRemaining = first > 0 && argv[first - 1] ? argv[first - 1] : "";

  renderers::RendererFactory* factory = renderers::RendererFactory::lookup(rendererName);
  if (!factory) {
    std::cout << "renderer " << rendererName << " not available" << std::endl;
    return 1;
  }

  mainState = luaL_newstate();
  if (!mainState) {
    std::cerr << "failed to initialize lua state" << std::endl;
    return 1;
  }
  LuaWrapper::prepareState(mainState);
  if (lua_cpcall(mainState, &publishInterface, nullptr) != 0) {
    std::cerr << "failed to initialize lua state: " << LuaWrapper::errorMessage(mainState, -1)
              << std::endl;
    lua_close(mainState);
    mainState = nullptr;
    return 1;
  }

  renderers::Renderer* root = factory->create();
  root->setEventHandler(&idleHandler);
  rootRenderer = root;
  // No backend uses the start function or the root location; they are part
  // of the renderer interface.
  if (!root->init(&startFunction, &rootRenderer)) {
    std::cout << factory->description() << " initialization failed." << std::endl;
    shutDown();
    return 1;
  }

  const bool scriptSucceeded = runMainScript();
  shutDown();
  // A start script that failed to load or raised an error, or a document it
  // left that could not be completed, must not look like success to a shell
  // or a batch job.
  if (!scriptSucceeded || (exitCode == 0 && incompleteDocuments > 0))
    return 1;
  return exitCode;
}

}  // namespace lumbo::host
