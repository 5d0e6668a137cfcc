// Work run in a child process: what it sends arrives, and however it ends
// (a status, a crash, its processor time spent, abandoned by the parent)
// the parent goes on and can say how, without the parent's own signal
// handlers running in the child.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "codecs/ChildProcess.hh"

namespace lumbo::codecs {

namespace {

TEST(ChildProcess, SendsItsOutputAndEndsWithItsStatus) {
  ChildProcess child(
      [](int out) {
        const std::string text = "0123456789";
        return writeAll(out, text.data(), text.size()) ? 0 : 1;
      },
      5);
  char got[10] = {};
  ASSERT_TRUE(child.read(got, sizeof got));
  EXPECT_EQ(std::string(got, sizeof got), "0123456789");
  char more = 0;
  EXPECT_FALSE(child.read(&more, 1)) << "nothing after the output";
  EXPECT_TRUE(child.finish());
  EXPECT_EQ(child.failure(), "");

  ChildProcess failing([](int) { return 3; }, 5);
  EXPECT_FALSE(failing.finish());
  EXPECT_EQ(failing.failure(), "ended with status 3");
}

// The parent's handler for a signal (as SafeFileOutput's, which removes
// the parent's temporary files) does not run in the child: the child dies
// of the signal, and the parent hears how.
void exitAsHandled(int) {
  _exit(42);
}

TEST(ChildProcess, CrashesAndSignalsEndTheChildNotTheParent) {
  struct sigaction handler {
  }, previous{};
  handler.sa_handler = &exitAsHandled;
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &handler, &previous), 0);
  struct Case {
    int signal;
    const char* failure;
  } cases[] = {{SIGSEGV, "crashed (Segmentation fault)"},
               {SIGABRT, "crashed (Aborted)"},
               {SIGTERM, "crashed (Terminated)"}};
  for (const Case& c : cases) {
    ChildProcess child(
        [&](int out) {
          writeAll(out, "x", 1);
          raise(c.signal);
          return 0;
        },
        5);
    char x = 0;
    EXPECT_TRUE(child.read(&x, 1));
    EXPECT_FALSE(child.read(&x, 1));
    EXPECT_FALSE(child.finish()) << c.signal;
    EXPECT_EQ(child.failure(), c.failure);
  }
  sigaction(SIGTERM, &previous, nullptr);
}

// A child that never ends by itself is stopped by its processor time.
TEST(ChildProcess, ARunawayChildIsStoppedAtItsTimeLimit) {
  alarm(20);  // without the limit, this test ends here
  ChildProcess child(
      [](int) {
        for (volatile unsigned long i = 0;; ++i) {
        }
        return 0;
      },
      1);
  char x = 0;
  EXPECT_FALSE(child.read(&x, 1));
  EXPECT_FALSE(child.finish());
  EXPECT_EQ(child.failure(), "was stopped at its processor time limit");
  alarm(0);
}

// A child the parent gives up on (it waits for nothing here) is killed
// and reaped when the parent lets go of it.
TEST(ChildProcess, AnAbandonedChildIsKilled) {
  alarm(20);  // a child left running would keep the parent waiting: it ends here
  pid_t pid = 0;
  {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ChildProcess child(
        [&](int) {
          const pid_t self = getpid();
          (void)!write(ends[1], &self, sizeof self);
          pause();
          return 0;
        },
        5);
    ASSERT_EQ(read(ends[0], &pid, sizeof pid), ssize_t(sizeof pid));
    close(ends[0]);
    close(ends[1]);
  }
  EXPECT_EQ(kill(pid, 0), -1) << "the child is gone, reaped";
  EXPECT_EQ(errno, ESRCH);
  alarm(0);
}

}  // namespace

}  // namespace lumbo::codecs
