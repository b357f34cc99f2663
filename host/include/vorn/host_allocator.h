// VORN::HostAllocator: the allocator a host hands to a module's Init.
//
// Modules reach it by virtual-table position only, so the order of the declarations below is
// part of the host's binary interface:
//   0 Allocate(size)          a block aligned to at least 8, or null; may throw
//   1 Free(block, zero)       the caller sets `zero` to 0; result ignored; must not throw
//   2 BlockSize(block)        not used by modules
//   3 Trim()                  not used by modules
//   4 Reallocate(block, size) old contents up to the smaller size, or null; must not throw
// The virtual destructor comes last (under the Itanium C++ ABI it takes two positions, 5 and 6),
// so positions 0 to 4 stay as listed. Implementations must accept calls from any thread at once.
#ifndef VORN_HOST_ALLOCATOR_H_
#define VORN_HOST_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>

namespace VORN {

class HostAllocator {
 public:
  virtual void* Allocate(size_t size) = 0;
  virtual bool Free(void* block, uint64_t& zero) = 0;
  virtual size_t BlockSize(void* /*block*/) { return 0; }
  virtual void Trim() {}
  virtual void* Reallocate(void* block, size_t newSize) = 0;
  virtual ~HostAllocator() = default;
};

}  // namespace VORN

#endif  // VORN_HOST_ALLOCATOR_H_
