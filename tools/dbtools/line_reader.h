// forEachLine: a text file streamed line by line, in constant memory whatever its size.
//
// Lines end at '\n'; a '\r' before it is dropped, and a last line without '\n' counts. Line
// numbers start at 1. A UTF-8 byte order mark at the start of the text is skipped (editors on
// Windows write one), so it never becomes part of the first name. A line longer than kMaxLineLength
// fails the read with its number, so a source without line ends (a device, a binary file) cannot
// exhaust memory.
#ifndef URLSKIP_TOOLS_DBTOOLS_LINE_READER_H_
#define URLSKIP_TOOLS_DBTOOLS_LINE_READER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace urlskip::dbtools {

inline constexpr size_t kMaxLineLength = 1 << 20;

// The text without a UTF-8 byte order mark at its start. Every text file the tools read goes
// through this once, at its first byte.
std::string_view withoutByteOrderMark(std::string_view text);

// Calls `line` for every line of the file ("-": standard input); it returns false to stop with
// a failure of its own (its message already in *error). Returns false on any failure.
bool forEachLine(const std::string& path,
                 const std::function<bool(std::string_view line, size_t number)>& line,
                 std::string* error);

// The same over a text already in memory.
bool forEachLineOf(std::string_view text,
                   const std::function<bool(std::string_view line, size_t number)>& line);

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_LINE_READER_H_
