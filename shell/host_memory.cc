#include "shell/host_memory.h"

#include <cstdint>
#include <cstdlib>

#include "src/base/allocation_hooks.h"

namespace VORN::UrlSkip {

VORN::HostAllocator* hostAllocator = nullptr;

void* shellAllocate(size_t size) noexcept {
  VORN::HostAllocator* const allocator = hostAllocator;
  if (allocator == nullptr) return std::malloc(size);
  try {
    return allocator->Allocate(size);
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
