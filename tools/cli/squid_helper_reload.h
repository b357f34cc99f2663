// ReloadWatcher: the thread that reloads the database on SIGHUP and, optionally, when the
// database file changes.
//
// SIGHUP is turned into a byte on a pipe by an async-signal-safe handler (installed with
// SA_RESTART, so the reading thread's blocking read simply goes on); the watcher thread waits
// on that pipe. With a watch interval it also looks at the file every interval and reloads when
// its modification time, size or inode changed since the last look: replacing the file by a
// rename, the safe way to update it, changes the inode. A reload that fails is not retried
// until the file changes again or another SIGHUP comes.
//
// Reloads run on the watcher thread only, one at a time, while checks go on elsewhere.
// One watcher per process (the signal handler is process-wide). start() and stop() from one
// thread; the destructor stops.
#ifndef URLSKIP_TOOLS_CLI_SQUID_HELPER_RELOAD_H_
#define URLSKIP_TOOLS_CLI_SQUID_HELPER_RELOAD_H_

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

  // Installs the SIGHUP handler; a SIGHUP from then on is kept until the thread starts.
  // Call it early, before the first load, so that no signal in between ends the process or
  // goes missing. False when the pipe or the handler cannot be set up.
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
  std::thread thread_;
  bool started_ = false;
};

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_SQUID_HELPER_RELOAD_H_
