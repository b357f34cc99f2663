#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "src/port/os_error.h"
#include "tools/cli/database/database_file.h"
#include "tools/dbtools/wide_text_windows.h"

namespace urlskip::cli {

int openInspectionInput(const std::string& path, bool* folder) {
  *folder = false;
  if (path == "-") {
    _setmode(STDIN_FILENO, _O_BINARY);
    return STDIN_FILENO;
  }
  std::wstring wide;
  if (!dbtools::wideFromUtf8(path, &wide)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
  // Windows refuses to open a folder at all; the caller says so as elsewhere.
  if (fd < 0) *folder = std::filesystem::is_directory(std::filesystem::u8path(path));
  return fd;
}

Result<PlatformFile> standardInputFile() {
  // The platform layer owns a HANDLE there: a duplicate of standard input's.
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(),
                       &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return LookupError::io(ioErrorFromSystem(lastSystemError()));
  }
  return PlatformFile(reinterpret_cast<PlatformFile::NativeHandle>(handle));
}

Result<PlatformFile> temporaryFileWith(std::string_view bytes) {
  // A temporary file that goes away with its handle (msvcrt's tmpfile writes to the drive's
  // root, which users may not write to), read by the parser as the original would be.
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"udb", 0, name) == 0) {
    return LookupError::io(ioErrorFromSystem(lastSystemError()));
  }
  const HANDLE handle =
      CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LookupError::io(ioErrorFromSystem(lastSystemError()));
  PlatformFile file(reinterpret_cast<PlatformFile::NativeHandle>(handle));
  for (size_t written = 0; written < bytes.size();) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
    if (!WriteFile(handle, bytes.data() + written, chunk, &put, nullptr) || put == 0) {
      return LookupError::io(ioErrorFromSystem(lastSystemError()));
    }
    written += put;
  }
  if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return LookupError::io(ioErrorFromSystem(lastSystemError()));
  }
  return file;
}

}  // namespace urlskip::cli
