// The time source of the event loop's timers. Timers are due on a monotonic
// clock so that setting the system time neither fires nor stalls them; tests
// substitute a clock they advance by hand.
#pragma once

#include <cstdint>

namespace lumbo::renderers {

class LoopClock {
 public:
  virtual ~LoopClock() {}
  virtual uint64_t nowMicroseconds() = 0;
};

// The clock in use: the monotonic system clock unless a test installed one.
LoopClock& loopClock();
// Installs a clock (not owned); null restores the monotonic system clock.
void setLoopClock(LoopClock* clock);

}  // namespace lumbo::renderers
