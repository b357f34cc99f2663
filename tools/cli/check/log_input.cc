/*
 * Cuts the URL out of a log line as a view, without copying, and turns two command-line options
 * into the selector that steers the cut. The option handlers write through the selector pointer
 * during the parse; urlOfLine reads the result later, line by line. Both formats share fieldOf for
 * the splitting, and the Squid path checks fields 1 and 4 before it looks at the URL field.
 */
#include "tools/cli/check/log_input.h"

#include <cstdint>
#include <optional>
#include <string>

#include "tools/cli/common/option_parser.h"

namespace urlskip::cli {
namespace {

constexpr std::string_view kSquidErrorMarker = "error:";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool isSquidErrorMarker(std::string_view urlField) {
  return urlField.substr(0, kSquidErrorMarker.size()) == kSquidErrorMarker;
}

std::optional<std::string_view> fieldOf(std::string_view line, unsigned field) {
  size_t i = 0;
  for (unsigned number = 1;; ++number) {
    while (i < line.size() && isBlank(line[i])) ++i;
    // Reached when the line has too few fields: "a  b" gives "b" for field 2 and nullopt for field
    // 3. Field 0 matches no number and ends here too.
    if (i == line.size()) return std::nullopt;
    const size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (number == field) return line.substr(start, i - start);
  }
}

std::optional<std::string_view> urlOfLine(std::string_view line, const LineSelector& selector) {
  if (selector.format == LineFormat::Plain) {
    if (selector.field == 0) return line;
    return fieldOf(line, selector.field);
  }
  const std::optional<std::string_view> time = fieldOf(line, 1);
  const std::optional<std::string_view> code = fieldOf(line, 4);
  if (!time || !isSquidTime(*time) || !code || code->find('/') == std::string_view::npos) {
    return std::nullopt;
  }
  // A chosen field replaces the default one, but the checks above still apply.
  const std::optional<std::string_view> url =
      fieldOf(line, selector.field != 0 ? selector.field : kSquidUrlField);
  // Squid logs a request it could not parse, or a connection that ended before one, with its
  // own marker in the URL field ("NONE_NONE/400 ... NONE error:invalid-request").
  if (url && isSquidErrorMarker(*url)) return std::nullopt;
  return url;
}

// The format handler keeps the plainName pointer, not a copy, so that text must outlive the parse
// as well.
void addLineSelectorOptions(ArgumentParser& parser, LineSelector* selector, const char* plainName) {
  parser
      .custom("field",
              [selector](const std::string& value) {
                const std::optional<uint64_t> number = parseDecimal(value, 1, 1000000);
                if (!number) return std::string("a column number from 1");
                selector->field = static_cast<unsigned>(*number);
                return std::string();
              })
      .custom("format", [selector, plainName](const std::string& value) {
        if (value == plainName) {
          selector->format = LineFormat::Plain;
        } else if (value == "squid") {
          selector->format = LineFormat::Squid;
        } else {
          return "the formats are " + std::string(plainName) + " and squid";
        }
        return std::string();
      });
}

}  // namespace urlskip::cli
