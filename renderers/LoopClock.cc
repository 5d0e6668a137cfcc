// The monotonic system clock of the event loop and the slot a test's clock
// takes instead.
#include "LoopClock.hh"

#include <time.h>

#include <cstdint>

namespace lumbo::renderers {

namespace {

class MonotonicClock : public LoopClock {
 public:
  uint64_t nowMicroseconds() override {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
  }
};

MonotonicClock monotonicClock;
LoopClock* currentClock = &monotonicClock;

}  // namespace

LoopClock& loopClock() {
  return *currentClock;
}

void setLoopClock(LoopClock* clock) {
  currentClock = clock ? clock : &monotonicClock;
}

}  // namespace lumbo::renderers
