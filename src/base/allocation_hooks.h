// The core's allocation rules.
//
// Every byte the lookup core allocates goes through `allocationHooks`, a process-wide table of
// three entries (allocate, release, reallocate) that the module shell fills at Init with entries
// that pick the host allocator or the C runtime heap. Before the table is filled each entry
// stops the process with "internal error: entered unreachable code": the core must not allocate
// before Init. Tools and tests that use the core without the shell call useCRuntimeHeap().
//
// Alignment: blocks aligned to at most 8 bytes are passed through with no header. A block with a
// larger alignment is carved out of a raw block of size + alignment bytes; it starts at the next
// multiple of the alignment strictly above the raw address, and the raw address is stored in the
// 8 bytes just before it. This relies on raw blocks being aligned to at least 8.
//
// Exhausted memory is not an error the core recovers from: the core* functions end the process
// with a message on standard error. The raw* functions return null instead and exist for the
// memory bridge itself and its tests.
//
// The global operator new is deliberately not replaced (that would capture the whole host
// process); core containers use CoreAllocator instead.
#ifndef URLSKIP_SRC_BASE_ALLOCATION_HOOKS_H_
#define URLSKIP_SRC_BASE_ALLOCATION_HOOKS_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace urlskip {

struct AllocationHooks {
  void* (*allocate)(size_t size);
  void (*release)(void* block);
  void* (*reallocate)(void* block, size_t newSize);
};

// Written only by the shell's Init (or useCRuntimeHeap); read at every allocation.
extern AllocationHooks allocationHooks;

// Fills allocationHooks with malloc, free and realloc (for tools and tests without the shell).
void useCRuntimeHeap();

// The core's rules; null only on exhaustion of the underlying allocator.
void* rawAllocate(size_t size, size_t alignment);
void* rawAllocateZeroed(size_t size, size_t alignment);
void rawRelease(void* block, size_t size, size_t alignment);
void* rawReallocate(void* block, size_t oldSize, size_t alignment, size_t newSize);

// The same rules for the core's own use: exhaustion ends the process.
[[noreturn]] void memoryExhausted(size_t size, size_t alignment);
void* coreAllocate(size_t size, size_t alignment);
void* coreAllocateZeroed(size_t size, size_t alignment);
void coreRelease(void* block, size_t size, size_t alignment);
void* coreReallocate(void* block, size_t oldSize, size_t alignment, size_t newSize);

// Standard allocator over the core's rules, for the core's containers.
template <typename T>
struct CoreAllocator {
  using value_type = T;

  CoreAllocator() noexcept = default;
  template <typename U>
  CoreAllocator(const CoreAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) memoryExhausted(SIZE_MAX, alignof(T));
    return static_cast<T*>(coreAllocate(count * sizeof(T), alignof(T)));
  }
  void deallocate(T* block, size_t count) noexcept {
    coreRelease(block, count * sizeof(T), alignof(T));
  }

  template <typename U>
  bool operator==(const CoreAllocator<U>&) const noexcept { return true; }
};

template <typename T>
using CoreVector = std::vector<T, CoreAllocator<T>>;

}  // namespace urlskip

#endif  // URLSKIP_SRC_BASE_ALLOCATION_HOOKS_H_
