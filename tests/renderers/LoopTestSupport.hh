#pragma once

#include <cstdint>

#include "LoopClock.hh"
#include "RendererNull.hh"

namespace lumbo::renderers {

// A clock the test moves by hand; installed for the lifetime of the object.
class FakeClock : public LoopClock {
 public:
  FakeClock() { setLoopClock(this); }
  ~FakeClock() override { setLoopClock(nullptr); }
  uint64_t nowMicroseconds() override { return now; }
  void advanceSeconds(double s) { now += uint64_t(s * 1000000.0); }
  uint64_t now = 1000000000;  // arbitrary, far from 0
};

// A root renderer whose runLoop is the real loop pass (the null backend
// never runs one) and whose scale a test may set.
class LoopRenderer : public RendererNull {
 public:
  void runLoop(double seconds) override { runLoopPass(seconds); }
  void setScale(float s) { scale = s; }
  size_t pendingCount() const { return pendingDeletions.size(); }
};

}  // namespace lumbo::renderers
