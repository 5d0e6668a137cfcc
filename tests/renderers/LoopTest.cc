// The event loop pass: timers, descriptor callbacks and re-entrancy, driven
// with pipes and a fake clock.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoopTestSupport.hh"

namespace lumbo::renderers {

namespace {

// A pass that never sleeps long: timers in these tests are made due by
// moving the fake clock, so a real wait is at most a microsecond.
const double kNoWait = 1e-6;

struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(0, pipe(fds)); }
  ~Pipe() {
    if (fds[0] >= 0)
      ::close(fds[0]);
    if (fds[1] >= 0)
      ::close(fds[1]);
  }
  int readEnd() const { return fds[0]; }
  void put(const char* s) { ASSERT_GT(write(fds[1], s, 1), 0); }
  char take() {
    char c = 0;
    EXPECT_EQ(1, read(fds[0], &c, 1));
    return c;
  }
};

// A timer whose behaviour is a std::function, recording into a shared log.
struct TestTimer {
  std::function<bool()> body;
  static bool fire(void* self) { return static_cast<TestTimer*>(self)->body(); }
};

class LoopTest : public ::testing::Test {
 public:
  FakeClock clock;
  LoopRenderer root;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<TestTimer>> owned;

  TestTimer* addTimer(double seconds, std::function<bool()> body) {
    owned.emplace_back(new TestTimer{std::move(body)});
    root.addTimer(&TestTimer::fire, owned.back().get(), seconds);
    return owned.back().get();
  }
  TestTimer* addLoggingTimer(double seconds, const std::string& name, bool rearm = false) {
    return addTimer(seconds, [this, name, rearm] {
      log.push_back(name);
      return rearm;
    });
  }
};

TEST_F(LoopTest, TimersFireInDueOrderOnlyWhenDue) {
  addLoggingTimer(0.3, "c");
  addLoggingTimer(0.1, "a");
  addLoggingTimer(0.2, "b");
  root.runLoopPass(kNoWait);
  EXPECT_TRUE(log.empty()) << "nothing is due before the clock moves";
  clock.advanceSeconds(0.25);
  root.runLoopPass(kNoWait);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), log);
  clock.advanceSeconds(0.1);
  root.runLoopPass(kNoWait);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), log);
  EXPECT_EQ(0u, root.timerCount()) << "timers returning false are gone";
}

TEST_F(LoopTest, EqualDueTimesFireInInsertionOrder) {
  for (const char* name : {"1", "2", "3", "4", "5"})
    addLoggingTimer(0.5, name);
  clock.advanceSeconds(0.5);
  root.runLoopPass(kNoWait);
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4", "5"}), log);
}

TEST_F(LoopTest, OverdueTimerDoesNotBlockAnUnboundedPass) {
  // With argument 0 the pass has no upper bound of its own: the overdue
  // timer must bound the wait (by a microsecond) and fire. A fault here hangs
  // until the test's time-out.
  addLoggingTimer(0.1, "late");
  clock.advanceSeconds(3600);
  root.runLoopPass(0);
  EXPECT_EQ((std::vector<std::string>{"late"}), log);
}

TEST_F(LoopTest, RearmedTimerIsDueAgainOneIntervalAfterItRan) {
  int runs = 0;
  addTimer(1.0, [&] { return ++runs < 3; });
  clock.advanceSeconds(5.0);  // far overdue: runs once, not to catch up
  root.runLoopPass(kNoWait);
  EXPECT_EQ(1, runs);
  clock.advanceSeconds(0.9);
  root.runLoopPass(kNoWait);
  EXPECT_EQ(1, runs) << "re-armed from the time it ran, not from its old due time";
  clock.advanceSeconds(0.1);
  root.runLoopPass(kNoWait);
  EXPECT_EQ(2, runs);
  clock.advanceSeconds(1.0);
  root.runLoopPass(kNoWait);
  EXPECT_EQ(3, runs);
  EXPECT_EQ(0u, root.timerCount());
}

TEST_F(LoopTest, ZeroIntervalTimerRunsOncePerPass) {
  int runs = 0;
  addTimer(0, [&] {
    ++runs;
    return true;
  });
  root.runLoopPass(kNoWait);
  root.runLoopPass(kNoWait);
  EXPECT_EQ(2, runs);
  EXPECT_EQ(1u, root.timerCount());
}

TEST_F(LoopTest, TimerAddedByATimerDoesNotRunInTheSameWalk) {
  addTimer(0.1, [&] {
    log.push_back("outer");
    addLoggingTimer(0, "inner");
    return false;
  });
  clock.advanceSeconds(0.1);
  root.runLoopPass(kNoWait);
  EXPECT_EQ((std::vector<std::string>{"outer"}), log);
  root.runLoopPass(kNoWait);
  EXPECT_EQ((std::vector<std::string>{"outer", "inner"}), log);
}

TEST_F(LoopTest, ReentrantLoopPassFromATimer) {
  // The first timer runs a nested pass (as Lumbo.runLoop does from a timer
  // function). The nested pass must not run the timer that is running, must
  // run what became due inside it, and no timer may run twice.
  Pipe p;
  root.addCallback(
      p.readEnd(),
      [](int fd, void* self) {
        char c;
        if (read(fd, &c, 1) == 1)
          static_cast<LoopTest*>(self)->log.push_back(std::string("fd:") + c);
      },
      this);
  addTimer(0.1, [&] {
    log.push_back("outer-begin");
    addLoggingTimer(0, "added-inside");
    p.put("x");
    root.runLoopPass(kNoWait);
    log.push_back("outer-end");
    return false;
  });
  addLoggingTimer(0.1, "second");
  clock.advanceSeconds(0.1);
  root.runLoopPass(kNoWait);
  EXPECT_EQ(
      (std::vector<std::string>{"outer-begin", "fd:x", "added-inside", "outer-end", "second"}),
      log);
  root.runLoopPass(kNoWait);
  EXPECT_EQ(5u, log.size()) << "nothing runs twice";
  root.removeCallback(p.readEnd());
}

