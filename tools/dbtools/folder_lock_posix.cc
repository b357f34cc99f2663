/*
 * Takes an exclusive flock on a descriptor of the folder itself, trying without blocking first so
 * that a held lock can be reported before the wait; the object keeps the descriptor until its
 * destructor closes it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/dbtools/folder_lock.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::dbtools {

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

bool FolderLock::acquire(const std::string& folder, bool wait, const std::function<void()>& waiting,
                         bool* busy, std::string* error) {
  *busy = false;
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and holding the lock
  // on.
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = "cannot open " + quoteText(folder) + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) {
    *error = "cannot lock " + quoteText(folder) + ": " + std::strerror(errno);
    return false;
  }
  if (!wait) {
    *busy = true;
    *error = "another process holds the lock of " + quoteText(folder);
    return false;
  }
  if (waiting) waiting();
  // A signal can interrupt the blocking call with EINTR, which only means trying again.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *error = "cannot lock " + quoteText(folder) + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace urlskip::dbtools
