// The Windows variant of the tools' file access: CreateFileW on UTF-8 names converted to UTF-16,
// raw handle reads and writes (no text-mode translation can touch a database's bytes), and
// replacement with MoveFileExW. Other openers may read, write or delete a file while it is read.
#include <atomic>
#include <string>

#include "tools/dbtools/file_io.h"
#include "tools/dbtools/wide_text_windows.h"

namespace urlskip::dbtools {
namespace {

std::string describe(const std::string& what, const std::string& path, DWORD code) {
  return what + " '" + path + "': " + systemMessageText(code);
}

// A handle closed when the owner goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  bool close() {
    if (!valid()) return true;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

bool writeAll(HANDLE handle, const uint8_t* data, size_t size) {
  while (size != 0) {
    const DWORD request = size < (DWORD{1} << 30) ? static_cast<DWORD>(size) : DWORD{1} << 30;
    DWORD written = 0;
    if (!WriteFile(handle, data, request, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

bool readWholeFile(const std::string& path, std::string* contents, std::string* error) {
  std::wstring wide;
  if (!wideFromUtf8(path, &wide)) {
    *error = describe("cannot open", path, ERROR_INVALID_NAME);
    return false;
  }
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    *error = describe("cannot open", path, GetLastError());
    return false;
  }
  contents->clear();
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;  // a pipe's end
      *error = describe("cannot read", path, code);
      return false;
    }
    if (got == 0) break;
    contents->append(buffer, got);
  }
  return true;
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
  static std::atomic<unsigned> counter{0};
  const std::string temporary = path + ".tmp." + std::to_string(GetCurrentProcessId()) + "." +
                                std::to_string(counter.fetch_add(1));
  std::wstring widePath;
  std::wstring wideTemporary;
  if (!wideFromUtf8(path, &widePath) || !wideFromUtf8(temporary, &wideTemporary)) {
    *error = describe("cannot create", temporary, ERROR_INVALID_NAME);
    return false;
  }
  Handle file(CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    *error = describe("cannot create", temporary, GetLastError());
    return false;
  }
  if (!writeAll(file.get(), bytes.data(), bytes.size()) || !FlushFileBuffers(file.get())) {
    *error = describe("cannot write", temporary, GetLastError());
    file.close();
    DeleteFileW(wideTemporary.c_str());
    return false;
  }
  if (!file.close()) {
    *error = describe("cannot write", temporary, GetLastError());
    DeleteFileW(wideTemporary.c_str());
    return false;
  }
  // Replaces the file in one step; write-through returns only once the move is on disk.
  if (!MoveFileExW(wideTemporary.c_str(), widePath.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = describe("cannot replace", path, GetLastError());
    DeleteFileW(wideTemporary.c_str());
    return false;
  }
  return true;
}

}  // namespace urlskip::dbtools
