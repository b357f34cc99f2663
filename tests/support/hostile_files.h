// Files a database path may name that are not database files: FIFOs, devices, sockets, dangling
// links. For the tests of the file access, the loader and the reload stress program.
//
// FifoReleaser guards an operation that might block on a FIFO: if the operation has not told it
// that it is done within its deadline, it opens the FIFO for writing and closes it again, which
// releases a reader blocked in open(2) or read(2). The test then sees a failure instead of a
// hang. The destructor stops the guard.
#ifndef URLSKIP_TESTS_SUPPORT_HOSTILE_FILES_H_
#define URLSKIP_TESTS_SUPPORT_HOSTILE_FILES_H_

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace urlskip::testing_support {

inline bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// A listening-capable Unix socket bound at `path`; the descriptor is returned (close it).
inline int bindUnixSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    ::close(fd);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class FifoReleaser {
 public:
  FifoReleaser(std::string fifoPath, std::chrono::milliseconds deadline)
      : path_(std::move(fifoPath)), thread_([this, deadline] { watch(deadline); }) {}
  ~FifoReleaser() {
    done();
    thread_.join();
  }
  FifoReleaser(const FifoReleaser&) = delete;
  FifoReleaser& operator=(const FifoReleaser&) = delete;

  // The guarded operation has returned.
  void done() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    wake_.notify_all();
  }
  // Whether the guard had to release a blocked reader.
  bool hadToRelease() const { return released_.load(); }

 private:
  void watch(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!finished_) {
      if (wake_.wait_until(lock, until) == std::cv_status::timeout && !finished_) {
        released_ = true;
        // Open for writing (with a reader waiting this succeeds at once) and close: the
        // reader's open returns and its reads see the end of the file. Repeat until it is done.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        wake_.wait_for(lock, std::chrono::milliseconds(20));
      }
    }
  }

  std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::atomic<bool> released_{false};
  std::thread thread_;
};

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_HOSTILE_FILES_H_
