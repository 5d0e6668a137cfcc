#include "HostFunctions.hh"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "HostState.hh"
#include "Renderer.hh"
#include "ScriptBinding.hh"
#include "ScriptModules.hh"

namespace lumbo::host {

namespace {

// ---------------------------------------------------------------------------
// Script functions run by timers and descriptor watches

// The heap record a timer or descriptor watch holds as its user data. It is
// never freed while its function runs: removal during the call (a descriptor
// callback removing itself) only marks it, and the wrapper frees it when the
// call has returned.
struct ScriptCallback {
  LuaWrapper::LuaFunction function;
  int running = 0;
  bool dropped = false;
};

// Every record alive, so that shutdown can free those still armed.
std::set<ScriptCallback*>& liveCallbacks() {
  static std::set<ScriptCallback*> live;
  return live;
}

// Takes the function at `index` (already checked to be a function).
ScriptCallback* newScriptCallback(lua_State* L, int index) {
  ScriptCallback* callback = new ScriptCallback;
  liveCallbacks().insert(callback);
  callback->function = LuaWrapper::LuaFunction(L, index);
  return callback;
}

void freeScriptCallback(ScriptCallback* callback) {
  callback->function.release();
  liveCallbacks().erase(callback);
  delete callback;
}

void dropScriptCallback(ScriptCallback* callback) {
  if (callback->running > 0)
    callback->dropped = true;
  else
    freeScriptCallback(callback);
}

// Calls the function with the arguments pushed by `pushArguments` and one
// result; returns whether that result is the boolean true. A script error
// comes back as std::runtime_error, as from LuaWrapper::call.
template <typename PushArguments>
bool callScriptCallback(ScriptCallback* callback, int argumentCount, PushArguments pushArguments) {
  lua_State* L = callback->function.state();
  if (!L)
    return false;
  const int top = lua_gettop(L);
  if (!callback->function.push(L))
    return false;
  pushArguments(L);
  if (lua_pcall(L, argumentCount, 1, 0) != 0) {
    std::string message = LuaWrapper::errorMessage(L, -1);
    lua_settop(L, top);
    throw std::runtime_error(message);
  }
  const bool result = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
  lua_settop(L, top);
  return result;
}

bool timerWrapper(void* data) {
  ScriptCallback* callback = static_cast<ScriptCallback*>(data);
  bool again = false;
  ++callback->running;
  try {
    again = callScriptCallback(callback, 0, [](lua_State*) {});
  } catch (const std::exception& e) {
    std::cerr << "timerWrapper: " << e.what() << std::endl;
  }
  --callback->running;
  if (callback->dropped)
    again = false;
  if (!again)
    dropScriptCallback(callback);
  return again;
}

void callbackWrapper(int descriptor, void* data) {
  ScriptCallback* callback = static_cast<ScriptCallback*>(data);
  ++callback->running;
  try {
    callScriptCallback(callback, 1, [descriptor](lua_State* L) { lua_pushinteger(L, descriptor); });
  } catch (const std::exception& e) {
    std::cerr << "callbackWrapper: " << e.what() << std::endl;
  }
  --callback->running;
  if (callback->dropped && callback->running == 0)
    freeScriptCallback(callback);
}

bool haveRoot(const char* function) {
  if (rootRenderer)
    return true;
  std::cerr << "warning: " << function << ": no renderer" << std::endl;
  return false;
}

// ---------------------------------------------------------------------------
// Loop, timers and descriptors

void finit() {
  if (chdir(startDirectory) != 0) {
    // Nothing to report to the script; the working directory stays.
  }
}

void run() {
  if (haveRoot("run"))
    exitCode = rootRenderer->run();
}

void runLoop(double seconds) {
  if (haveRoot("runLoop"))
    rootRenderer->runLoop(seconds);
}

void exitLoop(int code) {
  if (haveRoot("exit"))
    rootRenderer->exit(code);
}

// The function is taken (a registry reference) only once every argument is
// known to be good, so a bad argument leaks nothing.
void addTimer(ScriptBinding::Function function, double seconds) {
  if (!haveRoot("addTimer"))
    return;
  ScriptCallback* callback = newScriptCallback(function.state, function.index);
  try {
    rootRenderer->addTimer(&timerWrapper, callback, seconds);
  } catch (...) {
    freeScriptCallback(callback);
    throw;
  }
}

void addCallback(ScriptBinding::Whole descriptor, ScriptBinding::Function function) {
  if (!haveRoot("addCallback"))
    return;
  ScriptCallback* callback = newScriptCallback(function.state, function.index);
  bool added = false;
  try {
    added = rootRenderer->addCallback(descriptor, &callbackWrapper, callback);
  } catch (...) {
    freeScriptCallback(callback);
    throw;
  }
  if (!added)
    freeScriptCallback(callback);  // the renderer said why
}

void removeCallback(ScriptBinding::Whole descriptor) {
  if (!haveRoot("removeCallback"))
    return;
  // Only watches made here hold a ScriptCallback; another part's watch
  // (the file watcher, the scanner pipe) is left alone.
  if (rootRenderer->callbackFor(descriptor) != &callbackWrapper) {
    std::cerr << "No callback for: " << descriptor << std::endl;
    return;
  }
  void* data = rootRenderer->removeCallback(descriptor);
  if (data)
    dropScriptCallback(static_cast<ScriptCallback*>(data));
}

// ---------------------------------------------------------------------------
// Time and environment

double gettime() {
  timeval now;
  gettimeofday(&now, nullptr);
  const uint64_t micro = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_usec);
  return double(micro) / 1000000.0;
}

ScriptBinding::Optional<std::string> environmentValue(ScriptBinding::CString name) {
  const char* value = std::getenv(name.c_str());
  if (!value)
    return std::nullopt;
  return std::string(value);
}

void setEnvironmentValue(ScriptBinding::CString name, ScriptBinding::CString value) {
  setenv(name.c_str(), value.c_str(), 1);  // a refused name is ignored
}

int execute(const char* command, const char* arguments, ScriptBinding::Optional<bool> wait) {
  return 1;
}

// ---------------------------------------------------------------------------
// File system

// true, or false and the system's reason, so that a job can say why it
// cannot write where it was asked to.
std::pair<bool, ScriptBinding::Optional<std::string>> makeDirectory(
    ScriptBinding::CString path, ScriptBinding::Optional<int> mode) {
  if (::mkdir(path.c_str(), mode_t(mode.value_or(0755))) == 0)
    return {true, std::nullopt};
  return {false, std::string(std::strerror(errno))};
}

ScriptBinding::Pushed fileStatus(lua_State* L, ScriptBinding::CString path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    return {0};
  LuaWrapper::LuaTable table(L);
  if (S_ISDIR(info.st_mode))
    table.setField("isdir", true);
  table.setField("size", double(info.st_size));
  table.setField("mtime", double(info.st_mtime));
  table.setField("ctime", double(info.st_ctime));
  table.setField("uid", static_cast<unsigned int>(info.st_uid));
  table.setField("gid", static_cast<unsigned int>(info.st_gid));
  table.push(L);  // onto the caller's thread, which may be a coroutine
  table.release();
  return {1};
}

const char* const directoryMetatable = "directory metatable2";

struct DirectoryIterator {
  int closed;
  DIR* stream;
};

int directoryNext(lua_State* L) {
  DirectoryIterator* iterator =
      static_cast<DirectoryIterator*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (!iterator || iterator->closed)
    luaL_argerror(L, 1, "closed directory");
  return guardedNative(L, "dir", [&] {
    if (dirent* entry = readdir(iterator->stream)) {
      lua_pushstring(L, entry->d_name);
      return 1;
    }
    closedir(iterator->stream);
    iterator->stream = nullptr;
    iterator->closed = 1;
    return 0;
  });
}

int directoryFinalize(lua_State* L) {
  DirectoryIterator* iterator = static_cast<DirectoryIterator*>(lua_touserdata(L, 1));
  if (iterator && !iterator->closed && iterator->stream)
    closedir(iterator->stream);
  if (iterator) {
    iterator->stream = nullptr;
    iterator->closed = 1;
  }
  return 0;
}

ScriptBinding::Pushed directoryEntries(lua_State* L, ScriptBinding::Bytes path) {
  // A name the system would read only up to a zero byte is no name.
  if (std::memchr(path.data, 0, path.size))
    luaL_error(L, "cannot open %s: %s", path.data, "the name holds a zero byte");
  DirectoryIterator* iterator =
      static_cast<DirectoryIterator*>(lua_newuserdata(L, sizeof(DirectoryIterator)));
  iterator->closed = 0;
  iterator->stream = nullptr;
  luaL_getmetatable(L, directoryMetatable);
  lua_setmetatable(L, -2);
  iterator->stream = opendir(path.data);
  if (!iterator->stream) {
    iterator->closed = 1;
    luaL_error(L, "cannot open %s: %s", path.data, std::strerror(errno));
  }
  lua_pushcclosure(L, &directoryNext, 1);
  return {1};
}

ScriptBinding::Optional<std::pair<std::string, std::string>> systemName() {
  utsname names;
  if (uname(&names) != 0)
    return std::nullopt;
  return std::make_pair(std::string(names.sysname), std::string(names.release));
}

}  // namespace

