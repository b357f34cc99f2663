// FolderLock: the advisory lock that lets one `urlskip db update` at a time work on a folder
// (flock on the folder itself, so nothing is left behind and a killed update releases it).
// A second update waits for it, or fails at once when asked not to wait.
#ifndef URLSKIP_TOOLS_CLI_UPDATE_FOLDER_LOCK_H_
#define URLSKIP_TOOLS_CLI_UPDATE_FOLDER_LOCK_H_

#include <functional>
#include <string>

namespace urlskip::cli {

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of `folder`. When another process holds it: with `wait`, calls `waiting`
  // once and blocks until it is free; without, fails with *busy set.
  bool acquire(const std::string& folder, bool wait, const std::function<void()>& waiting,
               bool* busy, std::string* error);

 private:
  int fd_ = -1;
};

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_UPDATE_FOLDER_LOCK_H_
