#include "Renderer.hh"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

#include "LoopClock.hh"

namespace lumbo::renderers {

namespace {

// now + seconds in microseconds; negative or NaN intervals count as 0 and
// absurdly long ones saturate instead of wrapping around to "due at once".
uint64_t dueAfter(uint64_t now, double seconds) {
  double micro = seconds * 1000000.0;
  if (!(micro > 0))
    return now;
  const double room = double(std::numeric_limits<uint64_t>::max() - now);
  if (micro >= room)
    return std::numeric_limits<uint64_t>::max();
  return now + uint64_t(micro);
}

}  // namespace

Renderer::~Renderer() {
  // Windows closed after the last loop pass (or with no loop at all).
  deletePendingWindows();
  std::free(pixels);
}

void Renderer::eventCallback() {
  std::cerr << "eventCallback unsupported on this platform!" << std::endl;
}

bool Renderer::resizeBuffer(unsigned logicalWidth, unsigned logicalHeight) {
  const float w = float(logicalWidth) * scale;
  const float h = float(logicalHeight) * scale;
  const float intMax = float(std::numeric_limits<int>::max());
  if (!(w >= 0 && h >= 0 && w < intMax && h < intMax)) {
    std::cerr << "warning: resizeBuffer: size " << logicalWidth << "x" << logicalHeight
              << " out of range" << std::endl;
    return false;
  }
  const size_t deviceWidth = size_t(w), deviceHeight = size_t(h);
  if (int(deviceWidth) == width && int(deviceHeight) == height && pixels)
    return false;

  if (deviceWidth != 0 && deviceHeight > std::numeric_limits<size_t>::max() / 4 / deviceWidth) {
    std::cerr << "warning: resizeBuffer: " << deviceWidth << "x" << deviceHeight
              << " pixels do not fit in memory" << std::endl;
    return false;
  }
  const size_t size = deviceWidth * 4 * deviceHeight;
  if (size == 0) {
    std::free(pixels);
    pixels = nullptr;
  } else {
    const size_t oldSize = pixels ? bufferSize : 0;
    void* grown = std::realloc(pixels, size);
    if (!grown) {  // keep the old buffer and size: it is still consistent
      std::cerr << "warning: resizeBuffer: cannot allocate " << size << " bytes" << std::endl;
      return false;
    }
    pixels = static_cast<uint8_t*>(grown);
    // A new buffer starts transparent. Rows of the same width keep their
    // pixels; of another width they would land scrambled, so all are
    // cleared.
    const size_t kept = int(deviceWidth) == width ? std::min(oldSize, size) : 0;
    std::memset(pixels + kept, 0, size - kept);
  }
  width = int(deviceWidth);
  height = int(deviceHeight);
  bufferSize = size;
  return true;
}

void Renderer::addTimer(TimerCallback callback, void* userData, double seconds) {
  timer t;
  t.callback = callback;
  t.userData = userData;
  t.interval = seconds;
  t.due = dueAfter(loopClock().nowMicroseconds(), seconds);
  t.active = true;
  timers.insert(t);
}

bool Renderer::addCallback(int descriptor, DescriptorCallback callback, void* userData) {
  if (descriptor < 0) {
    std::cerr << "invalid descriptor for callback: " << descriptor << std::endl;
    return false;
  }
  if (callbacks.count(descriptor)) {
    std::cerr << "callback already present for: " << descriptor << std::endl;
    return false;
  }
  callbacks[descriptor] = std::make_pair(callback, userData);
  return true;
}

void* Renderer::removeCallback(int descriptor) {
  auto it = callbacks.find(descriptor);
  if (it == callbacks.end())
    return nullptr;
  void* userData = it->second.second;
  callbacks.erase(it);
  return userData;
}

void Renderer::deletePendingWindows() {
  // Take the set first: a window's destructor may close further windows.
  std::set<Renderer*> closing;
  closing.swap(pendingDeletions);
  for (Renderer* window : closing)
    delete window;
}

namespace {

// Puts the due timers that did not get to run back into the set when a
// callback leaves runDueTimers by an exception, so that none is lost.
struct DueTimers {
  std::multiset<Renderer::timer, Renderer::timer_sorter>& set;
  std::vector<Renderer::timer> list;
  size_t next = 0;
  ~DueTimers() {
    for (; next < list.size(); ++next)
      set.insert(list[next]);
  }
};

}  // namespace

void runDueTimers(Renderer& renderer) {
  DueTimers due{renderer.timers, {}, 0};
  const uint64_t now = loopClock().nowMicroseconds();
  for (auto it = renderer.timers.begin(); it != renderer.timers.end() && it->due <= now;) {
    if (!it->active) {
      ++it;
      continue;
    }
    due.list.push_back(*it);
    it = renderer.timers.erase(it);
  }
  while (due.next < due.list.size()) {
    Renderer::timer t = due.list[due.next++];
    if (t.callback(t.userData)) {
      t.due = dueAfter(loopClock().nowMicroseconds(), t.interval);
      renderer.timers.insert(t);
    }
  }
}

void Renderer::runLoopPass(double seconds, const std::vector<int>& backendDescriptors) {
  // 1. Time-out: the earliest active timer bounds the wait (at least one
  // microsecond so the pass never spins on a zero wait); without timers the
  // loop is idle and only the argument bounds it, 0 meaning no bound.
  bool bounded = false;
  double wait = 0;
  const timer* earliest = nullptr;
  for (const timer& t : timers)
    if (t.active) {
      earliest = &t;
      break;
    }
  if (!(seconds >= 0))
    seconds = 1e-6;  // negative or NaN: return promptly
  if (earliest) {
    const uint64_t now = loopClock().nowMicroseconds();
    const uint64_t micro = earliest->due > now ? earliest->due - now : 1;
    wait = double(micro) / 1000000.0;
    if (seconds != 0 && seconds < wait)
      wait = seconds;
    bounded = true;
  } else {
    if (handler)
      handler->idle(this, 0.0);
    wait = seconds;
    bounded = seconds != 0;
  }

  // 2. Descriptors: the backend's and every watched one.
  std::vector<pollfd> fds;
  fds.reserve(backendDescriptors.size() + callbacks.size());
  for (int fd : backendDescriptors)
    fds.push_back(pollfd{fd, POLLIN, 0});
  const size_t firstWatched = fds.size();
  for (const auto& entry : callbacks)
    fds.push_back(pollfd{entry.first, POLLIN, 0});

  if (fds.empty() && !bounded) {
    // Nothing could ever wake an unbounded wait: return instead of hanging.
    std::cerr << "warning: event loop has nothing to wait for" << std::endl;
    return;
  }

  // 3. Wait.
  timespec timeout;
  if (bounded) {
    double whole = std::floor(wait);
    if (whole > 1e9)
      whole = 1e9;  // about 31 years is bound enough
    timeout.tv_sec = time_t(whole);
    timeout.tv_nsec = long((wait - std::floor(wait)) * 1e6) * 1000;
  }
  int ready = ppoll(fds.data(), fds.size(), bounded ? &timeout : nullptr, nullptr);
  if (ready < 0 && errno != EINTR)
    std::cerr << "select error!" << std::endl;

  // 4. The lowest ready watched descriptor gets its callback; the others are
  // served in later passes. The entry is copied first: the callback may
  // remove itself (or others) from the map.
  if (ready > 0) {
    for (size_t i = firstWatched; i < fds.size(); ++i) {
      if (fds[i].revents == 0)
        continue;
      auto it = callbacks.find(fds[i].fd);
      if (it == callbacks.end())
        continue;
      const std::pair<DescriptorCallback, void*> entry = it->second;
      entry.first(fds[i].fd, entry.second);
      break;
    }
  }

  // 5. Timers that are due.
  runDueTimers(*this);
}

}  // namespace lumbo::renderers
