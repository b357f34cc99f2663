/*
 * Waits in one thread on a pipe for single-byte messages, with a poll timeout for file checks, and
 * calls the reload callback from that thread. The signal handler and stop() both write to the
 * pipe. start() sets lastStamp_ before the thread exists and only run() touches it afterwards, so
 * it needs no lock.
 */
#include "tools/cli/squid_helper_reload.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace urlskip::cli {
namespace {

// The pipe from the signal handler (and from stop()) to the watcher thread.
int wakeRead = -1;
int wakeWrite = -1;

constexpr char kHangUp = 'h';
constexpr char kStop = 's';

void onHangUp(int) {
  // write() may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const char byte = kHangUp;
  // A full pipe already holds a pending wake-up; losing this byte loses nothing.
  [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &byte, 1);
  errno = saved;
}

}  // namespace

ReloadWatcher::ReloadWatcher(Reload reload, std::string watchedFile, unsigned watchSeconds)
    : reload_(std::move(reload)), file_(std::move(watchedFile)), watchSeconds_(watchSeconds) {}

ReloadWatcher::~ReloadWatcher() { stop(); }

ReloadWatcher::FileStamp ReloadWatcher::stampOf(const std::string& path) {
  FileStamp stamp;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.seconds = static_cast<long long>(info.st_mtim.tv_sec);
  stamp.nanoseconds = static_cast<long long>(info.st_mtim.tv_nsec);
  stamp.size = static_cast<long long>(info.st_size);
  stamp.inode = static_cast<unsigned long long>(info.st_ino);
  return stamp;
}

bool ReloadWatcher::catchHangUp() {
  if (wakeRead >= 0) return true;
  int fds[2];
  // Non-blocking at both ends: the handler must not stall in write(), and run() reads until the
  // pipe is empty.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wakeRead = fds[0];
  wakeWrite = fds[1];
  struct sigaction action {};
  action.sa_handler = onHangUp;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGHUP, &action, nullptr) == 0;
}

bool ReloadWatcher::start() {
  if (!catchHangUp()) return false;
  lastStamp_ = stampOf(file_);
  thread_ = std::thread([this] { run(); });
  started_ = true;
  return true;
}

void ReloadWatcher::stop() {
  if (!started_) return;
  started_ = false;
  const char byte = kStop;
  while (::write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  // SIGHUP keeps its handler: the pipe stays open, so a late signal is harmless.
}

void ReloadWatcher::run() {
  // poll() takes milliseconds: 5 seconds become 5000, and 0 becomes -1, which waits for the pipe
  // alone.
  const int timeout = watchSeconds_ == 0 ? -1 : static_cast<int>(watchSeconds_) * 1000;
  for (;;) {
    pollfd wake{wakeRead, POLLIN, 0};
    const int ready = ::poll(&wake, 1, timeout);
    if (ready < 0 && errno != EINTR) return;
    bool hangUp = false;
    if (ready > 0) {
      char bytes[64];
      ssize_t got;
      // Draining the pipe turns several pending SIGHUPs into one reload; a stop byte wins over
      // hang-ups read before it.
      while ((got = ::read(wakeRead, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
          if (bytes[i] == kStop) return;
          if (bytes[i] == kHangUp) hangUp = true;
        }
      }
    }
    if (hangUp) {
      // Stamped before the reload, so a file replaced meanwhile still differs at the next look.
      lastStamp_ = stampOf(file_);
      reload_("SIGHUP");
      continue;
    }
    if (watchSeconds_ != 0) {
      const FileStamp stamp = stampOf(file_);
      if (!(stamp == lastStamp_)) {
        lastStamp_ = stamp;
        // A vanished file only updates the stamp; its return is a change again and loads it.
        if (stamp.exists) reload_("the database file changed");
      }
    }
  }
}

}  // namespace urlskip::cli
