#include "tools/cli/hosting/release_records.h"

#include <cinttypes>
#include <cstdio>

#include "tools/cli/common/display_text.h"
#include "vorn/urlskip_constants.h"

namespace urlskip::cli {
namespace {

struct ReleaseSite {
  uint32_t id1;
  uint32_t id2;
  uint32_t message;
  const char* operation;
  const char* meaning;
};

constexpr ReleaseSite kSites[] = {
    {URLSKIP_RELEASE_SITE_MODULE, URLSKIP_RELEASE_ID2_PROCESS_MESSAGE,
     URLSKIP_RELEASE_MESSAGE_NO_MESSAGE, "ProcessMessage", "no message was given"},
    {URLSKIP_RELEASE_SITE_MODULE, URLSKIP_RELEASE_ID2_PROCESS_MESSAGE,
     URLSKIP_RELEASE_MESSAGE_FOREIGN_TYPE, "ProcessMessage", "the message type is not 163"},
    {URLSKIP_RELEASE_SITE_MODULE, URLSKIP_RELEASE_ID2_RELOAD_DATABASE,
     URLSKIP_RELEASE_MESSAGE_RELOAD_FAILED, "ReloadDatabase", "the reload failed"},
    {URLSKIP_RELEASE_SITE_MODULE, URLSKIP_RELEASE_ID2_EXPORT_STATISTICS,
     URLSKIP_RELEASE_MESSAGE_ADD_FAILED, "ExportStatistics",
     "the container refused the value (AddUInt64 failed)"},
    {URLSKIP_RELEASE_SITE_LIST_ACCESSOR, URLSKIP_RELEASE_ID2_LIST_ACCESSOR,
     URLSKIP_RELEASE_MESSAGE_INDEX_OUTSIDE, "MergeStatistics",
     "a list item was asked for outside the list"},
    {URLSKIP_RELEASE_SITE_MODULE, URLSKIP_RELEASE_ID2_MERGE_STATISTICS,
     URLSKIP_RELEASE_MESSAGE_ADD_FAILED, "MergeStatistics",
     "the container refused the sum (AddUInt64 failed)"},
};

const char* levelName(uint32_t level) {
  switch (level) {
    case URLSKIP_LOG_LEVEL_DEBUG: return "debug";
    case URLSKIP_LOG_LEVEL_WARNING: return "warning";
    case URLSKIP_LOG_LEVEL_INFO: return "info";
    case URLSKIP_LOG_LEVEL_ERROR: return "error";
    default: return "level?";
  }
}

}  // namespace

std::string describeReleaseRecord(const Pellox::Log::Record& record) {
  for (const ReleaseSite& site : kSites) {
    if (record.ids[1] != site.id1 || record.ids[2] != site.id2 || record.message != site.message) {
      continue;
    }
    std::string out = site.operation;
    out += ": ";
    out += site.meaning;
    if (site.message == URLSKIP_RELEASE_MESSAGE_FOREIGN_TYPE && !record.values.empty()) {
      out += " (type " + std::to_string(record.values[0]) + ")";
    }
    if (site.message == URLSKIP_RELEASE_MESSAGE_INDEX_OUTSIDE && record.values.size() >= 2) {
      out += " (index " + std::to_string(record.values[0]) + ", count " +
             std::to_string(record.values[1]) + ")";
    }
    out += " (line " + std::to_string(record.line) + ")";
    return out;
  }
  return "release record " + releaseRecordNumbers(record);
}

std::string releaseRecordNumbers(const Pellox::Log::Record& record) {
  char words[96];
  std::snprintf(
      words, sizeof words,
      "%" PRIu32 " %08" PRIX32 " %08" PRIX32 " %08" PRIX32 " line %" PRIu32 " message %08" PRIX32,
      record.ids[0], record.ids[1], record.ids[2], record.ids[3], record.line, record.message);
  return words;
}

std::string describeRecord(const Pellox::Log::Record& record) {
  std::string out = levelName(record.level);
  out += ' ';
  if (record.kind == Pellox::Log::Record::Kind::Text) {
    appendDisplayText(out, record.file);
    out += ':';
    out += std::to_string(record.line);
    out += "  ";
    appendDisplayText(out, record.text);
  } else {
    out += describeReleaseRecord(record);
  }
  return out;
}

}  // namespace urlskip::cli
