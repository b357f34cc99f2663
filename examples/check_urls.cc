// check_urls: the smallest complete host of the URL-skip module.
//
//   check_urls [--module FILE] [--data DIR] URL...
//
// It loads the module, starts it with a host allocator, attaches a data folder (the module
// loads prsm.db from it), checks each URL with a URL check message and prints the answers, then
// deletes the module object and calls Uninit, in that order. Build it against an installed
// urlskip with find_package(urlskip) or pkg-config (see CMakeLists.txt beside this file).
//
// The module and the data folder are --module and --data, or else the paths the build names
// as URLSKIP_MODULE_PATH and URLSKIP_DATA_DIR (the CMake build defines both from the package;
// a pkg-config build passes the package's `module` and `datadir` variables at run time).
#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vorn/log.h"
#include "vorn/module_interface.h"
#include "vorn/url_check_message.h"
#include "vorn/urlskip_constants.h"

namespace {

// All module memory comes from here; this host simply uses the C heap.
class HeapAllocator final : public VORN::HostAllocator {
 public:
  void* Allocate(size_t size) override { return std::malloc(size); }
  bool Free(void* block, uint64_t& zero) override {
    std::free(block);
    zero = 0;
    return true;
  }
  void* Reallocate(void* block, size_t size) override { return std::realloc(block, size); }
};

// Names the data folder to AttachHost; the module keeps the pointer but reads only the folder.
class FolderHost final : public VORN::ModuleHost {
 public:
  explicit FolderHost(std::string folder) : folder_(std::move(folder)) {}
  const char* GetDataFolder() override { return folder_.c_str(); }

 private:
  std::string folder_;
};

#if !defined(URLSKIP_MODULE_PATH)
#define URLSKIP_MODULE_PATH ""
#endif
#if !defined(URLSKIP_DATA_DIR)
#define URLSKIP_DATA_DIR ""
#endif

}  // namespace

int main(int argc, char** argv) {
  std::string modulePath = URLSKIP_MODULE_PATH;
  std::string dataFolder = URLSKIP_DATA_DIR;
  std::vector<const char*> urls;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
      modulePath = argv[++i];
    } else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
      dataFolder = argv[++i];
    } else {
      urls.push_back(argv[i]);
    }
  }
  if (modulePath.empty() || dataFolder.empty()) {
    std::fprintf(
        stderr,
        "check_urls: name the module and the data folder: --module FILE --data DIR\n"
        "  (pkg-config --variable=module urlskip, pkg-config --variable=datadir urlskip)\n");
    return 2;
  }

  // The module's log records reach the host's log; print them as they come.
  Pellox::Log::SetSink([](const Pellox::Log::Record& record) {
    if (record.kind == Pellox::Log::Record::Kind::Text) {
      std::fprintf(stderr, "  log %u %s:%u %s\n", static_cast<unsigned>(record.level),
                   record.file.c_str(), static_cast<unsigned>(record.line), record.text.c_str());
    }
  });

  void* library = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "check_urls: cannot load %s: %s\n", modulePath.c_str(), dlerror());
    return 1;
  }
  auto init = reinterpret_cast<VornModuleInitFn>(dlsym(library, "Init"));
  auto uninit = reinterpret_cast<VornModuleUninitFn>(dlsym(library, "Uninit"));
  HeapAllocator allocator;  // must outlive the module object
  VORN::Module::Interface* module =
      init != nullptr && uninit != nullptr ? init(&allocator) : nullptr;
  if (module == nullptr) {
    std::fprintf(stderr, "check_urls: %s did not start\n", modulePath.c_str());
    return 1;
  }

  FolderHost host(dataFolder);
  const bool loaded = module->AttachHost(&host);
  std::printf("database %s/%s: %s\n", dataFolder.c_str(), URLSKIP_DATABASE_FILE_NAME,
              loaded ? "loaded" : "not loaded (checks run against the empty database)");

  int status = loaded ? 0 : 1;
  for (const char* url : urls) {
    uint64_t low = 0, high = 0;
    uint32_t domainValue = URLSKIP_DOMAIN_VALUE_NONE, resultKind = 0;
    uint8_t flag16 = 0, reserved0 = 0, reserved1 = 0;
    std::vector<unsigned char> message(URLSKIP_MESSAGE_SIZE(std::strlen(url)));
    VORN::UrlCheckMessage::Build(
        message.data(), URLSKIP_MESSAGE_TYPE_URL_CHECK,
        {&low, &high, &domainValue, &flag16, &reserved0, &reserved1, &resultKind}, url,
        std::strlen(url));
    const bool ok =
        module->ProcessMessage(reinterpret_cast<const VORN::Module::Message*>(message.data()));
    std::printf("%s: %s, kind %" PRIu32, url, ok ? "true" : "false", resultKind);
    if (domainValue != URLSKIP_DOMAIN_VALUE_NONE) {
      std::printf(", value 0x%08" PRIX32 "%s", domainValue,
                  (domainValue & URLSKIP_FLAG_KIND4) != 0 ? " (kind4)" : "");
    }
    std::printf(", categories");
    for (unsigned c = 0; c < 128; ++c) {
      if ((((c < 64 ? low : high) >> (c % 64)) & 1) != 0) std::printf(" %u", c);
    }
    std::printf("%s\n", low == 0 && high == 0 ? " -" : "");
    if (!ok) status = 1;
  }

  VORN::Module::destroyModule(module);  // position 15: back to the allocator before Uninit
  uninit();
  dlclose(library);
  Pellox::Log::SetSink({});
  return status;
}
