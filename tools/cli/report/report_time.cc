/*
 * Converts between UTC seconds since 1970 and calendar text by integer arithmetic alone, without
 * the C library's time functions or time zone. Parsing checks the fields and goes through
 * daysFromCivil; the three formatters share civilFromSeconds, its inverse, and differ only in
 * layout.
 */
#include "tools/cli/report/report_time.h"

#include <cstdio>

namespace urlskip::cli::report {
namespace {

constexpr int64_t kDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so 399 is taken off first to round negative years down to
  // their 400-year era.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // Days since 1 March: 14 November gives (153 * 8 + 2) / 5 + 14 - 1 = 258. For 2023 the result is
  // then day 19675 since 1970.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil civilFromSeconds(int64_t seconds) {
  int64_t days = seconds / kDay;
  int64_t rest = seconds % kDay;
  // Times before 1970 leave a negative remainder: -1 becomes day -1 with 86399 seconds, which is
  // 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // The leap days are taken out before dividing by 365; otherwise the last day of a leap year
  // would count as the next year.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Month counted from March as 0: day 258 gives 1292 / 153 = 8, which is November, and the day
  // comes out as 258 - 245 + 1 = 14.
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  return {year,
          month,
          day,
          static_cast<unsigned>(rest / 3600),
          static_cast<unsigned>(rest % 3600 / 60),
          static_cast<unsigned>(rest % 60)};
}

// Reads exactly `digits` decimal digits at text[*at].
std::optional<unsigned> digitsAt(std::string_view text, size_t* at, size_t digits) {
  // *at must not be past the end, or the unsigned subtraction would wrap. It moves only on
  // success.
  if (text.size() - *at < digits) return std::nullopt;
  unsigned value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[*at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  *at += digits;
  return value;
}

}  // namespace

std::optional<int64_t> parseTime(std::string_view text) {
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // Without a dash the text is plain seconds, so "2023" means 2023 seconds after 1970, not a year.
  // The limit of 12 digits keeps value far from overflow.
  if (text.find('-') == std::string_view::npos) {
    int64_t value = 0;
    if (text.size() > 12) return std::nullopt;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  }
  size_t at = 0;
  const auto year = digitsAt(text, &at, 4);
  if (!year || at == text.size() || text[at++] != '-') return std::nullopt;
  const auto month = digitsAt(text, &at, 2);
  if (!month || at == text.size() || text[at++] != '-') return std::nullopt;
  const auto day = digitsAt(text, &at, 2);
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  unsigned hour = 0, minute = 0, second = 0;
  if (at != text.size()) {
    if (text[at] != 'T' && text[at] != ' ') return std::nullopt;
    ++at;
    const auto h = digitsAt(text, &at, 2);
    if (!h || at == text.size() || text[at++] != ':') return std::nullopt;
    const auto m = digitsAt(text, &at, 2);
    if (!m) return std::nullopt;
    hour = *h;
    minute = *m;
    if (at != text.size()) {
      if (text[at++] != ':') return std::nullopt;
      const auto s = digitsAt(text, &at, 2);
      if (!s || at != text.size()) return std::nullopt;
      second = *s;
    }
    // Second 60 admits a leap second; 23:59:60 yields the same number as the following midnight.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  }
  return daysFromCivil(*year, *month, *day) * kDay + int64_t{hour} * 3600 + int64_t{minute} * 60 +
         second;
}

std::string formatTime(int64_t seconds) {
  const Civil c = civilFromSeconds(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u UTC",
                static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  return text;
}

std::string formatMinute(int64_t seconds) {
  const Civil c = civilFromSeconds(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute);
  return text;
}

std::string isoTime(int64_t seconds) {
  const Civil c = civilFromSeconds(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ",
                static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  return text;
}

}  // namespace urlskip::cli::report
