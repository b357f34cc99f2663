// CounterTable: request counters per distinct name (a host, a client), in memory that grows
// with the distinct names only.
//
// Names are kept once, in one arena; an entry holds its name's place, its counters and the
// category mask of the name's latest answer. Lookup is open addressing over a power-of-two
// slot array, kept at most half full. Names longer than kMaxNameBytes are cut to that size
// (no host or client name is longer), so a hostile log cannot make one entry large.
// Not thread-safe.
#ifndef URLSKIP_TOOLS_CLI_REPORT_COUNTER_TABLE_H_
#define URLSKIP_TOOLS_CLI_REPORT_COUNTER_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace urlskip::cli::report {

inline constexpr size_t kMaxNameBytes = 255;

// The table's hash of a name (also used to group names elsewhere in the report).
uint64_t hashName(std::string_view name);

struct Counters {
  uint64_t requests = 0;
  uint64_t bytes = 0;
  uint64_t blocked = 0;
  uint64_t maskLow = 0;  // categories of the latest answer
  uint64_t maskHigh = 0;
};

class CounterTable {
 public:
  CounterTable();

  // The counters of `name` (cut to kMaxNameBytes), created zeroed on first use. The reference
  // is valid until the next call of find.
  Counters& find(std::string_view name);

  size_t size() const { return entries_.size(); }
  std::string_view nameAt(size_t index) const {
    const Entry& entry = entries_[index];
    return {arena_.data() + entry.offset, entry.length};
  }
  const Counters& countersAt(size_t index) const { return entries_[index].counters; }

 private:
  struct Entry {
    uint64_t hash;
    uint64_t offset;
    uint32_t length;
    Counters counters;
  };
  void grow();

  std::vector<char> arena_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // entry index + 1; 0 for an empty slot
};

}  // namespace urlskip::cli::report

#endif  // URLSKIP_TOOLS_CLI_REPORT_COUNTER_TABLE_H_
