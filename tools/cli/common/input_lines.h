// Line input of the commands: URLs, log lines and name lists, one per line.
//
// A line is its bytes exactly, without the "\n" or "\r\n" that ends it; the last line needs no
// end. Lines are read one at a time, so an input may be of any size; a line longer than
// dbtools::kMaxLineLength (the limit of every line reader of the tools) fails the read, so an
// input without line ends (a device, a binary file) cannot exhaust memory. "-" names standard
// input. The reading itself is platform code: input_lines_posix.cc, input_lines_windows.cc.
#ifndef URLSKIP_TOOLS_CLI_COMMON_INPUT_LINES_H_
#define URLSKIP_TOOLS_CLI_COMMON_INPUT_LINES_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace urlskip::cli {

// Calls `line` for every line of `stream` until it returns false or the input ends. Returns
// false when reading failed; *error then says why ("Input/output error", "line 7 is longer
// than 1048576 bytes"). The text passed to `line` lives until it returns. Nothing may have been
// read from `stream` before: on POSIX systems its descriptor is read directly, past the
// stream's own buffer.
bool forEachInputLine(std::FILE* stream, const std::function<bool(std::string_view)>& line,
                      std::string* error);

// The reason a line of `number` is refused: "line 7 is longer than 1048576 bytes".
std::string overlongLineText(size_t number);

// An input named on the command line: a file, or standard input for "-". Closes what it
// opened.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` for reading; on failure *error says "cannot open 'PATH': CAUSE". A folder is
  // refused with its own sentence.
  bool open(const std::string& path, std::string* error);
  std::FILE* stream() const { return stream_; }

 private:
  std::FILE* stream_ = nullptr;
  bool owned_ = false;
};

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMON_INPUT_LINES_H_
