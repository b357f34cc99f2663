#include "tools/cli/check/check_report.h"

#include <array>
#include <bit>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "tools/cli/common/display_text.h"
#include "tools/cli/hosting/release_records.h"
#include "tools/dbtools/domain_flags.h"

namespace urlskip::cli {
namespace {

constexpr size_t kKindWidth = 6;
constexpr size_t kAnswerWidth = 8;
constexpr size_t kDomainWidth = 34;

void appendUnsigned(std::string& out, uint64_t value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

void appendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

// The fixed-size part of a row is written into a local array and appended at once: a row costs
// one append for it instead of one for every field.
class RowText {
 public:
  RowText() = default;
  RowText(const RowText&) = delete;  // end_ points into this object's own text
  RowText& operator=(const RowText&) = delete;

  void put(std::string_view text) {
    std::memcpy(end_, text.data(), text.size());
    end_ += text.size();
  }
  void put(char c) { *end_++ = c; }
  void putUnsigned(uint64_t value) {
    if (value < 10) {
      *end_++ = static_cast<char>('0' + value);
    } else {
      end_ = std::to_chars(end_, end_ + 20, value).ptr;
    }
  }
  // "0x" and 8 (a 32-bit value) or 16 hex digits of `value`, most significant first.
  void putHex32(uint32_t value, bool upper) {
    put("0x");
    putHexDigits(value, upper);
  }
  void putHex64(uint64_t value, bool upper) {
    put("0x");
    putHexDigits(static_cast<uint32_t>(value >> 32), upper);
    putHexDigits(static_cast<uint32_t>(value), upper);
  }

  // The category numbers of the mask, ascending, separated by `separator`; answers whether
  // there was any.
  bool putCategories(uint64_t low, uint64_t high, char separator) {
    char* at = end_;
    for (unsigned word = 0; word < 2; ++word) {
      for (uint64_t bits = word == 0 ? low : high; bits != 0; bits &= bits - 1) {
        if (at != end_) *at++ = separator;
        const unsigned category = 64 * word + static_cast<unsigned>(std::countr_zero(bits));
        if (category >= 100) *at++ = '1';
        if (category >= 10) *at++ = static_cast<char>('0' + category / 10 % 10);
        *at++ = static_cast<char>('0' + category % 10);
      }
    }
    const bool any = at != end_;
    end_ = at;
    return any;
  }
  static constexpr size_t kMaxUrl = 256;  // the longest URL a row holds in its own text

  // `count` spaces, at most kMaxSpaces. A whole block of them is stored at once (a fixed-size
  // copy needs no call); the row's end then moves by `count`.
  static constexpr size_t kMaxSpaces = 64;
  void putSpaces(size_t count) {
    static constexpr char kSpaces[kMaxSpaces + 1] =
        "                                                                ";
    std::memcpy(end_, kSpaces, kMaxSpaces);
    end_ += count;
  }
  // Spaces up to `width` columns from `start`, at least one.
  void padFrom(const char* start, size_t width) {
    const auto used = static_cast<size_t>(end_ - start);
    putSpaces(used < width ? width - used : 1);
  }
  const char* end() const { return end_; }
  size_t size() const { return static_cast<size_t>(end_ - text_); }
  void appendTo(std::string& out) const { out.append(text_, size()); }
  void clear() { end_ = text_; }

 private:
  // A row: a URL of up to kMaxUrl bytes, padding and numbers (under 200 bytes), the first
  // line of a flag list (under 128) and at most 128 categories of up to four bytes each; then
  // room for the block a putSpaces call stores past the end.
  char text_[kMaxUrl + 1024 + kMaxSpaces];
  char* end_ = text_;

  // The eight digits of `value` at once: each nibble is spread into its own byte, the bytes
  // are put in printing order, and each becomes '0'-'9' or a letter.
  void putHexDigits(uint32_t value, bool upper) {
    uint64_t x = value;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFu;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFu;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Fu;
    // Nibble 7 (the most significant) is in byte 7; the first digit goes to the lowest address.
    x = ((x & 0x00000000000000FFu) << 56) | ((x & 0x000000000000FF00u) << 40) |
        ((x & 0x0000000000FF0000u) << 24) | ((x & 0x00000000FF000000u) << 8) |
        ((x & 0x000000FF00000000u) >> 8) | ((x & 0x0000FF0000000000u) >> 24) |
        ((x & 0x00FF000000000000u) >> 40) | ((x & 0xFF00000000000000u) >> 56);
    const uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
    const uint64_t gap = upper ? 'A' - '9' - 1 : 'a' - '9' - 1;  // from '9' + 1 to the letter
    x += 0x3030303030303030u + letters * gap;
    unsigned char digits[8];
    for (int i = 0; i < 8; ++i) digits[i] = static_cast<unsigned char>(x >> (8 * i));
    std::memcpy(end_, digits, sizeof digits);
    end_ += sizeof digits;
  }
};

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

void padTo(std::string& out, size_t start, size_t width) {
  const size_t used = out.size() - start;
  out.append(used < width ? width - used : 1, ' ');
}

// The longest start of a comma list that fits `room` columns and ends after a comma (or is the
// whole list); at least one item, however long.
std::string_view fittingFlags(std::string_view list, size_t room) {
  if (list.size() <= room) return list;
  size_t end = list.find(',');
  if (end == std::string_view::npos) return list;
  ++end;
  for (size_t next = list.find(',', end); next != std::string_view::npos && next + 1 <= room;
       next = list.find(',', end)) {
    end = next + 1;
  }
  return list.substr(0, end);
}

// The flag names of a domain value, for bits 16 to 31. Values whose bits 24 to 31 are clear
// (all a database builder writes) take their text from a table made once; it is never changed
// afterwards, so any thread may read it.
std::string_view flagText(uint32_t value) {
  static const std::array<std::string, 256> kTexts = [] {
    std::array<std::string, 256> texts;
    for (uint32_t flags = 0; flags < texts.size(); ++flags) {
      texts[flags] = dbtools::describeDomainFlags(flags << 16);
    }
    return texts;
  }();
  if ((value & 0xFF000000u) == 0) return kTexts[(value >> 16) & 0xFF];
  thread_local std::string text;
  text = dbtools::describeDomainFlags(value);
  return text;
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
  out += "}\n";
  return out;
}

void appendJsonCheckEvent(std::string& out, std::string_view url, const CheckOutcome& outcome,
                          const Records& records) {
  out += "{\"event\":\"check\",\"url\":";
  appendJsonString(out, url);
  RowText row;
  row.put(outcome.ok ? ",\"ok\":true" : ",\"ok\":false");
  row.put(outcome.written ? ",\"written\":true" : ",\"written\":false");
  row.put(",\"domainValue\":");
  row.putUnsigned(outcome.domainValue);
  row.put(",\"resultKind\":");
  row.putUnsigned(outcome.resultKind);
  row.put(",\"valueFlag16\":");
  row.putUnsigned(outcome.valueFlag16);
  row.put(",\"reserved0\":");
  row.putUnsigned(outcome.reserved0);
  row.put(",\"reserved1\":");
  row.putUnsigned(outcome.reserved1);
  row.put(",\"categoryMaskLow\":\"");
  row.putHex64(outcome.categoryMaskLow, false);
  row.put("\",\"categoryMaskHigh\":\"");
  row.putHex64(outcome.categoryMaskHigh, false);
  row.put("\",\"categories\":[");
  row.putCategories(outcome.categoryMaskLow, outcome.categoryMaskHigh, ',');
  row.put("],");
  row.appendTo(out);
  appendJsonRecords(out, records);
  out += "}\n";
}

std::string jsonCheckEvent(std::string_view url, const CheckOutcome& outcome,
                           const Records& records) {
  std::string out;
  appendJsonCheckEvent(out, url, outcome, records);
  return out;
}

std::string jsonStatisticsEvent(bool ok,
                                const std::vector<std::pair<std::string, uint64_t>>& values,
                                const Records& records) {
  std::string out = "{\"event\":\"statistics\",\"ok\":";
  appendBool(out, ok);
  out += ",\"values\":{";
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

void appendTableCheckRow(std::string& out, std::string_view url, size_t urlWidth,
                         const CheckOutcome& outcome) {
  constexpr std::string_view kEmptyUrl = "(empty URL)";
  const std::string_view shown = url.empty() ? kEmptyUrl : url;
  RowText row;
  // A URL of printable ASCII (nearly all) goes into the row's own text with the rest of it.
  size_t width;
  if (shown.size() <= RowText::kMaxUrl && printableAsciiPrefix(shown) == shown.size()) {
    row.put(shown);
    width = shown.size();
  } else {
    width = appendDisplayText(out, shown);
  }
  // Where the DOMAIN VALUE column starts on the screen, for continuation lines.
  size_t domainColumn = (width < urlWidth ? urlWidth : width) + 2 + kAnswerWidth;
  static_assert(kAnswerWidth == 8 && kKindWidth == 6 && kDomainWidth <= RowText::kMaxSpaces);
  const size_t urlPadding = width < urlWidth ? urlWidth - width + 2 : 2;
  if (urlPadding <= RowText::kMaxSpaces) {
    row.putSpaces(urlPadding);
  } else {
    row.appendTo(out);
    row.clear();
    out.append(urlPadding, ' ');
  }
  row.put(outcome.ok ? "true    " : "false   ");
  if (!outcome.written) {
    row.put("-     (outputs untouched)\n");
    row.appendTo(out);
    return;
  }
  const char* start = row.end();
  row.putUnsigned(outcome.resultKind);
  row.padFrom(start, kKindWidth);
  domainColumn += static_cast<size_t>(row.end() - start);
  start = row.end();
  // A flag list too long for the column goes on, wrapped after a comma, on continuation lines
  // that start in the same column, so the CATEGORIES column stays aligned.
  std::string_view rest;
  if (outcome.domainValue == 0xFFFFFFFF) {
    row.put("none");
  } else {
    row.putHex32(outcome.domainValue, true);
    if ((outcome.domainValue & 0xFFFF0000u) != 0) {
      row.put(' ');
      rest = flagText(outcome.domainValue);
      const size_t room = kDomainWidth - 1 - static_cast<size_t>(row.end() - start);
      const std::string_view line = fittingFlags(rest, room);
      row.put(line);
      rest.remove_prefix(line.size());
    }
  }
  row.padFrom(start, kDomainWidth);
  if (!row.putCategories(outcome.categoryMaskLow, outcome.categoryMaskHigh, ' ')) row.put('-');
  row.put('\n');
  row.appendTo(out);
  while (!rest.empty()) {
    const std::string_view line = fittingFlags(rest, kDomainWidth - 1);
    out.append(domainColumn, ' ');
    out += line;
    out.push_back('\n');
    rest.remove_prefix(line.size());
  }
}

std::string tableCheckRow(std::string_view url, size_t urlWidth, const CheckOutcome& outcome) {
  std::string out;
  appendTableCheckRow(out, url, urlWidth, outcome);
  return out;
}

std::string tableStatistics(bool ok, const std::vector<std::pair<std::string, uint64_t>>& values) {
  std::string out = ok ? "statistics: ok\n" : "statistics: FAILED\n";
  for (const auto& [key, value] : values) {
    out += "  ";
    appendDisplayText(out, key);
    out += " = ";
    appendUnsigned(out, value);
    out.push_back('\n');
  }
  return out;
}

void appendTableRecords(std::string& out, const Records& records) {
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
      out += "release ";
      out += releaseRecordNumbers(record);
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
}

std::string tableRecords(const Records& records) {
  std::string out;
  appendTableRecords(out, records);
  return out;
}

}  // namespace urlskip::cli
