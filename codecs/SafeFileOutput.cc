#include "codecs/SafeFileOutput.hh"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbo::codecs {

namespace {

// Follows symbolic links to the file they name (which may not exist yet).
std::string resolveLinks(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return path;
    std::vector<char> buffer(st.st_size > 0 ? st.st_size + 1 : PATH_MAX);
    ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0)
      return path;
    std::string link(buffer.data(), static_cast<size_t>(n));
    if (link.empty() || link[0] != '/') {
      std::string::size_type slash = path.rfind('/');
      link = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
    }
    path = link;
  }
  return path;
}

// Temporary files not yet renamed into place, for the termination signals:
// an interrupted job must not leave hidden files beside its targets. Slots
// are claimed and released with atomic operations, so the handler (which may
// run at any moment) sees either a complete name or none.
constexpr int kPendingSlots = 256;
std::atomic<char*> pendingTemporaries[kPendingSlots];
struct sigaction previousActions[2];
const int kTerminationSignals[2] = {SIGINT, SIGTERM};

void removePendingTemporaries(int signal) {
  for (std::atomic<char*>& slot : pendingTemporaries)
    if (char* name = slot.load())
      unlink(name);
  // Then end the way the signal would have ended the process.
  for (int i = 0; i < 2; ++i)
    if (kTerminationSignals[i] == signal)
      sigaction(signal, &previousActions[i], nullptr);
  raise(signal);
}

void installTerminationHandlers() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  for (int i = 0; i < 2; ++i) {
    struct sigaction action {};
    if (sigaction(kTerminationSignals[i], nullptr, &previousActions[i]) != 0 ||
        previousActions[i].sa_handler == SIG_IGN)
      continue;  // a signal the process ignores stays ignored
    action.sa_handler = &removePendingTemporaries;
    sigemptyset(&action.sa_mask);
    sigaction(kTerminationSignals[i], &action, nullptr);
  }
}

void rememberTemporary(const std::string& name) {
  installTerminationHandlers();
  char* copy = strdup(name.c_str());
  for (std::atomic<char*>& slot : pendingTemporaries) {
    char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, copy))
      return;
  }
  free(copy);  // more than the slots hold: such a file is only removed by its owner
}

void forgetTemporary(const std::string& name) {
  for (std::atomic<char*>& slot : pendingTemporaries) {
    char* held = slot.load();
    if (held && name == held && slot.compare_exchange_strong(held, nullptr)) {
      free(held);
      return;
    }
  }
}

// The process's umask, read without changing it where the kernel shows it:
// setting it to 0 and back would leave a moment in which a file another
// thread creates gets no umask at all.
mode_t currentUmask() {
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found)
      return mode_t(mask);
  }
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

SafeFileOutput::~SafeFileOutput() {
  discard();
}

bool SafeFileOutput::open(const std::string& name) {
  discard();
  finished = false;
  if (name == "-") {
    out = &std::cout;
    return std::cout.good();
  }
  target = resolveLinks(name);
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // Devices, pipes and sockets are written as they are, never replaced.
    owned.reset(new std::ofstream(target, std::ios::out | std::ios::binary));
    out = owned.get();
    temporary.clear();
    return out->good();
  }
  std::string::size_type slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = dir + "." + base + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = mkstemp(buffer.data());
  if (fd < 0)
    return false;
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
  fchmod(fd, mode);
  close(fd);
  temporary = buffer.data();
  rememberTemporary(temporary);
  owned.reset(new std::ofstream(temporary, std::ios::out | std::ios::binary | std::ios::trunc));
  out = owned.get();
  if (!out->good()) {
    discard();
    return false;
  }
  return true;
}

std::ostream& SafeFileOutput::stream() {
  return *out;
}

bool SafeFileOutput::commit() {
  if (!out || finished)
    return false;
  out->flush();
  bool ok = out->good();
  if (auto* file = dynamic_cast<std::ofstream*>(owned.get())) {
    file->close();
    ok = ok && !file->fail();
  }
  if (!temporary.empty()) {
    if (ok && std::rename(temporary.c_str(), target.c_str()) != 0)
      ok = false;
    if (!ok)
      unlink(temporary.c_str());
    forgetTemporary(temporary);
    temporary.clear();
  }
  owned.reset();
  out = nullptr;
  finished = true;
  return ok;
}

void SafeFileOutput::discard() {
  owned.reset();
  out = nullptr;
  if (!temporary.empty()) {
    unlink(temporary.c_str());
    forgetTemporary(temporary);
    temporary.clear();
  }
}

}  // namespace lumbo::codecs
