#include "tools/cli/report/log_record.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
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

// Where a line's blanks are: bit i of words[i / 64] is set when byte i is a blank (or lies at
// or past the line's end), for the first kWindow bytes, where nearly every access.log line
// has its first eight fields. Past the window the bytes are looked at one by one.
class BlankMap {
 public:
  static constexpr size_t kWindow = 128;

  explicit BlankMap(std::string_view line) : line_(line) {
    for (size_t w = 0; w < 2; ++w) {
      uint64_t bits = 0;
      for (size_t chunk = 0; chunk < 4; ++chunk) {
        const size_t at = w * 64 + chunk * 16;
        uint64_t mask = 0;
#if defined(__SSE2__)
        if (at + 16 <= line.size()) {
          const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
          mask = static_cast<uint32_t>(
              _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))));
          bits |= mask << (chunk * 16);
          continue;
        }
#endif
        for (size_t i = 0; i < 16; ++i) {
          if (at + i >= line.size() || isBlank(line[at + i])) mask |= uint64_t{1} << i;
        }
        bits |= mask << (chunk * 16);
      }
      words_[w] = bits;
    }
  }

  // The first position at or after `i` whose byte is (`blank`) or is not a blank;
  // line.size() when there is none.
  size_t next(size_t i, bool blank) const {
    while (i < kWindow) {
      const size_t w = i / 64;
      const uint64_t bits = (blank ? words_[w] : ~words_[w]) & (~uint64_t{0} << (i % 64));
      if (bits != 0)
        return std::min(w * 64 + static_cast<size_t>(std::countr_zero(bits)), line_.size());
      i = (w + 1) * 64;
    }
    while (i < line_.size() && isBlank(line_[i]) != blank) ++i;
    return std::min(i, line_.size());
  }

 private:
  std::string_view line_;
  uint64_t words_[2];
};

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
  const BlankMap blanks(line);
  size_t i = 0;
  unsigned count = 0;
  for (; count < 8; ++count) {
    i = blanks.next(i, false);
    if (i == line.size()) break;
    const size_t start = i;
    i = blanks.next(i, true);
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
