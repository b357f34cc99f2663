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
// Exhausted memory is not an error the core recovers from, except on the load path:
//
//  - Everywhere else the core* functions (and CoreAllocator, CoreVector) end the process with a
//    message on standard error when the allocator answers null.
//  - Load path. A database file decides the size of the tables built from it, and a small file
//    can ask for a table larger than the process can get. Refusing such a table must fail that
//    load and keep the current database, so the load path allocates fallibly, by one of two means:
//      * tryAllocate, tryAllocateZeroed, tryReallocate: the same rules, answering null when the
//        allocator refuses (tryReallocate then leaves the old block as it was). For code that
//        handles the refusal on the spot and returns an error, and for callbacks from C code
//        (zlib's allocator), which an exception must never cross.
//      * FallibleAllocationScope: while one is alive on a thread, a refusal inside the core*
//        functions, and so inside every CoreVector and every table built on coreAllocate, throws
//        AllocationRefused instead of ending the process. parseDatabase opens one around the
//        whole parse, including the construction of the CategoryDatabase and its search
//        structures, and turns AllocationRefused into Io(OutOfMemory). Code that runs inside a
//        parse therefore owns its memory through destructors (CoreVector, DomainTable, ...), and
//        allocates neither in noexcept functions nor in callbacks from C.
//    A structure that only speeds queries up (a search index) may instead use tryAllocate and
//    do without itself when refused. Publishing a parsed database (one small shared block) is
//    outside the scope: it ends the process on exhaustion, like every other core allocation.
//
// Thread-safety: the table is written only by Init (or useCRuntimeHeap) while nothing else runs;
// all functions here may be called from any thread. A FallibleAllocationScope affects only the
// thread that created it; scopes nest.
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

// The core's rules; null only on exhaustion of the underlying allocator. The memory bridge's
// own primitives; the load path uses the try* names below.
void* rawAllocate(size_t size, size_t alignment);
void* rawAllocateZeroed(size_t size, size_t alignment);
void rawRelease(void* block, size_t size, size_t alignment);
void* rawReallocate(void* block, size_t oldSize, size_t alignment, size_t newSize);

// Fallible allocation for the load path: null when the allocator refuses, never an exception,
// never the end of the process. Blocks are released with coreRelease (or rawRelease).
inline void* tryAllocate(size_t size, size_t alignment) { return rawAllocate(size, alignment); }
inline void* tryAllocateZeroed(size_t size, size_t alignment) {
  return rawAllocateZeroed(size, alignment);
}
inline void* tryReallocate(void* block, size_t oldSize, size_t alignment, size_t newSize) {
  return rawReallocate(block, oldSize, alignment, newSize);
}

// What a refused allocation throws inside a FallibleAllocationScope.
class AllocationRefused : public std::bad_alloc {
 public:
  AllocationRefused(size_t size, size_t alignment) : size_(size), alignment_(alignment) {}
  const char* what() const noexcept override { return "core allocation refused"; }
  size_t size() const { return size_; }
  size_t alignment() const { return alignment_; }

 private:
  size_t size_;
  size_t alignment_;
};

// While alive, refusals in the core* functions of this thread throw AllocationRefused. Not
// movable; create it on the stack around the work whose allocations may fail.
class FallibleAllocationScope {
 public:
  FallibleAllocationScope();
  ~FallibleAllocationScope();
  FallibleAllocationScope(const FallibleAllocationScope&) = delete;
  FallibleAllocationScope& operator=(const FallibleAllocationScope&) = delete;

  // Whether a scope is alive on the calling thread.
  static bool active();
};

// The same rules for the core's own use: exhaustion ends the process, or throws
// AllocationRefused inside a FallibleAllocationScope.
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
  bool operator==(const CoreAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using CoreVector = std::vector<T, CoreAllocator<T>>;

}  // namespace urlskip

#endif  // URLSKIP_SRC_BASE_ALLOCATION_HOOKS_H_
