#include "Watcher.hh"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "HostState.hh"
#include "LuaWrapper.hh"
#include "ScriptBinding.hh"
#include "ScriptModules.hh"
#include "Renderer.hh"

namespace lumbo::host {

namespace {

// The events a script hears of: a file closed after writing, or moved in.
constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

struct Watcher {
  explicit Watcher(LuaWrapper::LuaFunction function) : function(function) {}

  LuaWrapper::LuaFunction function;
  int descriptor = -1;  // -1 until the first add
  // Set while the script function runs: deleting the watcher then only
  // marks it, and the dispatch frees it when the function has returned.
  bool dispatching = false;
  bool orphaned = false;

  bool clear() {
    if (descriptor < 0)
      return false;
    if (rootRenderer)
      rootRenderer->removeCallback(descriptor);
    ::close(descriptor);
    descriptor = -1;
    return true;
  }
};

void watcherRead(int descriptor, void* userData) {
  Watcher* watcher = static_cast<Watcher*>(userData);
  alignas(inotify_event) char buffer[4096];
  const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
  if (got < 0) {
    if (errno != EAGAIN && errno != EINTR)
      std::cerr << "lumbo: watcher: read: " << std::strerror(errno) << std::endl;
    return;
  }
  watcher->dispatching = true;
  size_t at = 0;
  while (at + sizeof(inotify_event) <= size_t(got)) {
    inotify_event event;
    std::memcpy(&event, buffer + at, sizeof event);
    const char* nameBytes = buffer + at + sizeof event;
    at += sizeof event + event.len;
    if (at > size_t(got))
      break;  // the kernel never splits a record; stop rather than read past it
    if (event.mask & IN_Q_OVERFLOW)
      std::cerr << "lumbo: watcher: the kernel dropped events (queue overflow)" << std::endl;
    // Only the events asked for reach the script: the kernel also reports
    // removed watches and unmounts, which are no finished files.
    if (!(event.mask & kWatchedEvents))
      continue;
    const std::string name(nameBytes, strnlen(nameBytes, event.len));
    try {
      LuaWrapper::call(watcher->function.state(), watcher->function, name);
    } catch (const std::exception& error) {
      std::cerr << "watcherRead: " << error.what() << std::endl;
    }
    // Deleted or cleared by the function: the rest belongs to a descriptor
    // that is gone.
    if (watcher->orphaned || watcher->descriptor != descriptor)
      break;
  }
  watcher->dispatching = false;
  if (watcher->orphaned)
    delete watcher;
}

Watcher* newWithCallback(LuaWrapper::LuaFunction function) {
  return new Watcher(function);
}

std::optional<int> add(Watcher& watcher, ScriptBinding::CString name) {
  const std::string path = name;
  if (watcher.descriptor < 0) {
    const int descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
      std::cerr << "lumbo: watcher: cannot create an inotify descriptor: " << std::strerror(errno)
                << std::endl;
      return std::nullopt;
    }
    if (!rootRenderer || !rootRenderer->addCallback(descriptor, &watcherRead, &watcher)) {
      std::cerr << "lumbo: watcher: the event loop cannot watch descriptor " << descriptor
                << std::endl;
      ::close(descriptor);
      return std::nullopt;
    }
    watcher.descriptor = descriptor;
  }
  if (inotify_add_watch(watcher.descriptor, path.c_str(), kWatchedEvents) < 0) {
    std::cerr << "lumbo: watcher: " << path << ": " << std::strerror(errno) << std::endl;
    return std::nullopt;
  }
  return watcher.descriptor;
}

bool clear(Watcher& watcher) {
  return watcher.clear();
}

// "delete" and "__gc": any other value, or a watcher already deleted, is
// left alone.
int deleteWatcher(lua_State* L) {
  if (Watcher** slot = LuaWrapper::testObjectSlot<Watcher>(L, 1)) {
    if (Watcher* watcher = *slot) {
      *slot = nullptr;
      watcher->clear();
      watcher->function.release();
      if (watcher->dispatching)
        watcher->orphaned = true;
      else
        delete watcher;
    }
  }
  LuaWrapper::releaseTemporaries(L);
  return 0;
}

using ScriptBinding::bound;
using ScriptBinding::Method;

const Method watcherClassFunctions[] = {
    {"newWithCallback", bound<newWithCallback>},
};

const Method watcherMethods[] = {
    {"add", bound<add>},
    {"clear", bound<clear>},
    {"delete", deleteWatcher},
    {"__gc", deleteWatcher},
};

}  // namespace

void registerWatcherClass(lua_State* L) {
  LuaWrapper::createClassRecord<Watcher>("Watcher");
  LuaWrapper::registerScriptClass<Watcher>(L, "Lumbo");
  ScriptBinding::registerClassFunctions<Watcher>(L, watcherClassFunctions);
  ScriptBinding::registerMethods<Watcher>(L, watcherMethods);
}

namespace {
const ScriptModule watcherModule(StartupOrder::Watcher, "Watcher", &registerWatcherClass);
}  // namespace

}  // namespace lumbo::host
