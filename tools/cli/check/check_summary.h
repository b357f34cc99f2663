// `urlskip check --summary`: what a run's URLs came to, by category.
//
// Counts the checks, their answers and result kinds, and for every category the checks whose
// answer carried it (a check with several categories counts once under each); checks with no
// category are counted apart. Shown at the end of the run as a table or one JSON event:
//   {"event":"summary","checks":N,"answeredTrue":N,"answeredFalse":N,"outputsUntouched":N,
//    "skippedLines":N,"resultKinds":{"0":N,"1":N,"4":N},
//    "categories":[{"category":N,"name":T|null,"checks":N}...],"uncategorized":N}
// categories are ordered by count, most first, then by number. Not thread-safe.
#ifndef URLSKIP_TOOLS_CLI_CHECK_CHECK_SUMMARY_H_
#define URLSKIP_TOOLS_CLI_CHECK_CHECK_SUMMARY_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "tools/cli/check/check_report.h"
#include "tools/dbtools/category_names.h"

namespace urlskip::cli {

class CheckSummary {
 public:
  void add(const CheckOutcome& outcome);
  // An input line that yielded no URL (--field, --format).
  void skipLine() { ++skippedLines_; }
  uint64_t skippedLines() const { return skippedLines_; }

  std::string table(const dbtools::CategoryNames& names) const;
  std::string json(const dbtools::CategoryNames& names) const;

 private:
  uint64_t checks_ = 0;
  uint64_t answeredTrue_ = 0;
  uint64_t untouched_ = 0;
  uint64_t skippedLines_ = 0;
  uint64_t uncategorized_ = 0;
  std::map<uint32_t, uint64_t> kinds_;
  std::array<uint64_t, 128> categories_{};
};

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_CHECK_CHECK_SUMMARY_H_
