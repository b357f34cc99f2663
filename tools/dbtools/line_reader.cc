/*
 * Cuts text into numbered lines and hands each to a callback, which can stop the run by returning
 * false. The streaming form works on the chunks of readChunks and carries only the unfinished tail
 * of a chunk over to the next, so its views hold just for the call; the in-memory form cuts views
 * straight from the given text. Both drop the byte order mark before the first line and one '\r'
 * at a line's end.
 */
#include "tools/dbtools/line_reader.h"

#include "tools/dbtools/file_io.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::dbtools {
namespace {

std::string_view withoutReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::string_view withoutByteOrderMark(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

bool forEachLine(const std::string& path,
                 const std::function<bool(std::string_view line, size_t number)>& line,
                 std::string* error) {
  std::string carry;
  size_t number = 0;
  bool failed = false;
  const bool read = readChunks(
      path,
      [&](std::string_view chunk) {
        size_t start = 0;
        for (;;) {
          const size_t end = chunk.find('\n', start);
          if (end == std::string_view::npos) break;
          std::string_view text = chunk.substr(start, end - start);
          if (!carry.empty()) {
            carry.append(text);
            text = carry;
          }
          ++number;
          if (number == 1) text = withoutByteOrderMark(text);
          // The length is tested before the '\r' goes, so that byte counts towards the limit.
          if (text.size() > kMaxLineLength || !line(withoutReturn(text), number)) {
            failed = true;
            if (text.size() > kMaxLineLength) {
              *error = escapeText(path == "-" ? "standard input" : path) + ":" +
                       std::to_string(number) + ": line longer than " +
                       std::to_string(kMaxLineLength) + " bytes";
            }
            return false;
          }
          carry.clear();
          start = end + 1;
        }
        carry.append(chunk.substr(start));
        // Tests the tail after each chunk too, so input without any '\n' stops here instead of
        // growing carry on.
        if (carry.size() > kMaxLineLength) {
          failed = true;
          *error = escapeText(path == "-" ? "standard input" : path) + ":" +
                   std::to_string(number + 1) + ": line longer than " +
                   std::to_string(kMaxLineLength) + " bytes";
          return false;
        }
        return true;
      },
      error);
  if (!read || failed) return false;
  if (carry.empty()) return true;
  std::string_view last = carry;
  if (number == 0) last = withoutByteOrderMark(last);
  return line(withoutReturn(last), number + 1);
}

bool forEachLineOf(std::string_view text,
                   const std::function<bool(std::string_view line, size_t number)>& line) {
  text = withoutByteOrderMark(text);
  size_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!line(withoutReturn(text.substr(start, end - start)), ++number)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace urlskip::dbtools
