// The POSIX side of hosting: large blocks on huge pages, and the module opened with dlopen,
// its symbols kept local to it.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

#include "tools/cli/common/platform.h"
#include "tools/cli/hosting/hosted_module.h"

namespace urlskip::cli {

void* ToolAllocator::Allocate(size_t size) {
  // Large blocks (the module's tables) on huge pages where the system offers them: the lookups
  // jump around tables of many MiB, and 2 MiB pages save most of their address translation
  // misses.
  // Its blocks are freed with std::free, as allocateHugePageBlock's are on POSIX systems.
  if (size >= size_t{2} << 20) return allocateHugePageBlock(size);
  return std::malloc(size);
}

LoadedModule::~LoadedModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool LoadedModule::open(const std::string& path, std::string* error) {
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
    handle_ = nullptr;
    return false;
  }
  return true;
}

}  // namespace urlskip::cli
