// The helper's two pipes: request lines in, reply lines out.
//
// LineReader reads a file descriptor in large blocks and hands out lines without their "\n".
// It keeps at most `maxLine` bytes of a line: a longer line is handed out once, cut to that
// length and marked truncated, and the rest of it is skipped; so no input can make it hold
// more than about `maxLine` plus one block. A last line without "\n" is handed out at the end.
// Single-threaded.
//
// ReplyWriter writes whole replies: each call's text (one reply, or several whole replies
// gathered by one thread) goes out with one write(), looping only on a partial write and
// under its lock, so replies of concurrent workers never interleave or split. After a failed
// write it drops every later text and failed() says so. Thread-safe.
#ifndef URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_IO_H_
#define URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_IO_H_

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace urlskip::cli {

inline constexpr size_t kMaxRequestLine = size_t{64} * 1024;

class LineReader {
 public:
  explicit LineReader(int fd, size_t maxLine = kMaxRequestLine);

  // The next line; false at the end of the input (or on a read error).
  bool next(std::string* line, bool* truncated);

  // True when a whole line is already buffered, so next() will not block.
  bool hasBufferedLine() const;

 private:
  bool fill();

  int fd_;
  size_t maxLine_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool skipping_ = false;  // dropping the rest of a line handed out cut
};

class ReplyWriter {
 public:
  explicit ReplyWriter(int fd) : fd_(fd) {}

  void write(std::string_view reply);
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  int fd_;
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
};

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_IO_H_
