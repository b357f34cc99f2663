// LogRecord: what the report takes from one log line.
//
// The URL is found exactly as `urlskip check --format squid` (or the plain line format, with
// --field) finds it, through urlOfLine, and is cut at a NUL byte as a check message cuts it.
// Squid's native access.log lines also give the time (field 1), the client (field 3), the
// result code and HTTP status (field 4, "TCP_DENIED/403"), the reply size (field 5) and the
// user name (field 8, "-" for none). A request is blocked when its code says DENIED or its
// status is 403 or 451.
// Pure function; every view points into the line.
#ifndef URLSKIP_TOOLS_CLI_REPORT_LOG_RECORD_H_
#define URLSKIP_TOOLS_CLI_REPORT_LOG_RECORD_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "tools/cli/check/log_input.h"

namespace urlskip::cli::report {

struct LogRecord {
  std::string_view url;
  bool hasTime = false;
  int64_t time = 0;  // whole seconds since 1970 (UTC)
  std::string_view client;
  std::string_view user;  // empty for "-"
  uint64_t bytes = 0;
  bool blocked = false;
};

// The record of one line, or nullopt when the line holds no URL.
std::optional<LogRecord> parseLogLine(std::string_view line, const LineSelector& selector);

}  // namespace urlskip::cli::report

#endif  // URLSKIP_TOOLS_CLI_REPORT_LOG_RECORD_H_
