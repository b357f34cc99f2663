// TextBuffer and InlineText<N>: a byte buffer that keeps its contents inline and moves to core
// memory only when it outgrows its inline capacity.
//
// Used for the URL's working copy (256 bytes inline) and for log texts (1024 bytes inline), so
// that the common case allocates nothing. TextBuffer is the size-independent interface; an
// InlineText<N> provides the inline storage.
//
// Invariants:
//  - size() <= capacity(); data() points at the inline storage until the first growth.
//  - The contents are not NUL-terminated unless c_str() is called, which needs one byte of room
//    beyond size() (so an InlineText<1024> holds a 1023-byte text plus its end mark inline).
//  - Heap storage comes from and returns to the core's allocation rules.
//
// Thread-safety: a buffer belongs to one thread at a time; buffers share nothing.
#ifndef URLSKIP_SRC_BASE_TEXT_BUFFER_H_
#define URLSKIP_SRC_BASE_TEXT_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "src/base/allocation_hooks.h"

namespace urlskip {

class TextBuffer {
 public:
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  bool onHeap() const { return data_ != inlineData_; }
  std::string_view view() const { return {data_, size_}; }

  void clear() { size_ = 0; }
  void reserve(size_t capacity) {
    if (capacity > capacity_) grow(capacity);
  }
  void append(std::string_view text) {
    if (text.empty()) return;
    reserve(size_ + text.size());
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  // Adds `count` bytes whose contents the caller writes next, and returns where they start.
  char* appendUnwritten(size_t count) {
    reserve(size_ + count);
    char* const start = data_ + size_;
    size_ += count;
    return start;
  }
  void append(char c) {
    reserve(size_ + 1);
    data_[size_++] = c;
  }
  void appendDecimal(uint64_t value) {
    char digits[20];
    size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    reserve(size_ + count);
    while (count != 0) data_[size_++] = digits[--count];
  }
  void appendDecimal(int64_t value) {
    if (value < 0) {
      append('-');
      appendDecimal(static_cast<uint64_t>(0) - static_cast<uint64_t>(value));
    } else {
      appendDecimal(static_cast<uint64_t>(value));
    }
  }
  // The contents followed by a NUL that is not counted in size().
  const char* c_str() {
    reserve(size_ + 1);
    data_[size_] = '\0';
    return data_;
  }

 protected:
  TextBuffer(char* inlineData, size_t inlineCapacity)
      : data_(inlineData), size_(0), capacity_(inlineCapacity), inlineData_(inlineData) {}
  ~TextBuffer() {
    if (onHeap()) coreRelease(data_, capacity_, 1);
  }

 private:
  void grow(size_t needed) {
    size_t capacity = capacity_ * 2;
    if (capacity < needed) capacity = needed;
    if (onHeap()) {
      data_ = static_cast<char*>(coreReallocate(data_, capacity_, 1, capacity));
    } else {
      char* heap = static_cast<char*>(coreAllocate(capacity, 1));
      std::memcpy(heap, data_, size_);
      data_ = heap;
    }
    capacity_ = capacity;
  }

  char* data_;
  size_t size_;
  size_t capacity_;
  char* inlineData_;
};

template <size_t N>
class InlineText : public TextBuffer {
 public:
  InlineText() : TextBuffer(storage_, N) {}
  explicit InlineText(std::string_view text) : InlineText() { append(text); }

 private:
  char storage_[N];
};

}  // namespace urlskip

#endif  // URLSKIP_SRC_BASE_TEXT_BUFFER_H_
