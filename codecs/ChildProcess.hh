// Work that a hostile file may crash, hang or lead into corrupting memory
// (a third-party decoder we cannot mend) runs in a forked child process.
// The child sends its results through a pipe; the parent reads them and
// learns how the child ended, so a crash becomes a failed read and the
// script goes on.
//
// The child shares the parent's open files and its memory as it was at the
// fork, but not its standard output and error: those lead to /dev/null, so
// that what the decoder or the C library prints on its way down (a
// "buffer overflow detected") never reaches the user's terminal or a
// script's output. What the user should see comes back through the pipe.
//
// The host runs scripts on one thread, but it is not always the only one:
// the TWAIN data-source manager may call back from a thread of its own.
// Forking then copies only the calling thread, and a lock another thread
// held stays locked in the child. The child may still allocate and print,
// because glibc takes the locks of malloc and stdio before it forks and
// renews them in the child; the manager's thread holds nothing else the
// child uses (it prints and writes one record into a pipe). The parent must not have
// used GNU OpenMP, whose thread pool does not survive a fork; the child
// may.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace lumbo::codecs {

// How long a child may run. Processor time counts all of the child's
// threads together and stops a child that computes too long; time on the
// clock also stops one that waits instead (blocked on a lock, a read that
// never returns).
struct ChildTimeLimits {
  unsigned processorSeconds;
  unsigned clockSeconds;
};

class ChildProcess {
 public:
  // Runs `work` in a forked child within `limits` (the kernel stops it
  // with SIGXCPU or SIGALRM when one is reached). `work` writes its results
  // to the descriptor it is given and returns the child's exit status (1
  // when an exception leaves it). The parent's signal handlers are not run
  // in the child, and it leaves no core file.
  ChildProcess(const std::function<int(int out)>& work, ChildTimeLimits limits);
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

// In the child: allows `more` from now on (processor time within the hard
// limit), for a next stage of work whose cost is known only now.
void allowMoreTime(ChildTimeLimits more);

// In the child: writes all of `data` to `fd`; false when the parent stopped
// reading.
bool writeAll(int fd, const void* data, size_t n);

}  // namespace lumbo::codecs
