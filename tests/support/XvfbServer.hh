// A private X server for window tests: Xvfb on a display number it picks
// itself (-displayfd, so parallel tests never collide), stopped and reaped
// when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumbo::testsupport {

class XvfbServer {
 public:
  // `screen` as Xvfb's -screen 0 takes it ("1024x768x24"); `extra` words go
  // on the command line as they are ("-extension", "MIT-SHM").
  // With `user` (and its group) the server runs as that user: it then
  // cannot reach memory that only we may use, as on a remote display.
  XvfbServer(const std::string& screen, int dpi, const std::vector<std::string>& extra = {},
             const std::string& user = "", const std::string& group = "");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return !name_.empty(); }
  // ":N", empty when the server did not start.
  const std::string& display() const { return name_; }
  // Why the server did not start.
  const std::string& failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string failure_;
};

// Runs `command` through the shell with DISPLAY set to `display`; returns
// its standard output, `status` gets the exit status.
std::string runOnDisplay(const std::string& display, const std::string& command,
                         int* status = nullptr);

}  // namespace lumbo::testsupport
