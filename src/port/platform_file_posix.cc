// The POSIX variant of the platform layer: stat(2), open(2), read(2), fstat(2), close(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "src/base/text_buffer.h"
#include "src/port/os_error.h"
#include "src/port/platform_file.h"

namespace urlskip {
namespace {

// read(2) transfers at most about 2 GiB per call on Linux; larger requests are split.
constexpr size_t kMaxReadChunk = size_t{1} << 30;

int descriptorOf(PlatformFile::NativeHandle handle) { return static_cast<int>(handle); }

// A directory keeps the error its first read would give; pipes, devices and sockets are
// refused as not regular files.
Status checkReadableKind(mode_t mode) {
  if (S_ISREG(mode)) return Status::success();
  if (S_ISDIR(mode)) return LookupError::io(ioErrorFromSystem(EISDIR));
  return LookupError::io(IoError::notRegularFile());
}

}  // namespace

Result<PlatformFile> PlatformFile::openForReading(std::string_view path) {
  InlineText<256> terminated(path);
  // A NUL inside the text would silently open a shorter path.
  if (path.find('\0') != std::string_view::npos) {
    return LookupError::io(ioErrorFromSystem(EINVAL));
  }
  // Only a regular file is read. A FIFO would block the open until a writer comes and every
  // read until it writes; a device such as /dev/zero never ends; opening some devices has
  // effects of its own. So the path is looked at before it is opened, the open itself cannot
  // block, and the opened descriptor is checked again, since the path may have been replaced in
  // between.
  struct stat info;
  if (::stat(terminated.c_str(), &info) != 0) return LookupError::io(ioErrorFromSystem(errno));
  if (Status kind = checkReadableKind(info.st_mode); !kind.ok()) return kind.error();

  int fd;
  do {
    fd = ::open(terminated.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LookupError::io(ioErrorFromSystem(errno));
  PlatformFile file(static_cast<NativeHandle>(fd));

  if (::fstat(fd, &info) != 0) return LookupError::io(ioErrorFromSystem(errno));
  if (Status kind = checkReadableKind(info.st_mode); !kind.ok()) return kind.error();
  // Reads of a regular file never wait on O_NONBLOCK's account, but the flag is not part of
  // the contract: clear it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return LookupError::io(ioErrorFromSystem(errno));
  }
  return file;
}

Status PlatformFile::readExact(void* buffer, size_t size) {
  if (!isOpen()) return LookupError::io(ioErrorFromSystem(EBADF));
  auto* out = static_cast<unsigned char*>(buffer);
  while (size != 0) {
    const size_t request = size < kMaxReadChunk ? size : kMaxReadChunk;
    const ssize_t got = ::read(descriptorOf(handle_), out, request);
    if (got < 0) {
      if (errno == EINTR) continue;
      return LookupError::io(ioErrorFromSystem(errno));
    }
    if (got == 0) return LookupError::io(IoError::unexpectedEof());
    out += got;
    size -= static_cast<size_t>(got);
  }
  return Status::success();
}

bool PlatformFile::remainingSize(uint64_t* remaining) const {
  if (!isOpen()) return false;
  struct stat info;
  if (::fstat(descriptorOf(handle_), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Asking for the position moves nothing.
  const off_t position = ::lseek(descriptorOf(handle_), 0, SEEK_CUR);
  if (position < 0) return false;
  *remaining = info.st_size > position ? static_cast<uint64_t>(info.st_size - position) : 0;
  return true;
}

void PlatformFile::close() {
  if (!isOpen()) return;
  // The descriptor is released even when close reports an error; retrying could close a
  // descriptor that another thread has been given meanwhile.
  ::close(descriptorOf(handle_));
  handle_ = kNoHandle;
}

}  // namespace urlskip
