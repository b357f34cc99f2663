/*
 * Routes core allocations through the hook table in layers: the raw functions handle alignment and
 * answer null on refusal, and the core functions turn that null into memoryExhausted. Release and
 * reallocate choose between the plain and the header path by the alignment they are given, so
 * callers must pass the same alignment as at allocation. A depth counter per thread decides
 * whether exhaustion throws or ends the process.
 */
#include "src/base/allocation_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace urlskip {
namespace {

[[noreturn]] void unreachable() {
  std::fputs("internal error: entered unreachable code\n", stderr);
  std::abort();
}
void* allocateBeforeInit(size_t) { unreachable(); }
void releaseBeforeInit(void*) { unreachable(); }
void* reallocateBeforeInit(void*, size_t) { unreachable(); }

void* cAllocate(size_t size) { return std::malloc(size); }
void cRelease(void* block) { std::free(block); }
void* cReallocate(void* block, size_t newSize) { return std::realloc(block, newSize); }

constexpr size_t kHeaderFreeAlignment = 8;

// The number of FallibleAllocationScopes alive on this thread.
thread_local unsigned fallibleScopeDepth = 0;

// Valid only for blocks aligned to more than 8 bytes; others have no stored address in front of
// them.
void* rawAddressOf(void* block) {
  void* raw;
  std::memcpy(&raw, static_cast<char*>(block) - sizeof(void*), sizeof(void*));
  return raw;
}

}  // namespace

AllocationHooks allocationHooks = {allocateBeforeInit, releaseBeforeInit, reallocateBeforeInit};

void useCRuntimeHeap() { allocationHooks = {cAllocate, cRelease, cReallocate}; }

void* rawAllocate(size_t size, size_t alignment) {
  if (alignment <= kHeaderFreeAlignment) return allocationHooks.allocate(size);
  // Without this check the sum below could wrap to a small number and produce a block far shorter
  // than requested.
  if (size > SIZE_MAX - alignment) return nullptr;
  void* raw = allocationHooks.allocate(size + alignment);
  if (raw == nullptr) return nullptr;
  // With alignment 16, raw address 1000 has remainder 8, so the block starts at 1008 and the
  // header fills 1000 to 1007. Raw address 1008 has remainder 0 and gives 1024. The shift is at
  // most the alignment, so the requested size still fits behind it.
  const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  // A whole alignment above the raw address when it is itself a multiple: room for the header.
  char* block = static_cast<char*>(raw) + (alignment - address % alignment);
  std::memcpy(block - sizeof(void*), &raw, sizeof(void*));
  return block;
}

void* rawAllocateZeroed(size_t size, size_t alignment) {
  void* block = rawAllocate(size, alignment);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void rawRelease(void* block, size_t /*size*/, size_t alignment) {
  if (block == nullptr) return;
  if (alignment <= kHeaderFreeAlignment) {
    allocationHooks.release(block);
  } else {
    allocationHooks.release(rawAddressOf(block));
  }
}

void* rawReallocate(void* block, size_t oldSize, size_t alignment, size_t newSize) {
  if (alignment <= kHeaderFreeAlignment) return allocationHooks.reallocate(block, newSize);
  // The reallocate hook might move the raw block to an address with a different remainder, leaving
  // the contents at the wrong offset. A new aligned block is filled instead: shrinking from 64 to
  // 32 bytes copies 32, growing from 32 to 64 also copies 32.
  void* fresh = rawAllocate(newSize, alignment);
  if (fresh == nullptr) return nullptr;  // the old block stays untouched
  std::memcpy(fresh, block, oldSize < newSize ? oldSize : newSize);
  allocationHooks.release(rawAddressOf(block));
  return fresh;
}

// A count instead of a flag lets an inner scope end without switching off the outer one: depth 2
// drops to 1 and refusals still throw.
FallibleAllocationScope::FallibleAllocationScope() { ++fallibleScopeDepth; }
FallibleAllocationScope::~FallibleAllocationScope() { --fallibleScopeDepth; }
bool FallibleAllocationScope::active() { return fallibleScopeDepth != 0; }

void memoryExhausted(size_t size, size_t alignment) {
  // Both ways out leave the function without returning, so the core functions can hand back their
  // pointer with no further null check.
  if (fallibleScopeDepth != 0) throw AllocationRefused(size, alignment);
  std::fprintf(stderr, "urlskip: memory allocation of %zu bytes (alignment %zu) failed\n", size,
               alignment);
  std::abort();
}

void* coreAllocate(size_t size, size_t alignment) {
  void* block = rawAllocate(size, alignment);
  if (block == nullptr) memoryExhausted(size, alignment);
  return block;
}

void* coreAllocateZeroed(size_t size, size_t alignment) {
  void* block = rawAllocateZeroed(size, alignment);
  if (block == nullptr) memoryExhausted(size, alignment);
  return block;
}

void coreRelease(void* block, size_t size, size_t alignment) { rawRelease(block, size, alignment); }

void* coreReallocate(void* block, size_t oldSize, size_t alignment, size_t newSize) {
  void* fresh = rawReallocate(block, oldSize, alignment, newSize);
  if (fresh == nullptr) memoryExhausted(newSize, alignment);
  return fresh;
}

}  // namespace urlskip
