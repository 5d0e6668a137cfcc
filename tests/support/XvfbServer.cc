/*
 * Starts Xvfb as a child process and learns its display number through a pipe. The child rewires
 * its descriptors and execs the server, while the parent reads the number and only then sets the
 * display name. On failure the name stays empty and a reason is kept.
 */
#include "tests/support/XvfbServer.hh"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/TestTools.hh"

namespace lumbo::testsupport {

XvfbServer::XvfbServer(const std::string& screen, int dpi, const std::vector<std::string>& extra,
                       const std::string& user, const std::string& group) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    failure_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Only the write end survives exec: Xvfb writes the display number there.
    dup2(fds[1], 3);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    std::vector<std::string> words = {
        "/usr/bin/Xvfb", "-displayfd",        "3",         "-screen", "0",       screen,
        "-dpi",          std::to_string(dpi), "-nolisten", "tcp",     "-noreset"};
    words.insert(words.end(), extra.begin(), extra.end());
    // The setpriv words go in front, so execv starts setpriv, which replaces itself with Xvfb
    // under the same pid.
    if (!user.empty())
      words.insert(words.begin(),
                   {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + group, "--clear-groups"});
    // These pointers refer into `words`, which must not change from here on.
    std::vector<char*> argv;
    for (std::string& w : words)
      argv.push_back(&w[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the exit handlers inherited from the parent.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early shows up as end of file.
  close(fds[1]);
  if (pid_ < 0) {
    failure_ = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    return;
  }
  // The number arrives once the server listens.
  std::string number;
  pollfd wait = {fds[0], POLLIN, 0};
  // The ten seconds apply to each wait for a byte, not to the whole number.
  while (poll(&wait, 1, 10000) > 0) {
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n')
      break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    failure_ = "Xvfb did not report a display number";
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // Marks the child as reaped.
    pid_ = -1;
    return;
  }
  name_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string runOnDisplay(const std::string& display, const std::string& command, int* status) {
  return capture("export DISPLAY=" + display + "; " + command, status);
}

}  // namespace lumbo::testsupport
