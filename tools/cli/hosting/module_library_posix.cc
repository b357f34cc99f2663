// LoadedModule on POSIX systems: dlopen with the symbols kept local to the module.
#include <dlfcn.h>

#include "tools/cli/hosting/hosted_module.h"

namespace urlskip::cli {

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
