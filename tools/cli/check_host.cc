#include "tools/cli/check_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace urlskip::cli {

void* ToolAllocator::Allocate(size_t size) { return std::malloc(size); }

bool ToolAllocator::Free(void* block, uint64_t& zero) {
  zero = 0;
  std::free(block);
  return true;
}

void* ToolAllocator::Reallocate(void* block, size_t newSize) {
  return std::realloc(block, newSize);
}

RecordCollector::RecordCollector() {
  Pellox::Log::SetSink([this](const Pellox::Log::Record& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
  });
}

RecordCollector::~RecordCollector() { Pellox::Log::SetSink(nullptr); }

std::vector<Pellox::Log::Record> RecordCollector::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Pellox::Log::Record> taken;
  taken.swap(records_);
  return taken;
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

std::string executableFolder() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return ".";
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace urlskip::cli
