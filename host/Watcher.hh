// Lumbo.Watcher: tells a script when files are finished being written or are
// moved into a watched directory (Linux inotify). Each watcher owns one
// inotify descriptor, watched by the root renderer's event loop.
#pragma once

struct lua_State;

namespace lumbo::host {

// Creates the class Lumbo.Watcher in the script state.
void registerWatcherClass(lua_State* L);

}  // namespace lumbo::host
