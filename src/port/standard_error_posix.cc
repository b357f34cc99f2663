// The POSIX variant of writeStandardErrorNow.
//
// A pipe or FIFO is written through a second, non-blocking open file description of the same
// pipe (opened through /proc/self/fd/2), so the descriptor the host shares keeps its blocking
// mode; a write that would block then fails with EAGAIN. A socket takes a send that does not
// wait. Anything else, or a pipe where /proc is not available, is written only when poll(2)
// reports room and no error; the write is one call of at most PIPE_BUF bytes, which a pipe with
// room takes whole.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "src/port/standard_error.h"

namespace urlskip {
namespace {

constexpr int kStandardError = 2;

bool wroteWhole(ssize_t written, size_t size) {
  return written >= 0 && static_cast<size_t>(written) == size;
}

bool writeWhenReady(const char* data, size_t size) {
  pollfd ready{kStandardError, POLLOUT, 0};
  if (::poll(&ready, 1, 0) != 1 || ready.revents != POLLOUT) return false;
  return wroteWhole(::write(kStandardError, data, size), size);
}

bool writeLine(const char* data, size_t size) {
  struct stat info;
  if (::fstat(kStandardError, &info) != 0) return false;
  if (S_ISSOCK(info.st_mode)) {
    return wroteWhole(::send(kStandardError, data, size, MSG_DONTWAIT | MSG_NOSIGNAL), size);
  }
  if (S_ISFIFO(info.st_mode)) {
    // With no reader left the open fails (ENXIO) instead of a write raising SIGPIPE.
    const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      const bool whole = wroteWhole(::write(fd, data, size), size);
      ::close(fd);
      return whole;
    }
    if (errno == ENXIO) return false;
  }
  return writeWhenReady(data, size);
}

std::atomic_flag writing = ATOMIC_FLAG_INIT;

}  // namespace

bool writeStandardErrorNow(std::string_view line) {
  if (line.empty()) return true;
  if (writing.test_and_set(std::memory_order_acquire)) return false;
  const size_t size = line.size() < PIPE_BUF ? line.size() : PIPE_BUF;
  const bool whole = writeLine(line.data(), size) && size == line.size();
  writing.clear(std::memory_order_release);
  return whole;
}

}  // namespace urlskip
