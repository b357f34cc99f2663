#include "shell/host_memory.h"

#include <cstdint>
#include <cstdlib>

#include "src/base/allocation_hooks.h"

#if defined(_WIN32)
// shell/host_exception_windows.cc: the host's Allocate under a structured exception handler,
// null when the host throws an exception of the platform's C++ toolchain.
extern "C" void* urlskipCallHostAllocate(VORN::HostAllocator* allocator, size_t size);
#endif

namespace VORN::UrlSkip {

VORN::HostAllocator* hostAllocator = nullptr;

void* shellAllocate(size_t size) noexcept {
  VORN::HostAllocator* const allocator = hostAllocator;
  if (allocator == nullptr) return std::malloc(size);
  try {
#if defined(_WIN32)
    return urlskipCallHostAllocate(allocator, size);
#else
    return allocator->Allocate(size);
#endif
  } catch (...) {
    return nullptr;  // the core treats null as exhaustion
  }
}

void shellRelease(void* block) noexcept {
  VORN::HostAllocator* const allocator = hostAllocator;
  if (allocator == nullptr) {
    std::free(block);
    return;
  }
  uint64_t zero = 0;
  allocator->Free(block, zero);
}

void* shellReallocate(void* block, size_t newSize) noexcept {
  VORN::HostAllocator* const allocator = hostAllocator;
  if (allocator == nullptr) return std::realloc(block, newSize);
  return allocator->Reallocate(block, newSize);
}

void installMemoryEntries() {
  urlskip::allocationHooks = {&shellAllocate, &shellRelease, &shellReallocate};
}

}  // namespace VORN::UrlSkip
