#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/cli/common/input_lines.h"
#include "tools/dbtools/line_reader.h"

namespace urlskip::cli {

// The descriptor is read in large blocks and the lines are handed out from the block, with no
// copy and no lock per line. read() returns what has arrived, so a program that writes one line
// and waits for its answer is served at once.
bool forEachInputLine(std::FILE* stream, const std::function<bool(std::string_view)>& line,
                      std::string* error) {
  constexpr size_t kBlock = 1 << 16;
  const int descriptor = fileno(stream);
  std::vector<char> buffer(kBlock);
  size_t begin = 0;    // the first byte of the line being read
  size_t end = 0;      // the end of the bytes read
  size_t scanned = 0;  // bytes from `begin` known to hold no '\n'
  size_t number = 0;   // the lines handed out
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
      if (text.size() > dbtools::kMaxLineLength) {
        *error = overlongLineText(number + 1);
        return false;
      }
      ++number;
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      begin = newline + 1;
      scanned = 0;
      if (!line(text)) return true;
    }
    if (end - begin > dbtools::kMaxLineLength) {
      *error = overlongLineText(number + 1);
      return false;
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
      *error = std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    end += static_cast<size_t>(got);
  }
  if (begin != end) line(std::string_view(buffer.data() + begin, end - begin));
  return true;
}

}  // namespace urlskip::cli
