#include "codecs/ChildProcess.hh"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace lumbo::codecs {

namespace {

void limitProcessorTime(rlim_t seconds) {
  rlimit limit{};
  if (getrlimit(RLIMIT_CPU, &limit) != 0)
    return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? seconds : std::min(seconds, limit.rlim_max);
  setrlimit(RLIMIT_CPU, &limit);
}

[[noreturn]] void runChild(const std::function<int(int)>& work, int out, int quiet,
                           ChildTimeLimits limits, pid_t parent) {
  // The parent's handlers (the removal of its temporary files on SIGINT, a
  // sanitizer's report on SIGSEGV) are not the child's business: the child
  // ends as the signal ends a process. Ignored signals stay ignored.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL &&
        old.sa_handler != SIG_IGN)
      signal(sig, SIG_DFL);
  }
  // The limits hold even where the parent ignores their signals.
  signal(SIGXCPU, SIG_DFL);
  signal(SIGALRM, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Orphaned, the child has nobody to report to.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent)
    _exit(1);
  dup2(quiet, STDOUT_FILENO);
  dup2(quiet, STDERR_FILENO);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  limitProcessorTime(limits.processorSeconds);
  alarm(limits.clockSeconds);

  int status = 1;  // also for an exception: the parent says how the child ended
  try {
    status = work(out);
  } catch (...) {
  }
  // No exit handlers, no flushing of buffers copied from the parent.
  _exit(status);
}

}  // namespace

ChildProcess::ChildProcess(const std::function<int(int)>& work, ChildTimeLimits limits) {
  auto cannotStart = [this](const char* what) {
    failure_ = std::string("could not be started: ") + what + std::strerror(errno);
  };
  // Where the child's standard output and error lead.
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet < 0) {
    cannotStart("/dev/null: ");
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    cannotStart("");
    close(quiet);
    return;
  }
  // Output the parent has buffered must not be written twice.
  std::cout.flush();
  std::fflush(stdout);
  const pid_t parent = getpid();
  pid = fork();
  if (pid == 0) {
    close(fds[0]);
    runChild(work, fds[1], quiet, limits, parent);
  }
  if (pid < 0) {
    cannotStart("");
    close(fds[0]);
  } else {
    from = fds[0];
  }
  close(fds[1]);
  close(quiet);
}

ChildProcess::~ChildProcess() {
  if (!finished && pid > 0)
    kill(pid, SIGKILL);
  finish();
}

bool ChildProcess::read(void* data, size_t n) {
  auto* at = static_cast<char*>(data);
  while (n > 0 && from >= 0) {
    const ssize_t got = ::read(from, at, n);
    if (got > 0) {
      at += got;
      n -= size_t(got);
    } else if (got == 0 || errno != EINTR) {
      return false;
    }
  }
  return n == 0;
}

bool ChildProcess::finish() {
  if (finished)
    return failure_.empty();
  finished = true;
  // A child still writing gets SIGPIPE instead of waiting for a reader.
  if (from >= 0)
    close(from);
  from = -1;
  if (pid <= 0)
    return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      failure_ = std::string("was lost: ") + std::strerror(errno);
      return false;
    }
  }
  pid = -1;
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0)
      return true;
    failure_ = "ended with status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    failure_ = sig == SIGXCPU   ? "was stopped at its processor time limit"
               : sig == SIGALRM ? "was stopped at its wall-clock time limit"
                                : std::string("crashed (") + strsignal(sig) + ")";
  } else {
    failure_ = "ended abnormally";
  }
  return false;
}

void allowMoreTime(ChildTimeLimits more) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
  limitProcessorTime(used + more.processorSeconds);
  alarm(more.clockSeconds);
}

bool writeAll(int fd, const void* data, size_t n) {
  const auto* at = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, at, n);
    if (put > 0) {
      at += put;
      n -= size_t(put);
    } else if (put == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace lumbo::codecs
