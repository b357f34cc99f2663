// Times of the report: seconds since 1970 in UTC, as access.log writes them.
//
// parseTime reads what --since and --until accept: seconds since 1970 ("1700000000"), a date
// ("2023-11-14", its midnight) or a date and time ("2023-11-14T22:13", "2023-11-14 22:13:20"),
// all in UTC, with an optional trailing "Z". formatTime writes "2023-11-14 22:13:20 UTC"
// (formatDate without the seconds' part when `minutes` is false: "2023-11-14 22:00").
#ifndef URLSKIP_TOOLS_CLI_REPORT_REPORT_TIME_H_
#define URLSKIP_TOOLS_CLI_REPORT_REPORT_TIME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace urlskip::cli::report {

std::optional<int64_t> parseTime(std::string_view text);
std::string formatTime(int64_t seconds);
// "2023-11-14 22:00" (to the minute, no zone).
std::string formatMinute(int64_t seconds);
// "2023-11-14T22:13:20Z".
std::string isoTime(int64_t seconds);

}  // namespace urlskip::cli::report

#endif  // URLSKIP_TOOLS_CLI_REPORT_REPORT_TIME_H_
