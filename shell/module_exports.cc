// The module library's two exports.
//
// Init(allocator): records the allocator (also when null), obtains the object's storage from it
// (or malloc), and only when that succeeded constructs the object, installs the shell's memory
// entries, registers the shell's log entry (level filter Debug) and creates the engine.
// Uninit(): forgets the allocator; everything else stays, and later releases go to the C
// runtime heap. Neither takes a lock: they must not overlap any other call into the module.
#include <new>
#include <type_traits>

#include "shell/host_memory.h"
#include "shell/log_bridge.h"
#include "shell/url_skip_module.h"
#include "src/base/logger.h"
#include "src/engine/public_api.h"

static_assert(std::is_same_v<decltype(&VORN::UrlSkip::shellLogEntry), urlskip::HostLogWriter>,
              "the shell's log entry is the core's host writer");

// On Windows the exports come from urlskip.def; elsewhere from the default visibility here and
// the version script.
#if defined(_WIN32)
#define URLSKIP_EXPORT
#else
#define URLSKIP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

URLSKIP_EXPORT VORN::Module::Interface* Init(VORN::HostAllocator* allocator) {
  using VORN::UrlSkip::UrlSkipModule;
  VORN::UrlSkip::hostAllocator = allocator;
  void* storage = VORN::UrlSkip::shellAllocate(sizeof(UrlSkipModule));
  if (storage == nullptr) return nullptr;
  auto* module = ::new (storage) UrlSkipModule();
  VORN::UrlSkip::installMemoryEntries();
  urlskip::registerLogger(&VORN::UrlSkip::shellLogEntry);
  createLookupEngine(module->engine());
  return module;
}

URLSKIP_EXPORT void Uninit() { VORN::UrlSkip::hostAllocator = nullptr; }

}  // extern "C"
