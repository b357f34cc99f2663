/*
 * Bridges the tool's UTF-8 texts and the wide-character Windows calls: names are widened before a
 * file is opened, and the arguments and the executable's path are converted back to UTF-8.
 * Descriptors and streams for reading are opened in binary mode.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cli/common/platform.h"
#include "tools/dbtools/wide_text_windows.h"

namespace urlskip::cli {

std::string executableFolder() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A path that does not fit is cut and the buffer's size returned, so that length counts as
  // unknown.
  if (length == 0 || length >= path.size()) return ".";
  path.resize(length);
  const size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return ".";
  return dbtools::utf8FromWide(std::wstring_view(path).substr(0, separator));
}

char** utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // A count that differs from argc would leave the caller's argc wrong for the new array, so the
  // original arguments are kept.
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return argv;
  }
  // Kept for the whole run, like the argv the runtime hands main.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < count; ++i) texts.push_back(dbtools::utf8FromWide(wide[i]));
  LocalFree(wide);
  pointers.clear();
  // Pointers are taken only once all texts are stored: a growing vector moves its strings, and
  // short ones keep their characters inside the object. A second call would invalidate the
  // pointers returned by the first.
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers.data();
}

bool mayBatchStandardOutput() { return false; }

std::FILE* openFileForReading(const std::string& path) {
  std::wstring wide;
  if (!dbtools::wideFromUtf8(path, &wide)) {
    // The conversion is not a file call, so errno is set here for callers that report the cause
    // with strerror.
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(wide.c_str(), L"rb");
}

int openDescriptorForReading(const std::string& path) {
  std::wstring wide;
  if (!dbtools::wideFromUtf8(path, &wide)) {
    errno = EINVAL;
    return -1;
  }
  return _wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
}

int duplicateStandardInput() {
  _setmode(0, _O_BINARY);
  return _dup(0);
}

// Windows gives large pages only to processes holding a privilege that ordinary users lack,
// so the block is an ordinary aligned one.
void* allocateHugePageBlock(size_t size) { return _aligned_malloc(size, size_t{2} << 20); }

// Memory from _aligned_malloc must go back through _aligned_free; plain free would corrupt the
// heap.
void releaseHugePageBlock(void* block) { _aligned_free(block); }

void holdReloadSignalUntilReady(int /*argc*/, char** /*argv*/) {}

}  // namespace urlskip::cli
