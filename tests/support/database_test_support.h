// Helpers for the database tests: hand a byte string to the parser through a real file handle.
#ifndef URLSKIP_TESTS_SUPPORT_DATABASE_TEST_SUPPORT_H_
#define URLSKIP_TESTS_SUPPORT_DATABASE_TEST_SUPPORT_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "src/port/platform_file.h"

namespace urlskip::testing_support {

// An in-memory file (a regular file to fstat) holding `bytes`, positioned at its start.
inline PlatformFile memoryFile(const std::vector<uint8_t>& bytes) {
  const int fd = memfd_create("database", MFD_CLOEXEC);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (got <= 0) break;
    written += static_cast<size_t>(got);
  }
  ::lseek(fd, 0, SEEK_SET);
  return PlatformFile(fd);
}

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_DATABASE_TEST_SUPPORT_H_
