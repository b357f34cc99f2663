#include "tools/cli/report/log_record.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>

namespace urlskip::cli::report {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The scalar way: the first position at or after `i` whose byte is (`blank`) or is not a blank.
size_t skipTo(std::string_view line, size_t i, bool blank) {
  while (i < line.size() && isBlank(line[i]) != blank) ++i;
  return i;
}

__extension__ typedef unsigned __int128 Bits128;

// 1 for each blank byte (space or tab) among line[at, at + 16); bytes past the end count as
// blanks.
uint64_t blanksOf16(std::string_view line, size_t at) {
#if defined(__SSE2__)
  if (at + 16 <= line.size()) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))));
  }
#endif
  uint64_t mask = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (at + i >= line.size() || isBlank(line[at + i])) mask |= uint64_t{1} << i;
  }
  return mask;
}

size_t lowestBit(Bits128 bits) {
  const auto low = static_cast<uint64_t>(bits);
  return low != 0 ? static_cast<size_t>(std::countr_zero(low))
                  : 64 + static_cast<size_t>(std::countr_zero(static_cast<uint64_t>(bits >> 64)));
}

// Splits the first `wanted` (at most 8) fields of a line. Nearly every access.log line has
// them in its first 128 bytes: those are read as one 128-bit map of blanks, where a field
// starts at a non-blank after a blank and ends at a blank after a non-blank, so the split
// takes no branch per byte. Other lines are split byte by byte. Returns the fields found.
unsigned splitFields(std::string_view line, std::string_view* fields, unsigned wanted) {
  constexpr size_t kWindow = 128;
  Bits128 blanks = 0;
  for (size_t chunk = 0; chunk < kWindow / 16; ++chunk) {
    blanks |= static_cast<Bits128>(blanksOf16(line, chunk * 16)) << (chunk * 16);
  }
  const Bits128 others = ~blanks;
  Bits128 starts = others & ((blanks << 1) | 1);
  Bits128 ends = blanks & (others << 1);
  const auto complete = static_cast<unsigned>(std::popcount(static_cast<uint64_t>(ends)) +
                                              std::popcount(static_cast<uint64_t>(ends >> 64)));
  if (complete >= wanted || line.size() < kWindow) {
    const unsigned count = complete < wanted ? complete : wanted;
    for (unsigned n = 0; n < count; ++n) {
      const size_t start = lowestBit(starts);
      const size_t end = lowestBit(ends);
      starts &= starts - 1;
      ends &= ends - 1;
      fields[n] = line.substr(start, end - start);
    }
    return count;
  }
  size_t i = 0;
  unsigned count = 0;
  for (; count < wanted; ++count) {
    i = skipTo(line, i, false);
    if (i == line.size()) break;
    const size_t start = i;
    i = skipTo(line, i, true);
    fields[count] = line.substr(start, i - start);
  }
  return count;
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
  const unsigned count = splitFields(line, fields, 8);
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
  // Squid's own line for a request it could not parse holds no URL, as for check.
  if (!url || isSquidErrorMarker(*url)) return std::nullopt;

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
