// The Windows side of hosting: blocks from the C runtime heap, and the module opened with
// LoadLibraryExW, its own folder searched first.
#include <windows.h>

#include <cstdlib>

#include "tools/cli/hosting/hosted_module.h"
#include "tools/dbtools/wide_text_windows.h"

namespace urlskip::cli {

void* ToolAllocator::Allocate(size_t size) { return std::malloc(size); }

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

}  // namespace urlskip::cli
