/*
 * Feeds a stream to a callback line by line, and opens that stream from a path, or takes standard
 * input for "-". InputFile closes only what it opened itself, never stdin. It turns folders away
 * before fopen, which can succeed on a folder and leave the failure to the first read.
 */
#include "tools/cli/input_lines.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/cli/check_text.h"

namespace urlskip::cli {

// The view given to `line` points into getline's reused buffer, so it holds only during that call;
// a false return ends the loop.
bool forEachInputLine(std::FILE* stream, const std::function<bool(std::string_view)>& line) {
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t length;
  bool goOn = true;
  errno = 0;
  while (goOn && (length = getline(&buffer, &capacity, stream)) >= 0) {
    std::string_view text(buffer, static_cast<size_t>(length));
    if (!text.empty() && text.back() == '\n') {
      text.remove_suffix(1);
      // "a\r\n" gives "a", but a last line without a newline keeps its "\r".
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    }
    goOn = line(text);
  }
  const bool ok = std::ferror(stream) == 0;
  std::free(buffer);
  return ok;
}

InputFile::~InputFile() {
  if (owned_ && stream_ != nullptr) std::fclose(stream_);
}

bool InputFile::open(const std::string& path, std::string* error) {
  if (path == "-") {
    stream_ = stdin;
    owned_ = false;
    return true;
  }
  std::string shown = "'";
  appendDisplayText(shown, path);
  shown += "'";
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = "cannot read " + shown + ": it is a folder, not a file";
    return false;
  }
  stream_ = std::fopen(path.c_str(), "rb");
  if (stream_ == nullptr) {
    *error = "cannot open " + shown + ": " + std::strerror(errno);
    return false;
  }
  owned_ = true;
  return true;
}

}  // namespace urlskip::cli
