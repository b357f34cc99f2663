// PlatformFile: the narrow platform layer through which the core reads a database file.
//
// A move-only owner of one open file handle (a descriptor on POSIX, a HANDLE on Windows), closed
// by the destructor or close(). The core needs only: open an existing file for reading (on
// Windows with read, write and delete sharing, so other processes may replace the file while it
// is read), read exactly n bytes, and ask how many bytes are left, so that no header field can
// make the parser allocate more than the file holds. A handle given to the constructor may be
// anything readable (a pipe, a memory file); only openForReading insists on a regular file.
//
// Thread-safety: one PlatformFile is used by one thread at a time; distinct ones are
// independent.
//
// Invariants: a default-constructed or moved-from PlatformFile owns nothing; reads on it fail.
#ifndef URLSKIP_SRC_PORT_PLATFORM_FILE_H_
#define URLSKIP_SRC_PORT_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/base/result.h"

namespace urlskip {

class PlatformFile {
 public:
  // The platform's handle as an integer: a file descriptor, or a HANDLE's bits. -1 is none on
  // both platforms.
  using NativeHandle = intptr_t;
  static constexpr NativeHandle kNoHandle = -1;

  PlatformFile() = default;
  // Takes ownership of an open handle.
  explicit PlatformFile(NativeHandle handle) : handle_(handle) {}
  PlatformFile(PlatformFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kNoHandle;
  }
  PlatformFile& operator=(PlatformFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = kNoHandle;
    }
    return *this;
  }
  PlatformFile(const PlatformFile&) = delete;
  PlatformFile& operator=(const PlatformFile&) = delete;
  ~PlatformFile() { close(); }

  // Opens an existing regular file for reading; the path is UTF-8 and need not be
  // NUL-terminated. Never blocks: anything that is not a regular file is refused before a byte
  // is read, a pipe, device or socket with Io(not a regular file), a directory with the system's
  // is-a-directory error. Io with the system's error for any other failure.
  static Result<PlatformFile> openForReading(std::string_view path);

  bool isOpen() const { return handle_ != kNoHandle; }
  NativeHandle nativeHandle() const { return handle_; }

  // Reads exactly `size` bytes: repeats short reads and interrupted reads. Io with the
  // unexpected-end condition when the file ends first, Io with the system's error otherwise.
  Status readExact(void* buffer, size_t size);

  // The bytes between the current position and the end of the file, when the platform can
  // tell (a regular file); false for pipes and the like.
  bool remainingSize(uint64_t* remaining) const;

  // Closes the handle; idempotent.
  void close();

 private:
  NativeHandle handle_ = kNoHandle;
};

}  // namespace urlskip

#endif  // URLSKIP_SRC_PORT_PLATFORM_FILE_H_
