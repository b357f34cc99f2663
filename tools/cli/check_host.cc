/*
 * Backs a command-line host for the module: memory from the C heap, captured log records, and a
 * shared library opened at run time with its two entry points looked up by name. Log records
 * arrive through a process-wide sink, wait in a mutex-guarded vector and leave in batches when the
 * caller takes them. The library must be opened successfully before its entry points are called,
 * because those calls go through pointers that are null until then. The path, argument and library
 * code comes in a Windows and a POSIX form, chosen at compile time.
 */
#include "tools/cli/check_host.h"

#if defined(_WIN32)
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "tools/dbtools/wide_text_windows.h"
#else
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>

namespace urlskip::cli {

void* ToolAllocator::Allocate(size_t size) {
#if !defined(_WIN32)
  // Large blocks (the module's tables) on huge pages where the system offers them: the lookups
  // jump around tables of many MiB, and 2 MiB pages save most of their address translation
  // misses.
  constexpr size_t kHugePage = size_t{2} << 20;
  if (size >= kHugePage) {
    if (size > SIZE_MAX - kHugePage) return nullptr;  // no address space holds it
    // The rounded size is a multiple of the alignment, as aligned_alloc requires: 3 MiB becomes 4
    // MiB, while exactly 2 MiB stays 2 MiB.
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    // The advice is only a hint, so its result is ignored and the block is usable either way.
    if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
    return block;
  }
#endif
  return std::malloc(size);
}

bool ToolAllocator::Free(void* block, uint64_t& zero) {
  zero = 0;
  // free accepts blocks from malloc and aligned_alloc alike, so nothing has to record which branch
  // made a block.
  std::free(block);
  return true;
}

void* ToolAllocator::Reallocate(void* block, size_t newSize) {
  // A block that moves here keeps its contents but not necessarily its 2 MiB alignment.
  return std::realloc(block, newSize);
}

RecordCollector::RecordCollector() {
  // The sink holds this object's address until the destructor removes it.
  Pellox::Log::SetSink([this](const Pellox::Log::Record& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
    pending_.store(true, std::memory_order_release);
  });
}

RecordCollector::~RecordCollector() { Pellox::Log::SetSink(nullptr); }

std::vector<Pellox::Log::Record> RecordCollector::take() {
  std::vector<Pellox::Log::Record> taken;
  // Most calls write no record: those take nothing without the lock.
  if (!pending_.load(std::memory_order_acquire)) return taken;
  std::lock_guard<std::mutex> lock(mutex_);
  taken.swap(records_);
  // Cleared under the same lock as the swap; otherwise a record pushed in between would lose its
  // flag and wait for a later one.
  pending_.store(false, std::memory_order_relaxed);
  return taken;
}

#if defined(_WIN32)

LoadedModule::~LoadedModule() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool LoadedModule::open(const std::string& path, std::string* error) {
  std::wstring wide;
  if (!dbtools::wideFromUtf8(path, &wide)) {
    *error = path + ": not a file name";
    return false;
  }
  // The altered search order finds the module's own vorn.dll in the module's folder first.
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    *error = path + ": " + dbtools::systemMessageText(GetLastError());
    return false;
  }
  init_ = reinterpret_cast<VornModuleInitFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "Init")));
  uninit_ = reinterpret_cast<VornModuleUninitFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "Uninit")));
  if (init_ == nullptr || uninit_ == nullptr) {
    *error = path + ": not a module (Init or Uninit missing)";
    FreeLibrary(module);
    return false;
  }
  handle_ = module;
  return true;
}

std::string executableFolder() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A path that does not fit is cut and reported with the full buffer size, so that length counts
  // as failure.
  if (length == 0 || length >= path.size()) return ".";
  path.resize(length);
  const size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return ".";
  return dbtools::utf8FromWide(std::wstring_view(path).substr(0, separator));
}

char** utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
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
  // Pointers are taken only once all texts are in place, since a growing vector can move short
  // strings and their characters.
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers.data();
}

long long getline(char** buffer, size_t* capacity, std::FILE* stream) {
  _setmode(_fileno(stream), _O_BINARY);
  size_t length = 0;
  int c;
  while ((c = std::fgetc(stream)) != EOF) {
    // Two bytes are needed: this character and the final zero. With a capacity of 128, length 126
    // still fits and length 127 grows the buffer to 256.
    if (length + 2 > *capacity) {
      const size_t grown = *capacity < 128 ? 128 : *capacity * 2;
      char* fresh = static_cast<char*>(std::realloc(*buffer, grown));
      if (fresh == nullptr) return -1;
      *buffer = fresh;
      *capacity = grown;
    }
    (*buffer)[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  // A last line without '\n' is still returned; only a read that got no bytes reports the end.
  if (length == 0) return -1;
  (*buffer)[length] = '\0';
  return static_cast<long long>(length);
}

#else

LoadedModule::~LoadedModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool LoadedModule::open(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here instead of during a later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "cannot open " + path;
    return false;
  }
  init_ = reinterpret_cast<VornModuleInitFn>(dlsym(handle_, "Init"));
  uninit_ = reinterpret_cast<VornModuleUninitFn>(dlsym(handle_, "Uninit"));
  if (init_ == nullptr || uninit_ == nullptr) {
    *error = path + ": not a module (Init or Uninit missing)";
    dlclose(handle_);
    // Reset so the destructor does not close the library a second time.
    handle_ = nullptr;
    return false;
  }
  return true;
}

std::string executableFolder() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts silently and adds no final zero, so a full buffer may hold a partial path.
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return ".";
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/opt/bin/tool" gives "/opt/bin"; "/tool" gives "/" rather than an empty string.
  return slash == 0 ? "/" : path.substr(0, slash);
}

char** utf8Arguments(int /*argc*/, char** argv) { return argv; }

#endif

}  // namespace urlskip::cli
