// LogReader: the lines of one log file, plain or gzip-compressed, read in bounded memory.
//
// "-" names standard input. A gzip stream (several members in a row included) is inflated as
// it is read; anything else is read as it stands, so one reader serves `access.log`,
// `access.log.1.gz` and a pipe. A line is its bytes without the "\n" or "\r\n" that ends it;
// the last line needs no end.
//
// Memory: at most kMaxLineBytes of a line are kept. A longer line is handed over cut to that
// size with `truncated` set (its remaining bytes are skipped), so a log of one endless line
// costs no more than any other.
//
// Not thread-safe; one reader per file.
#ifndef URLSKIP_TOOLS_CLI_REPORT_LOG_READER_H_
#define URLSKIP_TOOLS_CLI_REPORT_LOG_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace urlskip::cli::report {

inline constexpr size_t kMaxLineBytes = size_t{1} << 20;

class LogReader {
 public:
  LogReader() = default;
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // Opens `path` ("-": standard input). On failure *error says "cannot open 'PATH': CAUSE".
  bool open(const std::string& path, std::string* error);

  struct Line {
    std::string_view text;  // valid until the next call
    uint64_t number = 0;    // 1-based
    bool truncated = false;
  };
  // The next line; false at the end of the input or on a read error (then failed() is true
  // and *error says why).
  bool next(Line* line, std::string* error);
  bool failed() const { return failed_; }

 private:
  bool fill(std::string* error);

  void* gz_ = nullptr;  // gzFile, for compressed input and pipes
  int fd_ = -1;         // a regular file that is not compressed is read directly
  std::string path_;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  uint64_t lineNumber_ = 0;
  std::string longLine_;  // a line that straddles buffer refills
};

}  // namespace urlskip::cli::report

#endif  // URLSKIP_TOOLS_CLI_REPORT_LOG_READER_H_
