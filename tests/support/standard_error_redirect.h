// StandardErrorRedirect: points the process's standard error (descriptor 2) at the write end of
// a pipe, or of a socket pair, that the test reads, or leaves undrained, and puts the original
// back at the end.
//
// fill() stuffs the channel until it would block, so that any further blocking write would wait
// forever; drain() reads everything pending without waiting.
#ifndef URLSKIP_TESTS_SUPPORT_STANDARD_ERROR_REDIRECT_H_
#define URLSKIP_TESTS_SUPPORT_STANDARD_ERROR_REDIRECT_H_

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace urlskip::testing_support {

class StandardErrorRedirect {
 public:
  enum class Channel { Pipe, Socket };

  explicit StandardErrorRedirect(Channel channel) {
    std::fflush(stderr);
    int fds[2] = {-1, -1};
    if (channel == Channel::Pipe) {
      ok_ = ::pipe2(fds, O_CLOEXEC) == 0;
    } else {
      ok_ = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
    }
    if (!ok_) return;
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
    ::fcntl(readEnd_, F_SETFL, ::fcntl(readEnd_, F_GETFL) | O_NONBLOCK);
    saved_ = ::dup(2);
    ok_ = saved_ >= 0 && ::dup2(writeEnd_, 2) == 2;
  }
  ~StandardErrorRedirect() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
    if (readEnd_ >= 0) ::close(readEnd_);
    if (writeEnd_ >= 0) ::close(writeEnd_);
  }
  StandardErrorRedirect(const StandardErrorRedirect&) = delete;
  StandardErrorRedirect& operator=(const StandardErrorRedirect&) = delete;

  bool ok() const { return ok_; }

  // Writes through a non-blocking description of its own until the channel is full; the
  // number of bytes written.
  size_t fill() {
    const int fd = ::dup(writeEnd_);
    size_t total = 0;
    if (fd < 0) return 0;
    // A dup shares the description's flags: make the writes non-blocking for the fill only.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    for (;;) {
      const ssize_t got = ::write(fd, block.data(), block.size());
      if (got <= 0) break;
      total += static_cast<size_t>(got);
    }
    // Single bytes until even those are refused (a socket's buffer is counted in bytes).
    while (::write(fd, "f", 1) == 1) ++total;
    ::fcntl(fd, F_SETFL, flags);
    ::close(fd);
    return total;
  }

  // Everything written so far and not yet read.
  std::string drain() {
    std::string out;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(readEnd_, buffer, sizeof buffer);
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }

 private:
  bool ok_ = false;
  int readEnd_ = -1;
  int writeEnd_ = -1;
  int saved_ = -1;
};

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_STANDARD_ERROR_REDIRECT_H_
