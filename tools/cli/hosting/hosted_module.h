// The host side of the commands that load the module (`urlskip check`, the Squid helper): what
// a host application provides to the module.
//
//  - ToolAllocator: a HostAllocator over the C runtime heap. On POSIX systems blocks of 2 MiB
//    and more are rounded up to whole 2 MiB pages and marked for huge pages.
//  - ToolModuleHost: a ModuleHost whose GetDataFolder names one folder.
//  - RecordCollector: installs itself as the libvorn sink and keeps every record it receives
//    until take() hands them over, so each call's records can be shown with the call. The sink
//    may be called from any thread; a record written before take() is called is taken by it.
//  - LoadedModule: the module library opened with dlopen (LoadLibraryW on Windows), with its
//    Init and Uninit.
//  - HostedModule: the one lifecycle of a hosted module, as both hosts of the tool run it: the
//    library opened, Init called with a ToolAllocator, and at the end the module object deleted
//    before Uninit (the order the host contract asks for).
//  - kModuleFileName: the module library's file name, as it is built beside the tool;
//    defaultModulePath and defaultDataFolder: where the commands find the module and the bundled
//    sample database when not told (the build tree, then the installed layout).
//  - CheckOutputs and sendUrlCheck: one URL check message (type 163) and its seven outputs.
//
// The allocation of blocks and the library's opening are platform code: hosted_module_posix.cc,
// hosted_module_windows.cc.
#ifndef URLSKIP_TOOLS_CLI_HOSTING_HOSTED_MODULE_H_
#define URLSKIP_TOOLS_CLI_HOSTING_HOSTED_MODULE_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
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

// The texts of the core's text records, joined by "; " (the shell's numeric records only
// repeat what they say), as a one-line reason: why a load failed, say.
std::string textRecordsJoined(const std::vector<Pellox::Log::Record>& records);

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

class HostedModule {
 public:
  HostedModule() = default;
  ~HostedModule() { stop(); }
  HostedModule(const HostedModule&) = delete;
  HostedModule& operator=(const HostedModule&) = delete;

  // Opens the module library; on failure *error tells why.
  bool open(const std::string& path, std::string* error) { return library_.open(path, error); }
  // Calls Init with the allocator, after open(); false (and Uninit called) when Init returns no
  // object.
  bool init();
  // Deletes the module object and calls Uninit; nothing once done or when init() failed.
  void stop();

  VORN::Module::Interface* module() const { return module_; }

 private:
  LoadedModule library_;
  ToolAllocator allocator_;
  VORN::Module::Interface* module_ = nullptr;
};

// The module library's file name, as it is built beside the tool.
#if defined(_WIN32)
inline constexpr const char* kModuleFileName = "urlskip.dll";
#else
inline constexpr const char* kModuleFileName = "liburlskip.so";
#endif

// The module built beside the tool, or the one of an installed layout (../lib/urlskip/).
std::string defaultModulePath();
// The folder of the bundled sample database: the build tree's data/, or the installed
// layout's share/urlskip/.
std::string defaultDataFolder();

// The seven output locations of a URL check message, as the module writes them. A caller that
// wants to see which the module wrote fills them with a pattern first.
struct CheckOutputs {
  uint64_t categoryMaskLow = 0;
  uint64_t categoryMaskHigh = 0;
  uint32_t domainValue = 0;
  uint32_t resultKind = 0;
  uint8_t valueFlag16 = 0;
  uint8_t reserved0 = 0;
  uint8_t reserved1 = 0;
};

// Sends `url` to `module` as a URL check message built in *message (a buffer that only grows,
// so one kept across checks pays no fill for a URL shorter than the longest so far) and returns
// ProcessMessage's answer; the outputs land in *outputs.
bool sendUrlCheck(VORN::Module::Interface* module, std::string_view url,
                  std::vector<unsigned char>* message, CheckOutputs* outputs);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_HOSTING_HOSTED_MODULE_H_
