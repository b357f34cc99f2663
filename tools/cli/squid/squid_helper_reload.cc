/*
 * Waits on one thread for a stop byte, a SIGHUP or the end of the watch interval, and calls the
 * reload callback for the latter two when there is cause. start() opens a pipe and launches run();
 * stop() writes to that pipe and joins. The last seen file stamp is set before the thread starts
 * and afterwards belongs to that thread, so it needs no lock.
 */
#include "tools/cli/squid/squid_helper_reload.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace urlskip::cli {
namespace {

int hangUpFd = -1;  // the signalfd of SIGHUP, process-wide

}  // namespace

ReloadWatcher::ReloadWatcher(Reload reload, std::string watchedFile, unsigned watchSeconds)
    : reload_(std::move(reload)), file_(std::move(watchedFile)), watchSeconds_(watchSeconds) {}

ReloadWatcher::~ReloadWatcher() { stop(); }

ReloadWatcher::FileStamp ReloadWatcher::stampOf(const std::string& path) {
  // A file that cannot be examined gives the default stamp, with exists false.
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
  if (hangUpFd >= 0) return true;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  // Non-blocking, because run() reads until nothing is left; a blocking read would hang there
  // after the last signal.
  hangUpFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  return hangUpFd >= 0;
}

bool ReloadWatcher::start() {
  // Returns true when already running and false when SIGHUP could not be caught.
  if (started_ || !catchHangUp()) return started_;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  stopRead_ = fds[0];
  stopWrite_ = fds[1];
  lastStamp_ = stampOf(file_);
  thread_ = std::thread([this] { run(); });
  started_ = true;
  return true;
}

void ReloadWatcher::stop() {
  if (!started_) return;
  started_ = false;
  const char byte = 's';
  while (::write(stopWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  // The pipe is closed only after the join, since the thread polls its read end until then.
  thread_.join();
  ::close(stopRead_);
  ::close(stopWrite_);
  stopRead_ = stopWrite_ = -1;
}

void ReloadWatcher::run() {
  const int timeout = watchSeconds_ == 0 ? -1 : static_cast<int>(watchSeconds_) * 1000;
  for (;;) {
    pollfd wake[2] = {{stopRead_, POLLIN, 0}, {hangUpFd, POLLIN, 0}};
    const int ready = ::poll(wake, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    // Tested before the signal, so a stop wins over a SIGHUP that arrived with it.
    if (ready > 0 && wake[0].revents != 0) return;
    bool hangUp = false;
    if (ready > 0 && wake[1].revents != 0) {
      // Several signals before this read count as one reload.
      signalfd_siginfo info;
      while (::read(hangUpFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        hangUp = true;
      }
    }
    if (hangUp) {
      // Stamped before loading: a file replaced during the reload still differs at the next look,
      // while the version loaded now does not trigger a second reload.
      lastStamp_ = stampOf(file_);
      reload_("SIGHUP");
      continue;
    }
    if (watchSeconds_ != 0) {
      const FileStamp stamp = stampOf(file_);
      if (!(stamp == lastStamp_)) {
        // Stored even when the file has vanished, which causes no reload; its return then differs
        // from this stamp and does.
        lastStamp_ = stamp;
        if (stamp.exists) reload_("the database file changed");
      }
    }
  }
}

}  // namespace urlskip::cli
