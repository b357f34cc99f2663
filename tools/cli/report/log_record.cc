#include "tools/cli/report/log_record.h"

namespace urlskip::cli::report {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Whole decimal number of up to 18 digits at the front of `text`.
std::optional<uint64_t> leadingNumber(std::string_view text) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && i < 18 && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<LogRecord> parseLogLine(std::string_view line, const LineSelector& selector) {
  const std::optional<std::string_view> url = urlOfLine(line, selector);
  if (!url) return std::nullopt;
  LogRecord record;
  record.url = url->substr(0, url->find('\0'));
  if (selector.format != LineFormat::Squid) return record;

  // The first eight fields in one pass (urlOfLine has checked fields 1 and 4 already).
  std::string_view fields[8];
  size_t i = 0;
  for (unsigned n = 0; n < 8; ++n) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size()) break;
    const size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    fields[n] = line.substr(start, i - start);
  }
  if (const std::optional<uint64_t> seconds = leadingNumber(fields[0])) {
    record.hasTime = true;
    record.time = static_cast<int64_t>(*seconds);
  }
  record.client = fields[2];
  const std::string_view code = fields[3];
  const size_t slash = code.find('/');
  const std::string_view status = code.substr(slash + 1);
  record.blocked = code.substr(0, slash).find("DENIED") != std::string_view::npos ||
                   status == "403" || status == "451";
  record.bytes = leadingNumber(fields[4]).value_or(0);
  if (fields[7] != "-") record.user = fields[7];
  return record;
}

}  // namespace urlskip::cli::report
