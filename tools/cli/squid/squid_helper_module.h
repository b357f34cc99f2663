// ModuleSession: the module as the helper uses it, loaded through the host stand-in exactly as
// `urlskip check` loads it (dlopen, Init with the tool's allocator, AttachHost naming the data
// folder, ReloadDatabase for reloads, deletion and Uninit at the end).
//
// Thread-safety: check() may run on any number of threads at once, also while reload() runs
// on another; the module is built for that. start() and the destructor must not overlap any
// other call.
//
// Log records: the session installs the libvorn sink for its lifetime and keeps each record on
// the thread that wrote it, so a check or a reload sees exactly its own records. A process has
// one sink, so one session at a time.
#ifndef URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_MODULE_H_
#define URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_MODULE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cli/hosting/hosted_module.h"

namespace urlskip::cli {

struct ModuleCheck {
  bool ok = false;                   // the module's answer
  std::vector<unsigned> categories;  // ascending, from the two mask words, when ok
  std::string error;                 // when !ok: the text of the module's last error record
};

class ModuleSession {
 public:
  ModuleSession();
  ~ModuleSession();
  ModuleSession(const ModuleSession&) = delete;
  ModuleSession& operator=(const ModuleSession&) = delete;

  // Opens and starts the module. False with *error when the module cannot be used at all.
  // The first load of `dataFolder` may fail without that: databaseLoaded() then says so, and
  // *loadReport holds the module's records.
  bool start(const std::string& modulePath, const std::string& dataFolder, std::string* error,
             std::string* loadReport);

  // Checks a URL, which must be valid UTF-8 without NUL bytes.
  ModuleCheck check(std::string_view url) const;

  // Loads the database of the data folder again. On failure the module keeps the current one;
  // *report holds the module's records either way.
  bool reload(std::string* report);

  // True once some load has succeeded.
  bool databaseLoaded() const { return loaded_.load(std::memory_order_acquire); }
  const std::string& dataFolder() const { return folder_; }

  // While no load has succeeded: why the last one failed, as a sentence for a person (what
  // the data folder shows, then the module's records). Empty once a database is loaded.
  std::string missingDatabaseReason() const;

 private:
  HostedModule hosted_;
  VORN::Module::Interface* module_ = nullptr;  // hosted_'s, once started
  std::string folder_;
  std::atomic<bool> loaded_{false};
  mutable std::mutex reasonMutex_;
  std::string missingReason_;  // guarded by reasonMutex_
};

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_MODULE_H_