TEST_F(LoopTest, LowestReadyDescriptorIsServedFirstOnePerPass) {
  Pipe a, b;
  struct Hit {
    LoopTest* test;
    Pipe* pipe;
  };
  auto onReady = [](int fd, void* data) {
    Hit* hit = static_cast<Hit*>(data);
    hit->test->log.push_back(std::string(1, hit->pipe->take()));
  };
  Hit hitA{this, &a}, hitB{this, &b};
  Pipe& low = a.readEnd() < b.readEnd() ? a : b;
  Pipe& high = a.readEnd() < b.readEnd() ? b : a;
  ASSERT_TRUE(root.addCallback(high.readEnd(), onReady, &high == &a ? &hitA : &hitB));
  ASSERT_TRUE(root.addCallback(low.readEnd(), onReady, &low == &a ? &hitA : &hitB));
  high.put("H");
  low.put("L");
  root.runLoopPass(kNoWait);
  EXPECT_EQ((std::vector<std::string>{"L"}), log);
  root.runLoopPass(kNoWait);
  EXPECT_EQ((std::vector<std::string>{"L", "H"}), log);
  root.runLoopPass(kNoWait);
  EXPECT_EQ(2u, log.size()) << "no callback without data";
  root.removeCallback(a.readEnd());
  root.removeCallback(b.readEnd());
}

TEST_F(LoopTest, DescriptorCallbackMayRemoveAndFreeItself) {
  // The user data is freed inside the callback; under the sanitizer any later
  // use of the entry by the loop is reported.
  Pipe p;
  struct SelfRemoving {
    LoopRenderer* root;
    int* calls;
  };
  int calls = 0;
  auto onReady = [](int fd, void* data) {
    SelfRemoving* self = static_cast<SelfRemoving*>(data);
    ++*self->calls;
    void* removed = self->root->removeCallback(fd);
    EXPECT_EQ(data, removed);
    delete static_cast<SelfRemoving*>(removed);
  };
  ASSERT_TRUE(root.addCallback(p.readEnd(), onReady, new SelfRemoving{&root, &calls}));
  p.put("z");
  root.runLoopPass(kNoWait);
  EXPECT_EQ(1, calls);
  EXPECT_FALSE(root.hasCallback(p.readEnd()));
  root.runLoopPass(kNoWait);  // data still unread: no callback is left to run
  EXPECT_EQ(1, calls);
}

TEST_F(LoopTest, ClosedWriterCountsAsReadable) {
  // End of file must reach the script so that it can remove the descriptor.
  Pipe p;
  int calls = 0;
  ASSERT_TRUE(root.addCallback(
      p.readEnd(), [](int, void* n) { ++*static_cast<int*>(n); }, &calls));
  ::close(p.fds[1]);
  p.fds[1] = -1;
  root.runLoopPass(0);
  EXPECT_EQ(1, calls);
  root.removeCallback(p.readEnd());
}

TEST_F(LoopTest, RefusedDescriptors) {
  Pipe p;
  int first = 0, second = 0;
  auto count = [](int, void* n) { ++*static_cast<int*>(n); };
  EXPECT_FALSE(root.addCallback(-1, count, &first));
  ASSERT_TRUE(root.addCallback(p.readEnd(), count, &first));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(root.addCallback(p.readEnd(), count, &second));
  EXPECT_EQ("callback already present for: " + std::to_string(p.readEnd()) + "\n",
            testing::internal::GetCapturedStderr());
  p.put("q");
  root.runLoopPass(kNoWait);
  EXPECT_EQ(1, first) << "the first callback stays";
  EXPECT_EQ(0, second);
  EXPECT_EQ(&first, root.removeCallback(p.readEnd()));
  EXPECT_EQ(nullptr, root.removeCallback(p.readEnd()));
}

TEST_F(LoopTest, DescriptorsAbove1023AreServed) {
  // The loop waits with poll, which has no 1024-descriptor ceiling.
  rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  const int high = 1500;
  if (limit.rlim_max <= rlim_t(high))
    GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
  if (limit.rlim_cur <= rlim_t(high)) {
    limit.rlim_cur = high + 1;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
  }
  Pipe p;
  ASSERT_EQ(high, dup2(p.readEnd(), high));
  int calls = 0;
  ASSERT_TRUE(root.addCallback(
      high, [](int, void* n) { ++*static_cast<int*>(n); }, &calls));
  p.put("x");
  root.runLoopPass(kNoWait);
  EXPECT_EQ(1, calls);
  root.removeCallback(high);
  ::close(high);
}

class CountingHandler : public EventHandler {
 public:
  void idle(Renderer*, double seconds) override {
    ++calls;
    lastSeconds = seconds;
  }
  int calls = 0;
  double lastSeconds = -1;
};

TEST_F(LoopTest, IdleHandlerRunsOnlyWithoutActiveTimers) {
  CountingHandler handler;
  root.setEventHandler(&handler);
  root.runLoopPass(kNoWait);
  EXPECT_EQ(1, handler.calls);
  EXPECT_EQ(0.0, handler.lastSeconds);
  addLoggingTimer(10, "far");
  root.runLoopPass(kNoWait);
  EXPECT_EQ(1, handler.calls);
  root.setEventHandler(nullptr);
}

TEST_F(LoopTest, UnboundedPassWithNothingToWaitForReturns) {
  testing::internal::CaptureStderr();
  root.runLoopPass(0);
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("nothing to wait for"));
}

}  // namespace

}  // namespace lumbo::renderers
