// A window with its RGBA pixel buffer, or the root renderer that owns the
// display connection, the timers and the watched descriptors and runs the
// event loop. Backends derive from it; the loop pass itself lives here so
// that every backend (and the tests) share one implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EventHandler.hh"

namespace lumbo::renderers {

class Renderer {
 public:
  typedef bool (*TimerCallback)(void* userData);
  typedef void (*DescriptorCallback)(int descriptor, void* userData);

  struct timer {
    TimerCallback callback;
    void* userData;
    double interval;  // seconds
    uint64_t due;     // microseconds on the loop clock
    bool active;
  };
  // Earliest first; std::multiset inserts an equal key after the existing
  // ones, so timers due at the same moment fire in the order they were added.
  struct timer_sorter {
    bool operator()(const timer& a, const timer& b) const { return a.due < b.due; }
  };

  Renderer() {}
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  virtual ~Renderer();

  virtual Renderer* createWindow(int x, int y, int width, int height, bool argb) = 0;
  virtual void close() = 0;
  virtual bool init(void (*startFunction)(), Renderer** rootLocation) = 0;
  virtual int run() = 0;
  virtual void runLoop(double seconds) {}
  virtual void exit(int code) = 0;
  virtual void move(int x, int y) {}
  virtual bool resizeBuffer(unsigned width, unsigned height);
  virtual void resizeMinMax(unsigned minWidth, unsigned minHeight, unsigned maxWidth,
                            unsigned maxHeight) {}
  virtual void resizeWindow(unsigned width, unsigned height) = 0;
  virtual void setInputPos(unsigned x, unsigned y, unsigned width, unsigned height) {}
  virtual void setTitle(const char* utf8) {}
  virtual void setHidden(bool hidden) = 0;
  virtual void setDecoration(bool decorated) = 0;
  virtual void setFloating(bool floating) = 0;
  virtual void grabPointer(bool grab) = 0;
  // The first call comes after `seconds`; the timer stays while the callback
  // returns true. The user data stays owned by the caller.
  virtual void addTimer(TimerCallback callback, void* userData, double seconds);
  // Returns false (with a message on standard error) when the descriptor is
  // refused: negative, or already watched. The caller keeps its user data then.
  virtual bool addCallback(int descriptor, DescriptorCallback callback, void* userData);
  // Stops watching the descriptor and hands back its user data (null when
  // it was not watched).
  virtual void* removeCallback(int descriptor);
  virtual bool writeClip(const std::string& text) { return false; }
  virtual std::string readClip() { return std::string(); }
  virtual void eventCallback();
  virtual void update(unsigned x, unsigned y, unsigned width, unsigned height) = 0;
  virtual void sync() {}

  // One pass of the event loop (see Renderer.cc). `backendDescriptors` are
  // waited on as well (the X connection) but have no callback here; the
  // backend handles them after the pass.
  void runLoopPass(double seconds, const std::vector<int>& backendDescriptors = {});
  // Deletes the windows closed during the last pass.
  void deletePendingWindows();

  void setEventHandler(EventHandler* newHandler) { handler = newHandler; }
  EventHandler* getEventHandler() const { return handler; }
  int getWidth() const { return width; }
  int getHeight() const { return height; }
  float getScale() const { return scale; }
  uint8_t* getPixels() const { return pixels; }
  size_t getBufferSize() const { return bufferSize; }
  size_t timerCount() const { return timers.size(); }
  bool hasCallback(int descriptor) const { return callbacks.count(descriptor) != 0; }
  // The callback watching the descriptor, null when none.
  DescriptorCallback callbackFor(int descriptor) const {
    auto it = callbacks.find(descriptor);
    return it == callbacks.end() ? nullptr : it->second.first;
  }

  friend void runDueTimers(Renderer& renderer);

 protected:
  std::multiset<timer, timer_sorter> timers;
  std::map<int, std::pair<DescriptorCallback, void*>> callbacks;
  std::set<Renderer*> pendingDeletions;
  int width = 0, height = 0;  // device pixels
  size_t bufferSize = 0;      // width * 4 * height bytes
  float scale = 1.0f;         // device pixels per logical pixel
  uint8_t* pixels = nullptr;  // RGBA rows without padding; realloc'ed
  EventHandler* handler = nullptr;
};

// Calls every timer that is due now. Due timers are taken out of the set
// before any of them runs, so a callback may add timers or run a nested loop
// pass without invalidating the walk.
void runDueTimers(Renderer& renderer);

}  // namespace lumbo::renderers
