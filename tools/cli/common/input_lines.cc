#include "tools/cli/common/input_lines.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/cli/common/display_text.h"
#if defined(_WIN32)
#include "tools/cli/common/platform.h"  // getline, reading in binary mode
#include "tools/dbtools/wide_text_windows.h"
#endif

namespace urlskip::cli {

#if defined(_WIN32)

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
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    }
    goOn = line(text);
  }
  const bool ok = std::ferror(stream) == 0;
  std::free(buffer);
  return ok;
}

#else

// The descriptor is read in large blocks and the lines are handed out from the block, with no
// copy and no lock per line. read() returns what has arrived, so a program that writes one line
// and waits for its answer is served at once.
bool forEachInputLine(std::FILE* stream, const std::function<bool(std::string_view)>& line) {
  constexpr size_t kBlock = 1 << 16;
  const int descriptor = fileno(stream);
  std::vector<char> buffer(kBlock);
  size_t begin = 0;    // the first byte of the line being read
  size_t end = 0;      // the end of the bytes read
  size_t scanned = 0;  // bytes from `begin` known to hold no '\n'
  for (;;) {
    const char* data = buffer.data();
    while (begin + scanned < end) {
      const void* found = std::memchr(data + begin + scanned, '\n', end - begin - scanned);
      if (found == nullptr) {
        scanned = end - begin;
        break;
      }
      const size_t newline = static_cast<size_t>(static_cast<const char*>(found) - data);
      std::string_view text(data + begin, newline - begin);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      begin = newline + 1;
      scanned = 0;
      if (!line(text)) return true;
    }
    // The unfinished line moves to the front; a line longer than the buffer grows it.
    if (begin != 0) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (end == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t got = read(descriptor, buffer.data() + end, buffer.size() - end);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    end += static_cast<size_t>(got);
  }
  if (begin != end) line(std::string_view(buffer.data() + begin, end - begin));
  return true;
}

#endif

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
#if defined(_WIN32)
  // The UTF-8 name through its wide form, whatever the ANSI code page.
  std::wstring wide;
  stream_ = dbtools::wideFromUtf8(path, &wide) ? _wfopen(wide.c_str(), L"rb") : nullptr;
#else
  stream_ = std::fopen(path.c_str(), "rb");
#endif
  if (stream_ == nullptr) {
    *error = "cannot open " + shown + ": " + std::strerror(errno);
    return false;
  }
  owned_ = true;
  return true;
}

}  // namespace urlskip::cli
