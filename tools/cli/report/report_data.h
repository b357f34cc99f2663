// ReportData: the aggregates of one report, as both renderings (the HTML page and the JSON
// object) show them. Plain values; every text is as it came from the log (the renderings
// escape it). Lists are ranked (most first, ties by name) and cut to the --top size.
#ifndef URLSKIP_TOOLS_CLI_REPORT_REPORT_DATA_H_
#define URLSKIP_TOOLS_CLI_REPORT_REPORT_DATA_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace urlskip::cli::report {

// The index of "no category" next to the category numbers 0-127.
inline constexpr unsigned kUncategorized = 128;

struct ReadProblem {
  std::string input;  // the log as named on the command line
  uint64_t line = 0;
  std::string reason;
  std::string excerpt;  // the line's first bytes
};

struct CategoryRow {
  unsigned category = 0;
  std::string name;  // empty when the categories file names none
  uint64_t requests = 0;
  uint64_t bytes = 0;
  uint64_t blocked = 0;
};

struct DomainRow {
  std::string domain;
  uint64_t requests = 0;
  uint64_t bytes = 0;
  uint64_t blocked = 0;
  uint64_t hosts = 0;  // distinct hosts under the domain
};

struct CategoryDomains {
  unsigned category = 0;
  std::string name;
  std::vector<DomainRow> domains;
};

struct ClientRow {
  std::string client;
  std::string user;  // empty when the log names none
  uint64_t requests = 0;
  uint64_t blocked = 0;
};

struct TimelineBucket {
  int64_t start = 0;  // seconds since 1970, UTC
  uint64_t requests = 0;
  std::vector<uint64_t> counts;  // one per Timeline::categories entry
  uint64_t other = 0;            // counts of the categories that are no series
  // A request of several categories counts in several series, so the series may add up to
  // more than `requests`.
};

struct Timeline {
  int64_t bucketSeconds = 3600;
  std::vector<unsigned> categories;  // the series: the top categories (kUncategorized too)
  std::vector<std::string> names;
  std::vector<TimelineBucket> buckets;  // ascending, empty buckets included
};

struct ReportData {
  std::vector<std::string> inputs;
  std::string format;  // "squid" or "lines"
  std::optional<int64_t> since, until;
  size_t top = 0;
  bool clientsShown = false;

  // Totals.
  uint64_t lines = 0;
  uint64_t requests = 0;
  uint64_t unreadableLines = 0;
  uint64_t outsideTimeRange = 0;
  uint64_t distinctHosts = 0;
  uint64_t distinctDomains = 0;
  uint64_t categorizedRequests = 0;
  uint64_t blockedRequests = 0;
  uint64_t bytes = 0;
  bool hasTimes = false;
  int64_t firstTime = 0;
  int64_t lastTime = 0;

  std::vector<CategoryRow> categories;  // kUncategorized last, when it has requests
  Timeline timeline;
  std::vector<CategoryDomains> topDomains;
  std::vector<DomainRow> blockedDomains;
  std::vector<DomainRow> uncategorizedDomains;
  std::vector<ClientRow> clients;
  std::vector<ReadProblem> problems;  // the first few unreadable lines
};

}  // namespace urlskip::cli::report

#endif  // URLSKIP_TOOLS_CLI_REPORT_REPORT_DATA_H_
