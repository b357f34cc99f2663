#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "src/port/os_error.h"
#include "tools/cli/database/database_file.h"

namespace urlskip::cli {

int openInspectionInput(const std::string& path, bool* folder) {
  *folder = false;
  return path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

Result<PlatformFile> standardInputFile() {
  const int fd = ::dup(STDIN_FILENO);
  if (fd < 0) return LookupError::io(ioErrorFromSystem(errno));
  return PlatformFile(fd);
}

Result<PlatformFile> temporaryFileWith(std::string_view bytes) {
  // An unnamed temporary file.
  std::FILE* temporary = std::tmpfile();
  if (temporary == nullptr ||
      std::fwrite(bytes.data(), 1, bytes.size(), temporary) != bytes.size() ||
      std::fflush(temporary) != 0) {
    if (temporary != nullptr) std::fclose(temporary);
    return LookupError::io(IoError::unexpectedEof());
  }
  const int fd = ::dup(fileno(temporary));
  std::fclose(temporary);
  if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) ::close(fd);
    return LookupError::io(IoError::unexpectedEof());
  }
  return PlatformFile(fd);
}

}  // namespace urlskip::cli
