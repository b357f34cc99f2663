// A test host for the module library: loads it with dlopen as a host does and offers a host
// allocator that counts, fails or throws, a capturing log sink, URL check messages and small
// database folders.
#ifndef URLSKIP_TESTS_SUPPORT_SHELL_TEST_HOST_H_
#define URLSKIP_TESTS_SUPPORT_SHELL_TEST_HOST_H_

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/raw_database.h"
#include "vorn/host_allocator.h"
#include "vorn/log.h"
#include "vorn/module_host.h"
#include "vorn/module_interface.h"
#include "vorn/url_check_message.h"

namespace urlskip::testing_support {

// The module's two exports, from one dlopen (LoadLibraryW) per process (the module's
// process-wide state, like its logger registration, lives as long as the process anyway).
struct ModuleLibrary {
  VornModuleInitFn init = nullptr;
  VornModuleUninitFn uninit = nullptr;

  static const ModuleLibrary& get() {
    static const ModuleLibrary library = [] {
      ModuleLibrary loaded;
#if defined(_WIN32)
      HMODULE handle = LoadLibraryExA(URLSKIP_MODULE_PATH, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (handle == nullptr) {
        ADD_FAILURE() << "LoadLibrary " << URLSKIP_MODULE_PATH << ": error " << GetLastError();
        return loaded;
      }
      loaded.init = reinterpret_cast<VornModuleInitFn>(
          reinterpret_cast<void (*)()>(GetProcAddress(handle, "Init")));
      loaded.uninit = reinterpret_cast<VornModuleUninitFn>(
          reinterpret_cast<void (*)()>(GetProcAddress(handle, "Uninit")));
#else
      void* handle = dlopen(URLSKIP_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        ADD_FAILURE() << "dlopen: " << dlerror();
        return loaded;
      }
      loaded.init = reinterpret_cast<VornModuleInitFn>(dlsym(handle, "Init"));
      loaded.uninit = reinterpret_cast<VornModuleUninitFn>(dlsym(handle, "Uninit"));
#endif
      return loaded;
    }();
    return library;
  }
};

// Mode::RaiseHostException (Windows) raises what a host built with the platform's C++ toolchain
// throws: a structured exception with code 0xE06D7363, which this toolchain's catch does not see.
class TestAllocator : public VORN::HostAllocator {
 public:
  enum class Mode { Normal, ReturnNull, Throw, RaiseHostException };
  static constexpr uint32_t kHostCxxExceptionCode = 0xE06D7363u;

  void* Allocate(size_t size) override {
    allocations_.fetch_add(1);
    if (mode_ == Mode::ReturnNull) return nullptr;
    if (mode_ == Mode::Throw) throw std::bad_alloc();
#if defined(_WIN32)
    if (mode_ == Mode::RaiseHostException) {
      // The platform's throw passes a magic number, the object and its type information.
      const ULONG_PTR arguments[4] = {0x19930520, 0, 0, 0};
      RaiseException(kHostCxxExceptionCode, EXCEPTION_NONCONTINUABLE, 4, arguments);
    }
#endif
    void* block = std::malloc(size == 0 ? 1 : size);
    std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(block);
    return block;
  }
  bool Free(void* block, uint64_t& zero) override {
    frees_.fetch_add(1);
    zeroWasZero_ = zeroWasZero_ && zero == 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      freed_.push_back(block);
      live_.erase(block);
    }
    std::free(block);
    return true;
  }
  void* Reallocate(void* block, size_t newSize) override {
    reallocations_.fetch_add(1);
    void* fresh = std::realloc(block, newSize);
    if (fresh != nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      live_.erase(block);
      live_.insert(fresh);
    }
    return fresh;
  }

