// How `urlskip check` shows its events: JSON Lines (one object per event) or a readable table.
//
// JSON forms, keys in this order:
//   {"event":"load","op":OP,"folder":DIR,"ok":B,"log":[R...]}
//   {"event":"check","url":U,"ok":B,"written":B,"domainValue":N,"resultKind":N,"valueFlag16":N,
//    "reserved0":N,"reserved1":N,"categoryMaskLow":"0x%016x","categoryMaskHigh":"0x%016x",
//    "categories":[N...],"log":[R...]}
//   {"event":"statistics","ok":B,"values":{KEY:N...},"log":[R...]}
// with records R {"kind":"text","level":N,"file":T,"line":N,"text":T} or
// {"kind":"release","level":N,"ids":[N,N,N,N],"line":N,"message":N,"values":[N...]}.
#ifndef URLSKIP_TOOLS_CLI_CHECK_CHECK_REPORT_H_
#define URLSKIP_TOOLS_CLI_CHECK_CHECK_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn/log.h"

namespace urlskip::cli {

using Records = std::vector<Pellox::Log::Record>;

// What one check left in the seven output locations.
struct CheckOutcome {
  bool ok = false;
  bool written = false;
  uint64_t categoryMaskLow = 0;
  uint64_t categoryMaskHigh = 0;
  uint32_t domainValue = 0xFFFFFFFF;
  uint32_t resultKind = 0;
  uint8_t valueFlag16 = 0;
  uint8_t reserved0 = 0;
  uint8_t reserved1 = 0;
};

// The category numbers (0 to 127) whose mask bits are set, ascending.
std::vector<unsigned> categoriesOf(uint64_t low, uint64_t high);

std::string jsonLoadEvent(std::string_view op, std::string_view folder, bool ok,
                          const Records& records);
std::string jsonCheckEvent(std::string_view url, const CheckOutcome& outcome,
                           const Records& records);
void appendJsonCheckEvent(std::string& out, std::string_view url, const CheckOutcome& outcome,
                          const Records& records);
std::string jsonStatisticsEvent(bool ok,
                                const std::vector<std::pair<std::string, uint64_t>>& values,
                                const Records& records);

// Table lines (each ending in '\n'). Each append* form adds to the end of `out`, so a caller
// can build a row and its records in one buffer it reuses; the other forms return the same
// text.
std::string tableLoadLine(std::string_view op, std::string_view folder, bool ok);
std::string tableHeader(size_t urlWidth);
std::string tableCheckRow(std::string_view url, size_t urlWidth, const CheckOutcome& outcome);
void appendTableCheckRow(std::string& out, std::string_view url, size_t urlWidth,
                         const CheckOutcome& outcome);
std::string tableStatistics(bool ok, const std::vector<std::pair<std::string, uint64_t>>& values);
std::string tableRecords(const Records& records);
void appendTableRecords(std::string& out, const Records& records);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_CHECK_CHECK_REPORT_H_
