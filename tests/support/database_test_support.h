// Helpers for the database tests: hand a byte string to the parser through a real file handle.
#ifndef URLSKIP_TESTS_SUPPORT_DATABASE_TEST_SUPPORT_H_
#define URLSKIP_TESTS_SUPPORT_DATABASE_TEST_SUPPORT_H_

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <string>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <vector>

#include "src/port/platform_file.h"

namespace urlskip::testing_support {

// An in-memory file (a regular file to fstat) holding `bytes`, positioned at its start.
inline PlatformFile memoryFile(const std::vector<uint8_t>& bytes) {
#if defined(_WIN32)
  // A temporary file that goes away with its handle.
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, folder);
  GetTempFileNameW(folder, L"udb", 0, name);
  HANDLE handle =
      CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  size_t written = 0;
  while (written < bytes.size()) {
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &put,
                   nullptr) ||
        put == 0) {
      break;
    }
    written += put;
  }
  SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
  return PlatformFile(reinterpret_cast<PlatformFile::NativeHandle>(handle));
#else
  const int fd = memfd_create("database", MFD_CLOEXEC);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (got <= 0) break;
    written += static_cast<size_t>(got);
  }
  ::lseek(fd, 0, SEEK_SET);
  return PlatformFile(fd);
#endif
}

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_DATABASE_TEST_SUPPORT_H_
