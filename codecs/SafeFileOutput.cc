#include "codecs/SafeFileOutput.hh"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codecs/Codecs.hh"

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

void FailureNotice::tell(int error) {
  if (told)
    return;
  told = true;
  reportFailure(what, name, std::strerror(error));
}

// The file's descriptor behind the stream. Every failure of the system
// calls is kept with its reason and told once, so that the line names the
// file and says why ("No space left on device"), which a file stream
// forgets.
class FileOutputBuffer : public std::streambuf {
 public:
  FileOutputBuffer(int fd, FailureNotice& notice) : fd_(fd), notice_(notice), buffer_(65536) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  ~FileOutputBuffer() override { abandon(); }

  // Writes out what is buffered and closes the descriptor; false when a
  // byte could not be written, now or before.
  bool close() {
    bool ok = drain() && !failed_;
    if (fd_ >= 0) {
      if (::close(fd_) != 0 && ok) {
        fail(errno);
        ok = false;
      }
      fd_ = -1;
    }
    return ok;
  }
  // Closes the descriptor without writing anything more.
  void abandon() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain())
      return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (count <= 0)
      return 0;
    if (count <= epptr() - pptr()) {
      std::memcpy(pptr(), data, size_t(count));
      pbump(int(count));
      return count;
    }
    // Large pieces (a page's strip) go straight to the file.
    if (!drain() || !writeAll(data, size_t(count)))
      return 0;
    return count;
  }

  int sync() override { return drain() ? 0 : -1; }

  pos_type seekoff(off_type offset, std::ios::seekdir dir, std::ios::openmode which) override {
    if (!(which & std::ios::out) || !drain())
      return pos_type(off_type(-1));
    const int whence = dir == std::ios::beg ? SEEK_SET : dir == std::ios::cur ? SEEK_CUR : SEEK_END;
    // A pipe cannot seek: the writers then go on without (no failure of
    // the file).
    const off_t at = lseek(fd_, off_t(offset), whence);
    return pos_type(off_type(at));
  }

  pos_type seekpos(pos_type position, std::ios::openmode which) override {
    return seekoff(off_type(position), std::ios::beg, which);
  }

 private:
  bool drain() {
    const size_t pending = size_t(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return pending == 0 || writeAll(buffer_.data(), pending);
  }

  bool writeAll(const char* data, size_t size) {
    if (failed_ || fd_ < 0)
      return false;
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        fail(n < 0 ? errno : EIO);
        return false;
      }
      data += n;
      size -= size_t(n);
    }
    return true;
  }

  void fail(int error) {
    failed_ = true;
    notice_.tell(error);
  }

  int fd_;
  FailureNotice& notice_;
  bool failed_ = false;
  std::vector<char> buffer_;
};

SafeFileOutput::SafeFileOutput() = default;

SafeFileOutput::~SafeFileOutput() {
  discard();
}

bool SafeFileOutput::open(const std::string& name, const std::string& what) {
  discard();
  notice_ = FailureNotice{what, name, false};
  if (name == "-") {
    // A failed earlier write leaves standard output's error state set;
    // this write gets its own chance (and its own failure).
    std::cout.clear();
    out_ = &std::cout;
    return true;
  }
  target_ = resolveLinks(name);
  struct stat st;
  const bool exists = stat(target_.c_str(), &st) == 0;
  int fd = -1;
  if (exists && !S_ISREG(st.st_mode)) {
    // Devices, pipes and sockets are written as they are, never replaced.
    fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      notice_.tell(errno);
      return false;
    }
  } else {
    std::string::size_type slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // The hidden name is 8 bytes longer than the target's: it takes as much
    // of the target's name as fits, so that every name the directory takes
    // can be written.
    const long longest = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    const size_t room = size_t(longest > 8 ? longest : 255) - 8;
    std::string pattern = dir + "." + base.substr(0, room) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // Close-on-exec: programs the script starts meanwhile (tesseract) must
    // not hold the half-written file open.
    fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
      notice_.tell(errno);
      return false;
    }
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    fchmod(fd, mode);
    temporary_ = buffer.data();
    rememberTemporary(temporary_);
  }
  buffer_.reset(new FileOutputBuffer(fd, notice_));
  owned_.reset(new std::ostream(buffer_.get()));
  out_ = owned_.get();
  return true;
}

std::ostream& SafeFileOutput::stream() {
  return *out_;
}

bool SafeFileOutput::finish() {
  if (finished_)
    return complete_;
  if (!out_)
    return false;
  finished_ = true;
  out_->flush();
  complete_ = out_->good();
  if (buffer_)
    complete_ = buffer_->close() && complete_;
  return complete_;
}

bool SafeFileOutput::commit() {
  if (!out_ || !finish()) {
    discard();
    return false;
  }
  if (!temporary_.empty()) {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
      notice_.tell(errno);
      discard();
      return false;
    }
    forgetTemporary(temporary_);
    temporary_.clear();
  }
  discard();  // nothing is left to drop; the object is closed
  return true;
}

void SafeFileOutput::discard() {
  if (buffer_)
    buffer_->abandon();
  owned_.reset();
  buffer_.reset();
  out_ = nullptr;
  finished_ = complete_ = false;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    forgetTemporary(temporary_);
    temporary_.clear();
  }
}

bool SafeFileOutput::failed() const {
  return notice_.told;
}

}  // namespace lumbo::codecs
