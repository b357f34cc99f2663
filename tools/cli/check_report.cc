/*
 * Formats the outcomes of loads, checks and statistics calls in two styles, JSON events and a
 * table for people. The functions build and return strings and write to no stream, so the caller
 * decides where the text goes. Each JSON event is one object on one line and carries its log
 * records inside; in the table style the records are separate lines from tableRecords. The table's
 * header and rows are made by separate calls that share the column widths below, so the caller
 * must pass both the same urlWidth.
 */
#include "tools/cli/check_report.h"

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "tools/cli/check_text.h"
#include "tools/dbtools/domain_flags.h"

namespace urlskip::cli {
namespace {

// Widths in columns, each including the blanks before the next column. The header and the rows
// both use them, so a change here moves the two together.
constexpr size_t kKindWidth = 6;
constexpr size_t kAnswerWidth = 8;
constexpr size_t kDomainWidth = 34;

// A 64-bit value has at most 20 decimal digits, so the buffer suffices and the conversion needs no
// error check. to_chars writes no terminator, hence the append by end pointer.
void appendUnsigned(std::string& out, uint64_t value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

// "0x" and `count` hex digits of `value`, most significant first.
void appendHex(std::string& out, uint64_t value, int count, const char* alphabet) {
  // Room for 16 digits, so count must not exceed 16; the callers pass 16 and 8.
  char digits[2 + 16];
  digits[0] = '0';
  digits[1] = 'x';
  for (int i = 0; i < count; ++i) digits[2 + i] = alphabet[(value >> (4 * (count - 1 - i))) & 0xF];
  out.append(digits, 2 + static_cast<size_t>(count));
}

// Written as a JSON string because readers that hold numbers as doubles are exact only up to 2^53,
// and a mask may use all 64 bits.
void appendHexMask(std::string& out, uint64_t value) {
  out.push_back('"');
  appendHex(out, value, 16, "0123456789abcdef");
  out.push_back('"');
}

// The category numbers of the mask, ascending, separated by `separator`; answers whether there
// was any.
bool appendCategories(std::string& out, uint64_t low, uint64_t high, char separator) {
  bool any = false;
  for (int word = 0; word < 2; ++word) {
    // Each step clears the lowest set bit, so the loop runs once per category. A high word of 5
    // has bits 0 and 2 set and gives 64 and 66.
    for (uint64_t bits = word == 0 ? low : high; bits != 0; bits &= bits - 1) {
      if (any) out.push_back(separator);
      appendUnsigned(
          out, 64 * static_cast<uint64_t>(word) + static_cast<uint64_t>(std::countr_zero(bits)));
      any = true;
    }
  }
  return any;
}

void appendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Appends just the "log" member, with no comma before it and no brace after it; the calling event
// supplies both. The two record kinds have different members, so a reader must look at "kind"
// first.
void appendJsonRecords(std::string& out, const Records& records) {
  out += "\"log\":[";
  for (size_t i = 0; i < records.size(); ++i) {
    const Pellox::Log::Record& record = records[i];
    if (i != 0) out.push_back(',');
    if (record.kind == Pellox::Log::Record::Kind::Text) {
      out += "{\"kind\":\"text\",\"level\":";
      appendUnsigned(out, record.level);
      out += ",\"file\":";
      appendJsonString(out, record.file);
      out += ",\"line\":";
      appendUnsigned(out, record.line);
      out += ",\"text\":";
      appendJsonString(out, record.text);
      out += "}";
    } else {
      out += "{\"kind\":\"release\",\"level\":";
      appendUnsigned(out, record.level);
      out += ",\"ids\":[";
      for (size_t k = 0; k < 4; ++k) {
        if (k != 0) out.push_back(',');
        appendUnsigned(out, record.ids[k]);
      }
      out += "],\"line\":";
      appendUnsigned(out, record.line);
      out += ",\"message\":";
      appendUnsigned(out, record.message);
      out += ",\"values\":[";
      for (size_t k = 0; k < record.values.size(); ++k) {
        if (k != 0) out.push_back(',');
        appendUnsigned(out, record.values[k]);
      }
      out += "]}";
    }
  }
  out += "]";
}

// Fills the cell that began at `start` up to `width`, or adds one blank when the cell is already
// full, so neighbours do not run together. It counts bytes, which equals columns for the ASCII
// cells it is used on; the URL cell is measured with displayWidth instead.
void padTo(std::string& out, size_t start, size_t width) {
  const size_t used = out.size() - start;
  out.append(used < width ? width - used : 1, ' ');
}

// The longest start of a comma list that fits `room` columns and ends after a comma (or is the
// whole list); at least one item, however long.
std::string_view fittingFlags(std::string_view list, size_t room) {
  if (list.size() <= room) return list;
  // With "a,bb,ccc" and room 5 the end moves from 2 to 5 and the result is "a,bb,". The first item
  // is taken without looking at the room, so a list that is not empty yields at least one
  // character; the wrapping loop in tableCheckRow relies on that to finish.
  size_t end = list.find(',');
  if (end == std::string_view::npos) return list;
  ++end;
  for (size_t next = list.find(',', end); next != std::string_view::npos && next + 1 <= room;
       next = list.find(',', end)) {
    end = next + 1;
  }
  return list.substr(0, end);
}

const char* levelName(uint32_t level) {
  switch (level) {
    case Pellox::Log::Level::Debug: return "debug";
    case Pellox::Log::Level::Verbose: return "verbose";
    case Pellox::Log::Level::Warning: return "warning";
    case Pellox::Log::Level::Info: return "info";
    case Pellox::Log::Level::Error: return "error";
    default: return "level?";
  }
}

}  // namespace

// Same numbering as appendCategories: bit 0 of the high word is category 64. The result is in
// ascending order.
std::vector<unsigned> categoriesOf(uint64_t low, uint64_t high) {
  std::vector<unsigned> categories;
  for (unsigned bit = 0; bit < 64; ++bit) {
    if ((low >> bit) & 1) categories.push_back(bit);
  }
  for (unsigned bit = 0; bit < 64; ++bit) {
    if ((high >> bit) & 1) categories.push_back(64 + bit);
  }
  return categories;
}

std::string jsonLoadEvent(std::string_view op, std::string_view folder, bool ok,
                          const Records& records) {
  std::string out = "{\"event\":\"load\",\"op\":";
  appendJsonString(out, op);
  out += ",\"folder\":";
  appendJsonString(out, folder);
  out += ",\"ok\":";
  appendBool(out, ok);
  out.push_back(',');
  appendJsonRecords(out, records);
  // The event's one raw line break: appendJsonString escapes those inside strings, so the output
  // can be split at newlines.
  out += "}\n";
  return out;
}

std::string jsonCheckEvent(std::string_view url, const CheckOutcome& outcome,
                           const Records& records) {
  std::string out;
  // An estimate that saves regrowing the string; a longer event still fits.
  out.reserve(320 + url.size());
  out += "{\"event\":\"check\",\"url\":";
  appendJsonString(out, url);
  out += ",\"ok\":";
  appendBool(out, outcome.ok);
  out += ",\"written\":";
  appendBool(out, outcome.written);
  // The value members are printed even when "written" is false, so a reader must check that flag
  // before using them.
  out += ",\"domainValue\":";
  appendUnsigned(out, outcome.domainValue);
  out += ",\"resultKind\":";
  appendUnsigned(out, outcome.resultKind);
  out += ",\"valueFlag16\":";
  appendUnsigned(out, outcome.valueFlag16);
  out += ",\"reserved0\":";
  appendUnsigned(out, outcome.reserved0);
  out += ",\"reserved1\":";
  appendUnsigned(out, outcome.reserved1);
  out += ",\"categoryMaskLow\":";
  appendHexMask(out, outcome.categoryMaskLow);
  out += ",\"categoryMaskHigh\":";
  appendHexMask(out, outcome.categoryMaskHigh);
  out += ",\"categories\":[";
  appendCategories(out, outcome.categoryMaskLow, outcome.categoryMaskHigh, ',');
  out += "],";
  appendJsonRecords(out, records);
  out += "}\n";
  return out;
}

std::string jsonStatisticsEvent(bool ok,
                                const std::vector<std::pair<std::string, uint64_t>>& values,
                                const Records& records) {
  std::string out = "{\"event\":\"statistics\",\"ok\":";
  appendBool(out, ok);
  out += ",\"values\":{";
  // Pairs keep the order given, and a key that occurs twice is written twice.
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out.push_back(',');
    appendJsonString(out, values[i].first);
    out.push_back(':');
    appendUnsigned(out, values[i].second);
  }
  out += "},";
  appendJsonRecords(out, records);
  out += "}\n";
  return out;
}

std::string tableLoadLine(std::string_view op, std::string_view folder, bool ok) {
  std::string out = "load ";
  out += op;
  out.push_back(' ');
  // Control characters in the folder name come out as \x escapes, so the name cannot break the
  // line.
  appendDisplayText(out, folder);
  out += ok ? ": ok\n" : ": FAILED\n";
  return out;
}

std::string tableHeader(size_t urlWidth) {
  std::string out;
  out += "URL";
  padTo(out, 0, urlWidth + 2);
  size_t start = out.size();
  out += "ANSWER";
  padTo(out, start, kAnswerWidth);
  start = out.size();
  out += "KIND";
  padTo(out, start, kKindWidth);
  start = out.size();
  out += "DOMAIN VALUE";
  padTo(out, start, kDomainWidth);
  out += "CATEGORIES\n";
  return out;
}

std::string tableCheckRow(std::string_view url, size_t urlWidth, const CheckOutcome& outcome) {
  std::string out;
  out.reserve(128 + url.size());
  constexpr std::string_view kEmptyUrl = "(empty URL)";
  appendDisplayText(out, url.empty() ? kEmptyUrl : url);
  // Measured in screen columns, not bytes: an escaped control character takes four, a multi-byte
  // character one. A URL wider than urlWidth is not cut; it pushes the rest of its row to the
  // right.
  const size_t width = url.empty() ? kEmptyUrl.size() : displayWidth(url);
  out.append(width < urlWidth ? urlWidth - width + 2 : 2, ' ');
  // Where the DOMAIN VALUE column starts on the screen, for continuation lines.
  size_t domainColumn = (width < urlWidth ? urlWidth : width) + 2;
  size_t start = out.size();
  out += outcome.ok ? "true" : "false";
  padTo(out, start, kAnswerWidth);
  domainColumn += out.size() - start;
  start = out.size();
  // With nothing written there are no values to show, so the row ends here; the ANSWER column is
  // already in place.
  if (!outcome.written) {
    out += "-";
    padTo(out, start, kKindWidth);
    out += "(outputs untouched)\n";
    return out;
  }
  appendUnsigned(out, outcome.resultKind);
  padTo(out, start, kKindWidth);
  // Adds the real size of the cell, so a cell that overflowed still counts. With urlWidth 20, a
  // shorter URL and a one-digit kind this gives 22 + 8 + 6 = 36.
  domainColumn += out.size() - start;
  start = out.size();
  // A flag list too long for the column goes on, wrapped after a comma, on continuation lines
  // that start in the same column, so the CATEGORIES column stays aligned.
  std::string_view rest;
  // Declared outside the branch because `rest` is a view into it and is read until the last
  // continuation line.
  std::string flags;
  // Must come before the flag test, which this value would also pass, its upper 16 bits being set.
  if (outcome.domainValue == 0xFFFFFFFF) {
    out += "none";
  } else {
    appendHex(out, outcome.domainValue, 8, "0123456789ABCDEF");
    if ((outcome.domainValue & 0xFFFF0000u) != 0) {
      out.push_back(' ');
      flags = dbtools::describeDomainFlags(outcome.domainValue);
      // The hex number and its blank take 11 columns, so 34 - 1 - 11 = 22 are left for flags; the
      // 1 keeps a blank before CATEGORIES.
      const size_t room = kDomainWidth - 1 - (out.size() - start);
      rest = flags;
      const std::string_view line = fittingFlags(rest, room);
      out += line;
      rest.remove_prefix(line.size());
    }
  }
  padTo(out, start, kDomainWidth);
  if (!appendCategories(out, outcome.categoryMaskLow, outcome.categoryMaskHigh, ' ')) {
    out += "-";
  }
  out.push_back('\n');
  // What did not fit goes below the finished row, after its categories, in pieces of up to 33
  // columns unless a single flag is longer.
  while (!rest.empty()) {
    const std::string_view line = fittingFlags(rest, kDomainWidth - 1);
    out.append(domainColumn, ' ');
    out += line;
    out.push_back('\n');
    rest.remove_prefix(line.size());
  }
  return out;
}

std::string tableStatistics(bool ok, const std::vector<std::pair<std::string, uint64_t>>& values) {
  std::string out = ok ? "statistics: ok\n" : "statistics: FAILED\n";
  // Values are listed after a failure too, when the caller passes some.
  for (const auto& [key, value] : values) {
    out += "  ";
    appendDisplayText(out, key);
    out += " = ";
    appendUnsigned(out, value);
    out.push_back('\n');
  }
  return out;
}

std::string tableRecords(const Records& records) {
  std::string out;
  for (const Pellox::Log::Record& record : records) {
    out += "    ";
    out += levelName(record.level);
    out.push_back(' ');
    if (record.kind == Pellox::Log::Record::Kind::Text) {
      appendDisplayText(out, record.file);
      out.push_back(':');
      appendUnsigned(out, record.line);
      out += "  ";
      appendDisplayText(out, record.text);
    } else {
      // The longest text is 78 characters, with both decimal numbers at ten digits, so 96 bytes
      // hold it and its terminator.
      char head[96];
      // The first id is decimal and the other three are hex, while the JSON form writes all four
      // in decimal; convert before comparing the two outputs.
      std::snprintf(head, sizeof head,
                    "release %" PRIu32 " %08" PRIX32 " %08" PRIX32 " %08" PRIX32 " line %" PRIu32
                    " message %08" PRIX32,
                    record.ids[0], record.ids[1], record.ids[2], record.ids[3], record.line,
                    record.message);
      out += head;
      if (!record.values.empty()) {
        out += " values";
        for (uint32_t value : record.values) {
          out.push_back(' ');
          appendUnsigned(out, value);
        }
      }
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace urlskip::cli
