#include "tools/cli/report/log_record.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>

namespace urlskip::cli::report {
namespace {

constexpr unsigned kSquidUrlField = 7;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "1700000000.123": digits, a dot, digits (as the log input of check wants it).
bool isSquidTime(std::string_view text) {
  const size_t dot = text.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != dot && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// The position of the first byte at or after `i` that is (or, with `blank` false, is not) a
// blank; line.size() when there is none. Sixteen bytes at a time where the machine can.
size_t skipTo(std::string_view line, size_t i, bool blank) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  for (; i + 16 <= line.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    auto mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab))));
    if (!blank) mask = ~mask & 0xFFFF;
    if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
  }
#endif
  while (i < line.size() && isBlank(line[i]) != blank) ++i;
  return i;
}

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
  if (selector.format != LineFormat::Squid) {
    const std::optional<std::string_view> url = urlOfLine(line, selector);
    if (!url) return std::nullopt;
    LogRecord record;
    record.url = url->substr(0, url->find('\0'));
    return record;
  }
  // The first eight fields in one pass; the URL is found as urlOfLine finds it (the tests
  // hold the two to the same answers).
  std::string_view fields[8];
  size_t i = 0;
  unsigned count = 0;
  for (; count < 8; ++count) {
    i = skipTo(line, i, false);
    if (i == line.size()) break;
    const size_t start = i;
    i = skipTo(line, i, true);
    fields[count] = line.substr(start, i - start);
  }
  if (count < 4 || !isSquidTime(fields[0]) || fields[3].find('/') == std::string_view::npos) {
    return std::nullopt;
  }
  const unsigned urlField = selector.field != 0 ? selector.field : kSquidUrlField;
  std::optional<std::string_view> url;
  if (urlField <= count) {
    url = fields[urlField - 1];
  } else if (urlField > 8 && count == 8) {
    url = fieldOf(line, urlField);
  }
  if (!url) return std::nullopt;

  LogRecord record;
  record.url = url->substr(0, url->find('\0'));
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
