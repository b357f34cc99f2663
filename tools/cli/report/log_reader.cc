/*
 * Turns a file, pipe or standard input into lines. open picks one of two sources: a raw descriptor
 * for an uncompressed regular file, or a zlib stream for everything else. fill loads the next
 * block from that source into buffer_, and next cuts lines out of it, joining in longLine_ those
 * that cross a block boundary. The end of input and errors are remembered, so open comes first and
 * next is then called until it returns false.
 */
#include "tools/cli/report/log_reader.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "tools/cli/common/display_text.h"
#include "tools/cli/common/platform.h"

namespace urlskip::cli::report {
namespace {

constexpr size_t kReadBytes = size_t{1} << 18;

std::string shownPath(const std::string& path) {
  if (path == "-") return "standard input";
  std::string out = "'";
  appendDisplayText(out, path);
  return out + "'";
}

}  // namespace

// At most one of the two is set: once gzdopen has succeeded, gzclose also closes the descriptor.
LogReader::~LogReader() {
  if (gz_ != nullptr) gzclose(static_cast<gzFile>(gz_));
  if (fd_ >= 0) close(fd_);
}

bool LogReader::open(const std::string& path, std::string* error) {
  path_ = path;
  const int fd = path == "-" ? duplicateStandardInput() : openDescriptorForReading(path);
  if (fd < 0) {
    // Saved at once, because the stat call below may overwrite errno.
    const int cause = errno;
    // Windows refuses to open a folder with "permission denied"; say what it is everywhere.
    struct stat folder;
    if (path != "-" && stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
      *error = "cannot open " + shownPath(path) + ": it is a folder";
    } else {
      *error = "cannot open " + shownPath(path) + ": " + std::strerror(cause);
    }
    return false;
  }
  struct stat info;
  const bool stated = fstat(fd, &info) == 0;
  // POSIX systems let a folder be opened for reading, so it would otherwise fail only at the first
  // read.
  if (stated && S_ISDIR(info.st_mode)) {
    close(fd);
    *error = "cannot open " + shownPath(path) + ": it is a folder";
    return false;
  }
  buffer_.resize(kReadBytes);
  // A regular file without the gzip magic is read as it stands, without zlib's extra copy.
  if (stated && S_ISREG(info.st_mode)) {
    unsigned char magic[2] = {0, 0};
    // A file shorter than two bytes counts as plain. Only regular files are probed, since the
    // bytes read from a pipe could not be put back.
    const bool gzip = read(fd, magic, 2) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    // The rewind is needed for both outcomes, as zlib too must see the file from its first byte.
    if (lseek(fd, 0, SEEK_SET) == 0 && !gzip) {
      fd_ = fd;
      return true;
    }
  }
  gz_ = gzdopen(fd, "rb");
  if (gz_ == nullptr) {
    // A failed gzdopen leaves the descriptor open, so it is closed here.
    close(fd);
    *error = "cannot open " + shownPath(path) + ": out of memory";
    return false;
  }
  gzbuffer(static_cast<gzFile>(gz_), kReadBytes);
  return true;
}

bool LogReader::fill(std::string* error) {
  begin_ = end_ = 0;
  // Sticky after the end or an error: the source is not read again.
  if (eof_) return false;
  if (fd_ >= 0) {
    ssize_t got;
    do {
      got = read(fd_, buffer_.data(), kReadBytes);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      *error = "cannot read " + shownPath(path_) + ": " + std::strerror(errno);
      failed_ = true;
    }
    if (got <= 0) {
      eof_ = true;
      return false;
    }
    end_ = static_cast<size_t>(got);
    return true;
  }
  const int got =
      gzread(static_cast<gzFile>(gz_), buffer_.data(), static_cast<unsigned>(kReadBytes));
  if (got < 0) {
    int code = 0;
    const char* message = gzerror(static_cast<gzFile>(gz_), &code);
    *error = "cannot read " + shownPath(path_) + ": " +
             (code == Z_ERRNO ? std::strerror(errno) : message);
    failed_ = true;
    eof_ = true;
    return false;
  }
  if (got == 0) {
    // A gzip stream cut short ends quietly in gzread; gzerror tells.
    int code = 0;
    const char* message = gzerror(static_cast<gzFile>(gz_), &code);
    // Z_BUF_ERROR is kept apart because it means that the input stopped in the middle of a gzip
    // stream, which gets its own message.
    if (code != Z_OK && code != Z_BUF_ERROR) {
      *error = "cannot read " + shownPath(path_) + ": " + message;
      failed_ = true;
    } else if (code == Z_BUF_ERROR) {
      *error = "cannot read " + shownPath(path_) + ": the compressed stream ends early";
      failed_ = true;
    }
    eof_ = true;
    return false;
  }
  end_ = static_cast<size_t>(got);
  return true;
}

bool LogReader::next(Line* line, std::string* error) {
  longLine_.clear();
  bool truncated = false;
  bool any = false;
  for (;;) {
    if (begin_ == end_ && !fill(error)) {
      // A read error drops a partly gathered line, while a plain end of input hands it over as the
      // last line. Input that ends in a newline yields no extra empty line.
      if (failed_ || (!any && longLine_.empty())) return false;
      break;  // the last line had no end
    }
    any = true;
    const char* start = buffer_.data() + begin_;
    const size_t available = end_ - begin_;
    const void* found = std::memchr(start, '\n', available);
    const size_t taken =
        found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - start) : available;
    if (found != nullptr && longLine_.empty()) {
      // The common case: the whole line is in the buffer.
      begin_ += taken + 1;
      // Points straight into buffer_ without a copy, which is why the text lasts only until the
      // next call.
      line->text = std::string_view(start, taken > kMaxLineBytes ? kMaxLineBytes : taken);
      truncated = taken > kMaxLineBytes;
      ++lineNumber_;
      line->number = lineNumber_;
      line->truncated = truncated;
      // A cut line keeps a final '\r', since that byte comes from the middle of the line and not
      // from its end.
      if (!line->text.empty() && line->text.back() == '\r' && !truncated)
        line->text.remove_suffix(1);
      return true;
    }
    // With 1,048,000 bytes gathered, 576 more fit; of a longer piece only those are kept and the
    // line is marked as truncated.
    const size_t room = kMaxLineBytes - std::min(kMaxLineBytes, longLine_.size());
    if (taken > room) truncated = true;
    longLine_.append(start, taken < room ? taken : room);
    // Moves past the whole piece, including bytes that were not kept, so the search for the
    // newline goes on and the next line starts in the right place.
    begin_ += taken;
    if (found != nullptr) {
      ++begin_;
      break;
    }
  }
  ++lineNumber_;
  line->number = lineNumber_;
  line->truncated = truncated;
  line->text = longLine_;
  // Done on the joined text, so a "\r\n" split between two blocks is removed as well.
  if (!line->text.empty() && line->text.back() == '\r' && !truncated) line->text.remove_suffix(1);
  return true;
}

}  // namespace urlskip::cli::report
