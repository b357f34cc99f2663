// ReportAggregator: folds the log's requests into counters and, at the end, into ReportData.
//
// Memory grows with the distinct hosts and clients only: per request it adds to counters of
// its host (the lower-cased host of its URL), of its client (only when clients are shown), of
// its categories and of its time bucket; no line is kept. Registrable domains are found once
// per distinct host at the end, through the lookup's own suffix matching, so the domains the
// report names are those the lookup looks up.
//
// The timeline starts with one bucket an hour; when a log spans more than kMaxBuckets of them
// (from its first bucket to its last, empty ones included), buckets widen (6 hours, a day, a
// week, ...) so their number stays bounded whatever the times.
// Not thread-safe.
#ifndef URLSKIP_TOOLS_CLI_REPORT_REPORT_AGGREGATOR_H_
#define URLSKIP_TOOLS_CLI_REPORT_REPORT_AGGREGATOR_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "tools/cli/report/counter_table.h"
#include "tools/cli/report/log_record.h"
#include "tools/cli/report/report_data.h"
#include "tools/dbtools/category_names.h"

namespace urlskip::cli::report {

inline constexpr size_t kMaxBuckets = 2000;
inline constexpr size_t kMaxProblems = 10;
inline constexpr size_t kExcerptBytes = 80;
inline constexpr size_t kTimelineSeries = 6;

struct AggregatorOptions {
  bool clients = false;
  size_t top = 20;
};

class ReportAggregator {
 public:
  explicit ReportAggregator(const AggregatorOptions& options);

  // One request and the categories its check answered (both words 0: no category).
  void add(const LogRecord& record, uint64_t maskLow, uint64_t maskHigh);
  // A line that was read but holds no request; the first kMaxProblems are kept with the
  // first kExcerptBytes of the line.
  void unreadable(const std::string& input, uint64_t line, std::string_view reason,
                  std::string_view text);
  // A line outside --since/--until.
  void outsideTimeRange() { ++outsideTimeRange_; }
  void countLine() { ++lines_; }

  uint64_t lines() const { return lines_; }
  size_t distinctHosts() const { return hosts_.size(); }

  // The ranked aggregates; `names` gives the category names. Call once, after the last add.
  ReportData finish(const dbtools::CategoryNames& names);

 private:
  struct CategoryCounters {
    uint64_t requests = 0, bytes = 0, blocked = 0;
  };
  // Requests per category (a request counts under each of its categories), then the requests.
  static constexpr size_t kBucketRequests = kUncategorized + 1;
  using BucketCounts = std::array<uint64_t, kUncategorized + 2>;
  void addToTimeline(int64_t time, uint64_t maskLow, uint64_t maskHigh);

  // A request waiting for its host's counters: the host table is updated two requests later,
  // so the memory its lookup reads has been fetched while the module checked the next URLs.
  struct PendingHost {
    std::string host;
    uint64_t hash = 0;
    uint64_t bytes = 0;
    bool blocked = false;
    uint64_t maskLow = 0, maskHigh = 0;
  };
  static constexpr size_t kPipeline = 3;
  void countHost(const PendingHost& pending);
  void flushHosts();
  uint32_t answerId(uint64_t maskLow, uint64_t maskHigh);

  AggregatorOptions options_;
  CounterTable hosts_;
  CounterTable clients_;
  std::array<CategoryCounters, kUncategorized + 1> categories_{};
  std::map<int64_t, BucketCounts> buckets_;  // bucket number -> requests per category
  int64_t bucketSeconds_ = 3600;
  int64_t lastBucket_ = -1;             // the bucket of the latest request...
  BucketCounts* lastCounts_ = nullptr;  // ...and its counts
  std::string clientScratch_;
  PendingHost pending_[kPipeline];
  uint64_t added_ = 0;  // requests given to add(); pending_[added_ % kPipeline] is the newest
  // Distinct answers (category masks); a host's counters hold the id of its latest.
  std::vector<std::pair<uint64_t, uint64_t>> answers_{{0, 0}};
  std::map<std::pair<uint64_t, uint64_t>, uint32_t> answerIds_{{{0, 0}, 0}};

  uint64_t lines_ = 0;
  uint64_t requests_ = 0;
  uint64_t unreadable_ = 0;
  uint64_t outsideTimeRange_ = 0;
  uint64_t categorized_ = 0;
  uint64_t blocked_ = 0;
  uint64_t bytes_ = 0;
  bool hasTimes_ = false;
  int64_t firstTime_ = 0;
  int64_t lastTime_ = 0;
  std::vector<ReadProblem> problems_;
};

}  // namespace urlskip::cli::report

#endif  // URLSKIP_TOOLS_CLI_REPORT_REPORT_AGGREGATOR_H_
