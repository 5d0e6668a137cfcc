// Work run in a child process: what it sends arrives, and however it ends
// (a status, a crash, its processor or clock time spent, abandoned by the
// parent) the parent goes on and can say how, without the parent's own
// signal handlers running in the child or its prints reaching the parent's
// output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "codecs/ChildProcess.hh"

namespace lumbo::codecs {

namespace {

TEST(ChildProcess, SendsItsOutputAndEndsWithItsStatus) {
  ChildProcess child(
      [](int out) {
        const std::string text = "0123456789";
        return writeAll(out, text.data(), text.size()) ? 0 : 1;
      },
      {5, 60});
  char got[10] = {};
  ASSERT_TRUE(child.read(got, sizeof got));
  EXPECT_EQ(std::string(got, sizeof got), "0123456789");
  char more = 0;
  EXPECT_FALSE(child.read(&more, 1)) << "nothing after the output";
  EXPECT_TRUE(child.finish());
  EXPECT_EQ(child.failure(), "");

  ChildProcess failing([](int) { return 3; }, {5, 60});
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
        {5, 60});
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
      {1, 60});
  char x = 0;
  EXPECT_FALSE(child.read(&x, 1));
  EXPECT_FALSE(child.finish());
  EXPECT_EQ(child.failure(), "was stopped at its processor time limit");
  alarm(0);
}

// A child that waits instead of working (pause stands for a lock never
// released, a read that never returns) is stopped by the clock: from its
// start, after it was allowed more time, and where the parent ignores the
// clock's signal.
TEST(ChildProcess, AWaitingChildIsStoppedAtItsClockLimit) {
  struct Case {
    const char* what;
    ChildTimeLimits limits;
    bool extended;       // the child asks for {5, 1} before it waits
    bool parentIgnores;  // SIGALRM ignored in the parent at the fork
  } cases[] = {{"from the start", {5, 1}, false, false},
               {"after allowMoreTime", {5, 60}, true, false},
               {"parent ignores SIGALRM", {5, 1}, false, true}};
  for (const Case& c : cases) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (c.parentIgnores)
      ASSERT_EQ(sigaction(SIGALRM, &ignore, &previous), 0);
    ChildProcess child(
        [&](int) {
          if (c.extended)
            allowMoreTime({5, 1});
          pause();
          return 0;
        },
        c.limits);
    if (c.parentIgnores)
      sigaction(SIGALRM, &previous, nullptr);
    alarm(20);  // without the limit, this test ends here
    char x = 0;
    EXPECT_FALSE(child.read(&x, 1)) << c.what;
    EXPECT_FALSE(child.finish()) << c.what;
    EXPECT_EQ(child.failure(), "was stopped at its wall-clock time limit") << c.what;
    alarm(0);
  }
}

// What the child prints, to its standard output and error or through the
// streams and the C library's, reaches neither the parent's nor the
// terminal; it still prints without failing.
TEST(ChildProcess, TheChildsPrintsLeadNowhere) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ChildProcess child(
      [](int out) {
        std::cout << "out through the stream" << std::endl;
        std::cerr << "error through the stream" << std::endl;
        std::fprintf(stderr, "*** buffer overflow detected ***: terminated\n");
        const bool written = ::write(STDOUT_FILENO, "out\n", 4) == 4 &&
                             ::write(STDERR_FILENO, "error\n", 6) == 6 && std::cout && std::cerr;
        return writeAll(out, &written, 1) ? 0 : 1;
      },
      {5, 60});
  bool written = false;
  EXPECT_TRUE(child.read(&written, 1));
  EXPECT_TRUE(child.finish()) << child.failure();
  EXPECT_TRUE(written);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Another thread of the parent (as the TWAIN manager's callback) may hold
// malloc's or a stdio stream's lock at the moment of the fork; the child
// allocates and prints to the same stream all the same, and every child
// ends by itself.
TEST(ChildProcess, ChildrenOfAParentWithAnotherThreadAllocateAndPrint) {
  FILE* shared = std::fopen("/dev/null", "w");
  ASSERT_NE(shared, nullptr);
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop) {
      std::vector<std::string> words(64, std::string(100, 'x'));
      std::fprintf(shared, "%s\n", words.back().c_str());
    }
  });
  int ended = 0;
  for (int i = 0; i < 100; ++i) {
    ChildProcess child(
        [&](int) {
          std::vector<char> buffer(1 << 20, 'y');
          std::fprintf(shared, "%c\n", buffer.back());
          return std::fflush(shared) == 0 ? 0 : 1;
        },
        {5, 10});
    ended += child.finish();
    if (!child.failure().empty())
      ADD_FAILURE() << "child " << i << " " << child.failure();
  }
  stop = true;
  busy.join();
  std::fclose(shared);
  EXPECT_EQ(ended, 100);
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
        {5, 60});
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
