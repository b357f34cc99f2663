// The Windows variant of the platform layer: CreateFileW with read, write and delete sharing,
// GetFileType, ReadFile, GetFileSizeEx, CloseHandle. Paths arrive in UTF-8 and are converted to
// the system's wide-character form.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "src/base/allocation_hooks.h"
#include "src/port/os_error.h"
#include "src/port/platform_file.h"

namespace urlskip {
namespace {

// ReadFile transfers at most a DWORD per call; larger requests are split.
constexpr size_t kMaxReadChunk = size_t{1} << 30;

HANDLE handleOf(PlatformFile::NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

LookupError systemError(DWORD error) {
  return LookupError::io(ioErrorFromSystem(static_cast<int>(error)));
}

// What opening something other than a file on disk gives, as on POSIX.
LookupError notAFileOnDisk() { return LookupError::io(IoError::notRegularFile()); }

// A wide-character copy of a UTF-8 text in core memory, NUL-terminated.
class WidePath {
 public:
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;
  ~WidePath() {
    if (text_ != nullptr) coreRelease(text_, capacity_ * sizeof(wchar_t), alignof(wchar_t));
  }

  static DWORD convert(std::string_view utf8, WidePath& out) {
    if (utf8.size() > static_cast<size_t>(INT32_MAX)) return ERROR_FILENAME_EXCED_RANGE;
    if (utf8.find('\0') != std::string_view::npos) return ERROR_INVALID_NAME;
    const int length = static_cast<int>(utf8.size());
    int wideLength = 0;
    if (length != 0) {
      wideLength =
          MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
      if (wideLength == 0) return GetLastError();
    }
    out.capacity_ = static_cast<size_t>(wideLength) + 1;
    out.text_ =
        static_cast<wchar_t*>(coreAllocate(out.capacity_ * sizeof(wchar_t), alignof(wchar_t)));
    if (length != 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length,
                                           out.text_, wideLength) != wideLength) {
      return GetLastError();
    }
    out.text_[wideLength] = L'\0';
    return ERROR_SUCCESS;
  }

  WidePath() = default;
  const wchar_t* text() const { return text_; }

 private:
  wchar_t* text_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace

Result<PlatformFile> PlatformFile::openForReading(std::string_view path) {
  WidePath wide;
  if (const DWORD error = WidePath::convert(path, wide); error != ERROR_SUCCESS) {
    return systemError(error);
  }
  HANDLE handle =
      CreateFileW(wide.text(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return systemError(GetLastError());
  // Only a file on disk is read. A named pipe (\\.\pipe\...) or a device path opens at once
  // but could block the first read for as long as the other side likes, so it is closed
  // before a byte is read.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return notAFileOnDisk();
  }
  return PlatformFile(reinterpret_cast<NativeHandle>(handle));
}

Status PlatformFile::readExact(void* buffer, size_t size) {
  if (!isOpen()) return systemError(ERROR_INVALID_HANDLE);
  auto* out = static_cast<unsigned char*>(buffer);
  while (size != 0) {
    const DWORD request = static_cast<DWORD>(size < kMaxReadChunk ? size : kMaxReadChunk);
    DWORD got = 0;
    if (!ReadFile(handleOf(handle_), out, request, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
        return LookupError::io(IoError::unexpectedEof());
      }
      return systemError(error);
    }
    if (got == 0) return LookupError::io(IoError::unexpectedEof());
    out += got;
    size -= got;
  }
  return Status::success();
}

bool PlatformFile::remainingSize(uint64_t* remaining) const {
  if (!isOpen() || GetFileType(handleOf(handle_)) != FILE_TYPE_DISK) return false;
  LARGE_INTEGER size;
  LARGE_INTEGER position;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (!GetFileSizeEx(handleOf(handle_), &size)) return false;
  // Asking for the position moves nothing.
  if (!SetFilePointerEx(handleOf(handle_), zero, &position, FILE_CURRENT)) return false;
  *remaining = size.QuadPart > position.QuadPart
                   ? static_cast<uint64_t>(size.QuadPart - position.QuadPart)
                   : 0;
  return true;
}

void PlatformFile::close() {
  if (!isOpen()) return;
  CloseHandle(handleOf(handle_));
  handle_ = kNoHandle;
}

}  // namespace urlskip
