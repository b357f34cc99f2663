// ReloadWatcher: the thread that reloads the database on SIGHUP and, optionally, when the
// database file changes.
//
// No signal handler runs: catchHangUp() blocks SIGHUP and opens a signalfd for it, and the
// watcher thread reads that descriptor. A blocked signal stays pending, so a SIGHUP that comes
// before the thread starts (during the first load, say) is neither lost nor fatal, and no
// thread's blocking read is ever interrupted. catchHangUp() must run on the main thread before
// any other thread starts, so that every thread inherits the blocked signal.
//
// With a watch interval the thread also looks at the file every interval and reloads when its
// modification time, size or inode changed since the last look: replacing the file by a
// rename, the safe way to update it, changes the inode. A reload that fails is not retried
// until the file changes again or another SIGHUP comes.
//
// Reloads run on the watcher thread only, one at a time, while checks go on elsewhere.
// One watcher per process. start() and stop() from one thread; the destructor stops.
#ifndef URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_RELOAD_H_
#define URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_RELOAD_H_

#include <functional>
#include <string>
#include <thread>

namespace urlskip::cli {

class ReloadWatcher {
 public:
  // `reload` is called with the reason ("SIGHUP" or "the database file changed").
  using Reload = std::function<void(const char* reason)>;

  ReloadWatcher(Reload reload, std::string watchedFile, unsigned watchSeconds);
  ~ReloadWatcher();
  ReloadWatcher(const ReloadWatcher&) = delete;
  ReloadWatcher& operator=(const ReloadWatcher&) = delete;

  // Blocks SIGHUP and opens its descriptor; false when that fails.
  static bool catchHangUp();
  // Starts the thread (catching SIGHUP first if that was not done); false on failure.
  bool start();
  void stop();

 private:
  struct FileStamp {
    bool exists = false;
    long long seconds = 0;
    long long nanoseconds = 0;
    long long size = 0;
    unsigned long long inode = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp stampOf(const std::string& path);
  void run();

  Reload reload_;
  std::string file_;
  unsigned watchSeconds_;
  FileStamp lastStamp_;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::thread thread_;
  bool started_ = false;
};

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_RELOAD_H_
