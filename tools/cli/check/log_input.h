// URLs taken from log lines: `urlskip check --field N` and `--format squid`.
//
//  - Plain lines: the whole line is the URL (the default), or with a field number the N-th
//    field, fields being separated by runs of spaces and tabs.
//  - Squid's native access.log lines: "time elapsed client code/status bytes method URL ...".
//    The URL is field 7; for CONNECT it is "host:port", which the lookup takes as it stands. A
//    line that does not look like an access.log line (a time stamp, a code/status field, seven
//    fields) yields no URL, and neither does one of Squid's own error lines, whose URL field is
//    a marker such as "error:invalid-request".
// Pure functions; the URL is a view into the line.
#ifndef URLSKIP_TOOLS_CLI_CHECK_LOG_INPUT_H_
#define URLSKIP_TOOLS_CLI_CHECK_LOG_INPUT_H_

#include <optional>
#include <string_view>

namespace urlskip::cli {

class ArgumentParser;

enum class LineFormat { Plain, Squid };

struct LineSelector {
  LineFormat format = LineFormat::Plain;
  unsigned field = 0;  // 1-based; 0: the whole line (plain) or the format's own field
};

// The URL of one input line, or nullopt when the line has none.
std::optional<std::string_view> urlOfLine(std::string_view line, const LineSelector& selector);

// Adds the options that pick the URL out of each line to a command's parser: "--field N" and
// "--format PLAIN|squid", PLAIN being what the command calls plain lines ("plain" for check,
// "lines" for report). They fill *selector, which must outlive the parse.
void addLineSelectorOptions(ArgumentParser& parser, LineSelector* selector, const char* plainName);

// The N-th (1-based) whitespace-separated field of a line, when it has that many.
std::optional<std::string_view> fieldOf(std::string_view line, unsigned field);

// The pieces of Squid's native access.log lines that every reader of them shares: the URL's
// field, the time stamp's form ("1700000000.123") and the marker Squid writes in the URL field
// of a request it could not parse ("error:invalid-request").
inline constexpr unsigned kSquidUrlField = 7;
// Inline: the report asks it of every line of a long log.
inline bool isSquidTime(std::string_view field) {
  const size_t dot = field.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == field.size()) return false;
  for (size_t i = 0; i < field.size(); ++i) {
    if (i != dot && (field[i] < '0' || field[i] > '9')) return false;
  }
  return true;
}
bool isSquidErrorMarker(std::string_view urlField);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_CHECK_LOG_INPUT_H_
