/*
 * Splits a descriptor's input into lines of bounded length and writes replies back whole. The
 * reader keeps its unread bytes between begin_ and end_ of a fixed buffer; an overlong line is
 * handed out cut short, and skipping_ then makes later calls discard the rest of it.
 */
#include "tools/cli/squid/squid_helper_io.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace urlskip::cli {
namespace {

constexpr size_t kReadBlock = size_t{64} * 1024;

}  // namespace

LineReader::LineReader(int fd, size_t maxLine)
    : fd_(fd), maxLine_(maxLine), buffer_(maxLine + kReadBlock) {}

bool LineReader::fill() {
  if (eof_) return false;
  // Moving the unread bytes to the front makes room. next() calls this with at most maxLine_ of
  // them, so at least kReadBlock bytes stay free; a read of zero bytes would look like the end of
  // input.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got > 0) {
      end_ += static_cast<size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    eof_ = true;
    return false;
  }
}

bool LineReader::hasBufferedLine() const {
  const char* start = buffer_.data() + begin_;
  const char* end = buffer_.data() + end_;
  if (skipping_) {
    // The first newline only ends the line being skipped.
    const void* newline = std::memchr(start, '\n', static_cast<size_t>(end - start));
    if (newline == nullptr) return false;
    start = static_cast<const char*>(newline) + 1;
  }
  return std::memchr(start, '\n', static_cast<size_t>(end - start)) != nullptr;
}

bool LineReader::next(std::string* line, bool* truncated) {
  *truncated = false;
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const size_t available = end_ - begin_;
    const void* newline = std::memchr(start, '\n', available);
    if (newline != nullptr) {
      const size_t length = static_cast<size_t>(static_cast<const char*>(newline) - start);
      begin_ += length + 1;
      if (skipping_) {
        // This newline ends the line whose beginning was already returned, so the search goes on
        // with the following one.
        skipping_ = false;
        continue;
      }
      *truncated = length > maxLine_;
      line->assign(start, *truncated ? maxLine_ : length);
      return true;
    }
    if (skipping_) {
      begin_ = end_ = 0;
    } else if (available > maxLine_) {
      // Hand out the beginning now and skip the rest of the line.
      line->assign(start, maxLine_);
      *truncated = true;
      begin_ = end_ = 0;
      skipping_ = true;
      return true;
    }
    if (!fill()) {
      // Input that ends without a newline still yields its last line, unless that is the tail of a
      // skipped one.
      if (skipping_ || end_ == begin_) return false;
      line->assign(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_ = 0;
      return true;
    }
  }
}

void ReplyWriter::write(std::string_view reply) {
  // Held until the whole reply is out, since one write may take only part of it and another
  // thread's reply could land in between. After a failure, later replies are dropped.
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_.load(std::memory_order_relaxed)) return;
  while (!reply.empty()) {
    const ssize_t put = ::write(fd_, reply.data(), reply.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed_.store(true, std::memory_order_relaxed);
      return;
    }
    reply.remove_prefix(static_cast<size_t>(put));
  }
}

}  // namespace urlskip::cli
