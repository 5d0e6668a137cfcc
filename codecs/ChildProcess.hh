// Work that a hostile file may crash, hang or lead into corrupting memory
// (a third-party decoder we cannot mend) runs in a forked child process.
// The child sends its results through a pipe; the parent reads them and
// learns how the child ended, so a crash becomes a failed read and the
// script goes on.
//
// The parent must not have used GNU OpenMP (its thread pool does not survive
// a fork), nor hold locks in other threads (the host runs on one); the
// child may use both. The child shares the parent's open files and
// standard streams, and its memory as it was at the fork.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace lumbo::codecs {

class ChildProcess {
 public:
  // Runs `work` in a forked child with `cpuSeconds` of processor time (the
  // kernel stops it with SIGXCPU after that). `work` writes its results to
  // the descriptor it is given and returns the child's exit status (1 when
  // an exception leaves it). The
  // parent's signal handlers are not run in the child, and it leaves no
  // core file.
  ChildProcess(const std::function<int(int out)>& work, unsigned cpuSeconds);
  // A child still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads exactly `n` bytes of what the child wrote; false when the child
  // ended (or no child could be started) before sending them.
  bool read(void* data, size_t n);
  // Stops reading and waits for the child to end. True when it exited with
  // status 0; otherwise failure() says in words how it ended.
  bool finish();
  const std::string& failure() const { return failure_; }

 private:
  pid_t pid = -1;
  int from = -1;  // read end of the pipe
  bool finished = false;
  std::string failure_;
};

// In the child: allows `seconds` of processor time from now on (within the
// hard limit), for a next stage of work whose cost is known only now.
void allowMoreProcessorTime(unsigned seconds);

// In the child: writes all of `data` to `fd`; false when the parent stopped
// reading.
bool writeAll(int fd, const void* data, size_t n);

}  // namespace lumbo::codecs
