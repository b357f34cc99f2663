#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tools/cli/common/input_lines.h"
#include "tools/dbtools/line_reader.h"

namespace urlskip::cli {

// The stream in binary mode, so a line's bytes arrive exactly ("\r\n" stays two bytes, a 0x1A
// byte ends nothing), read a byte at a time through the stream's own buffer.
bool forEachInputLine(std::FILE* stream, const std::function<bool(std::string_view)>& line,
                      std::string* error) {
  _setmode(_fileno(stream), _O_BINARY);
  std::string text;
  size_t number = 0;
  errno = 0;
  for (int c = std::fgetc(stream);; c = std::fgetc(stream)) {
    if (c != EOF && c != '\n') {
      if (text.size() == dbtools::kMaxLineLength) {
        *error = overlongLineText(number + 1);
        return false;
      }
      text.push_back(static_cast<char>(c));
      continue;
    }
    if (c == EOF && text.empty()) break;
    ++number;
    std::string_view shown(text);
    if (c == '\n' && !shown.empty() && shown.back() == '\r') shown.remove_suffix(1);
    if (!line(shown) || c == EOF) break;
    text.clear();
  }
  if (std::ferror(stream) != 0) {
    *error = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

}  // namespace urlskip::cli