void registerHostFunctions(lua_State* L) {
  using ScriptBinding::bound;
  using ScriptBinding::boundRightToLeft;
  // addTimer, addCallback, setenv and execute check their later arguments
  // first.
  static const luaL_Reg functions[] = {{"finit", bound<finit>},
                                       {"run", bound<run>},
                                       {"runLoop", bound<runLoop>},
                                       {"exit", bound<exitLoop>},
                                       {"addTimer", boundRightToLeft<addTimer>},
                                       {"addCallback", boundRightToLeft<addCallback>},
                                       {"removeCallback", bound<removeCallback>},
                                       {"gettime", bound<gettime>},
                                       {"getenv", bound<environmentValue>},
                                       {"execute", boundRightToLeft<execute>},
                                       {"mkdir", bound<makeDirectory>},
                                       {"stat", bound<fileStatus>},
                                       {"setenv", boundRightToLeft<setEnvironmentValue>},
                                       {nullptr, nullptr}};
  luaL_register(L, "Lumbo", functions);
  lua_pop(L, 1);

  luaL_newmetatable(L, directoryMetatable);
  lua_pushcfunction(L, directoryFinalize);
  lua_setfield(L, -2, "__gc");
  lua_pop(L, 1);

  static const luaL_Reg directoryFunctions[] = {
      {"dir", bound<directoryEntries>}, {"uname", bound<systemName>}, {nullptr, nullptr}};
  luaL_register(L, "Lumbo", directoryFunctions);
  lua_pop(L, 1);
}

const ScriptModule hostFunctionsModule(StartupOrder::HostFunctions, "host functions",
                                       &registerHostFunctions);

void freeScriptCallbacks() {
  // The state is closed: the references went with it.
  std::set<ScriptCallback*> live;
  live.swap(liveCallbacks());
  for (ScriptCallback* callback : live)
    delete callback;
}

}  // namespace lumbo::host
