// The Windows variant of writeStandardErrorNow.
//
// A disk file or a console takes a write without waiting on a reader. A pipe offers no way to
// ask for room or to write without waiting on an anonymous pipe whose mode the host owns, so a
// line for a pipe (or for anything of unknown type) is dropped.
#include <windows.h>

#include <atomic>

#include "src/port/standard_error.h"

namespace urlskip {
namespace {

std::atomic_flag writing = ATOMIC_FLAG_INIT;

bool writeLine(const char* data, DWORD size) {
  const HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return false;
  const DWORD type = ::GetFileType(stream);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) return false;
  DWORD written = 0;
  return ::WriteFile(stream, data, size, &written, nullptr) != 0 && written == size;
}

}  // namespace

bool writeStandardErrorNow(std::string_view line) {
  if (line.empty()) return true;
  if (writing.test_and_set(std::memory_order_acquire)) return false;
  constexpr size_t kMaxLine = 4096;
  const size_t size = line.size() < kMaxLine ? line.size() : kMaxLine;
  const bool whole = writeLine(line.data(), static_cast<DWORD>(size)) && size == line.size();
  writing.clear(std::memory_order_release);
  return whole;
}

}  // namespace urlskip