  void setMode(Mode mode) { mode_ = mode; }
  uint64_t allocations() const { return allocations_.load(); }
  uint64_t frees() const { return frees_.load(); }
  uint64_t reallocations() const { return reallocations_.load(); }
  uint64_t calls() const { return allocations() + frees() + reallocations(); }
  size_t liveBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
  }
  bool owns(const void* block) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(const_cast<void*>(block)) != 0;
  }
  std::vector<void*> freed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return freed_;
  }
  bool zeroWasZero() const { return zeroWasZero_; }

 private:
  std::atomic<Mode> mode_{Mode::Normal};
  std::atomic<uint64_t> allocations_{0};
  std::atomic<uint64_t> frees_{0};
  std::atomic<uint64_t> reallocations_{0};
  std::atomic<bool> zeroWasZero_{true};
  mutable std::mutex mutex_;
  std::set<void*> live_;
  std::vector<void*> freed_;
};

class TestModuleHost : public VORN::ModuleHost {
 public:
  explicit TestModuleHost(std::string folder) : folder_(std::move(folder)) {}
  const char* GetDataFolder() override {
    ++calls;
    return folder_.c_str();
  }
  int calls = 0;

 private:
  std::string folder_;
};

// Collects every record libvorn receives while it exists.
class RecordSink {
 public:
  RecordSink() {
    Pellox::Log::SetSink([this](const Pellox::Log::Record& record) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    });
  }
  ~RecordSink() { Pellox::Log::SetSink(nullptr); }
  RecordSink(const RecordSink&) = delete;
  RecordSink& operator=(const RecordSink&) = delete;

  std::vector<Pellox::Log::Record> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Pellox::Log::Record> taken;
    taken.swap(records_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::vector<Pellox::Log::Record> records_;
};

// The seven output locations of a URL check, filled with a pattern before each check.
struct CheckOutputs {
  static constexpr uint8_t kFill = 0xA5;
  uint64_t categoryMaskLow;
  uint64_t categoryMaskHigh;
  uint32_t domainValue;
  uint32_t resultKind;
  uint8_t valueFlag16;
  uint8_t reserved0;
  uint8_t reserved1;

  CheckOutputs() { fill(); }
  void fill() { std::memset(static_cast<void*>(this), kFill, sizeof *this); }
  bool untouched() const {
    CheckOutputs pattern;
    return categoryMaskLow == pattern.categoryMaskLow &&
           categoryMaskHigh == pattern.categoryMaskHigh && domainValue == pattern.domainValue &&
           resultKind == pattern.resultKind && valueFlag16 == kFill && reserved0 == kFill &&
           reserved1 == kFill;
  }
  VORN::UrlCheckMessage::Outputs pointers() {
    return {&categoryMaskLow, &categoryMaskHigh, &domainValue, &valueFlag16,
            &reserved0,       &reserved1,        &resultKind};
  }
};

// A URL check message with its own storage.
class MessageBuffer {
 public:
  MessageBuffer(uint32_t code, CheckOutputs& outputs, std::string_view url)
      : bytes_(new unsigned char[VORN::UrlCheckMessage::Size(url.size())]) {
    VORN::UrlCheckMessage::Build(bytes_.get(), code, outputs.pointers(), url.data(), url.size());
  }
  const VORN::Module::Message* get() const {
    return reinterpret_cast<const VORN::Module::Message*>(bytes_.get());
  }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
};

// Writes folder/prsm.db holding the given names; combination 1 is {1, 5}, combination 2 {3}.
inline void writeDatabase(const std::string& folder,
                          const std::vector<std::pair<std::string, uint32_t>>& names) {
  const dbtools::RawDatabase db = dbtools::rawDatabaseFromNames(names, {1, 5, 3}, {0, 2});
  const std::vector<uint8_t> bytes = dbtools::encodeDatabaseFile(db);
  std::ofstream out(folder + "/prsm.db", std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Calls the operation at a virtual-table position the way a host that knows only positions
// does: the object's first word is its table, and `this` is the first argument.
template <typename Result, typename... Args>
Result callAtPosition(void* object, size_t position, Args... args) {
  void** table;
  std::memcpy(&table, object, sizeof table);
  Result (*function)(void*, Args...);
  std::memcpy(&function, &table[position], sizeof function);
  return function(object, args...);
}

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_SHELL_TEST_HOST_H_
