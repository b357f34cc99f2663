// The host side of `urlskip check`: what a host application provides to the module.
//
//  - ToolAllocator: a HostAllocator over the C runtime heap. On POSIX systems blocks of 2 MiB
//    and more are rounded up to whole 2 MiB pages and marked for huge pages.
//  - ToolModuleHost: a ModuleHost whose GetDataFolder names one folder.
//  - RecordCollector: installs itself as the libvorn sink and keeps every record it receives
//    until take() hands them over, so each call's records can be shown with the call. The sink
//    may be called from any thread; a record written before take() is called is taken by it.
//  - LoadedModule: the module library opened with dlopen (LoadLibraryW on Windows), with its
//    Init and Uninit.
//  - Platform glue: the module's file name, the executable's folder, the arguments as UTF-8,
//    and on Windows a getline that reads standard input's bytes exactly (binary mode).
#ifndef URLSKIP_TOOLS_CLI_CHECK_HOST_H_
#define URLSKIP_TOOLS_CLI_CHECK_HOST_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vorn/host_allocator.h"
#include "vorn/log.h"
#include "vorn/module_host.h"
#include "vorn/module_interface.h"

namespace urlskip::cli {

class ToolAllocator final : public VORN::HostAllocator {
 public:
  void* Allocate(size_t size) override;
  bool Free(void* block, uint64_t& zero) override;
  void* Reallocate(void* block, size_t newSize) override;
};

class ToolModuleHost final : public VORN::ModuleHost {
 public:
  explicit ToolModuleHost(std::string folder) : folder_(std::move(folder)) {}
  const char* GetDataFolder() override { return folder_.c_str(); }

 private:
  std::string folder_;
};

class RecordCollector {
 public:
  RecordCollector();
  ~RecordCollector();
  RecordCollector(const RecordCollector&) = delete;
  RecordCollector& operator=(const RecordCollector&) = delete;

  std::vector<Pellox::Log::Record> take();

 private:
  std::mutex mutex_;
  std::vector<Pellox::Log::Record> records_;
  std::atomic<bool> pending_{false};  // records_ may hold records
};

class LoadedModule {
 public:
  LoadedModule() = default;
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // Opens the library and finds its two exports; on failure `*error` tells why.
  bool open(const std::string& path, std::string* error);

  VORN::Module::Interface* init(VORN::HostAllocator* allocator) const { return init_(allocator); }
  void uninit() const { uninit_(); }

 private:
  void* handle_ = nullptr;
  VornModuleInitFn init_ = nullptr;
  VornModuleUninitFn uninit_ = nullptr;
};

// The module library's file name, as it is built beside the tool.
#if defined(_WIN32)
inline constexpr const char* kModuleFileName = "urlskip.dll";
#else
inline constexpr const char* kModuleFileName = "liburlskip.so";
#endif

// The folder holding the running executable (from /proc/self/exe, GetModuleFileNameW on
// Windows), or "." when unknown. UTF-8.
std::string executableFolder();

// The program's arguments in UTF-8. On Windows they are rebuilt from the wide-character command
// line (the narrow argv is in the ANSI code page, which cannot hold every file name) and live
// until the process ends; elsewhere `argv` itself is returned.
char** utf8Arguments(int argc, char** argv);

#if defined(_WIN32)
// getline for the platforms without it: reads one line, its '\n' included, into *buffer
// (grown with realloc); -1 at the end of the stream. The stream is put in binary mode, so a
// line's bytes arrive exactly ("\r\n" stays two bytes, a 0x1A byte ends nothing).
long long getline(char** buffer, size_t* capacity, std::FILE* stream);
#endif

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_CHECK_HOST_H_
