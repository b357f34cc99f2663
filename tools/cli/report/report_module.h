// ReportModule: the urlskip module loaded as `urlskip check` loads it, answering one URL at a
// time with its categories.
//
// The library is opened and started with Init with the tool's host allocator, AttachHost
// names the data folder, and every URL goes to ProcessMessage as a URL check message (so the
// module's result cache serves repeated hosts). The module's log records are taken after each
// check and dropped (their count is kept), so they never pile up over a long log.
// Not thread-safe; one instance at a time (it installs the libvorn log sink).
#ifndef URLSKIP_TOOLS_CLI_REPORT_REPORT_MODULE_H_
#define URLSKIP_TOOLS_CLI_REPORT_REPORT_MODULE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace urlskip::cli::report {

struct ModuleAnswer {
  uint64_t maskLow = 0;  // both 0 when the check carried no category
  uint64_t maskHigh = 0;
};

class ReportModule {
 public:
  ReportModule();
  ~ReportModule();
  ReportModule(const ReportModule&) = delete;
  ReportModule& operator=(const ReportModule&) = delete;

  // Opens and starts the module. On failure *error says why.
  bool open(const std::string& modulePath, std::string* error);
  // AttachHost with `folder`. On failure *error holds the module's records and a hint.
  bool attach(const std::string& folder, std::string* error);

  ModuleAnswer check(std::string_view url);
  uint64_t logRecords() const { return logRecords_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::vector<unsigned char> message_;
  uint64_t logRecords_ = 0;
};

}  // namespace urlskip::cli::report

#endif  // URLSKIP_TOOLS_CLI_REPORT_REPORT_MODULE_H_
