// FolderLock: the advisory lock that lets one writer at a time work on a folder (`db update` on
// its output's folder, `db publish` on the publication, `db fetch` on the node's data folder).
// It is flock on the folder itself, so nothing is left behind (a publication folder served as
// static files holds no lock file) and a killed process releases it. A second writer waits for
// it, or fails at once when asked not to wait. POSIX only, as the commands that use it.
#ifndef URLSKIP_TOOLS_DBTOOLS_FOLDER_LOCK_H_
#define URLSKIP_TOOLS_DBTOOLS_FOLDER_LOCK_H_

#include <functional>
#include <string>

namespace urlskip::dbtools {

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of `folder`, which must exist. When another process holds it: with `wait`,
  // calls `waiting` (when set) once and blocks until it is free; without, fails with *busy set
  // (the caller names what is running in its own words).
  bool acquire(const std::string& folder, bool wait, const std::function<void()>& waiting,
               bool* busy, std::string* error);

 private:
  int fd_ = -1;
};

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_FOLDER_LOCK_H_
