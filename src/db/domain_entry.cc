/*
 * Manages the single core memory block behind a domain table: resize allocates, regrows or frees
 * it, moves hand it over, and reset releases it.
 */
#include "src/db/domain_entry.h"

#include <utility>

#include "src/base/allocation_hooks.h"

namespace urlskip {
namespace {

// Entries are read with plain 8-byte loads; an 8-aligned table keeps most of them in one line.
constexpr size_t kTableAlignment = 8;

}  // namespace

DomainTable::DomainTable(DomainTable&& other) noexcept
    : entries_(std::exchange(other.entries_, nullptr)), size_(std::exchange(other.size_, 0)) {}

DomainTable& DomainTable::operator=(DomainTable&& other) noexcept {
  if (this != &other) {
    reset();
    entries_ = std::exchange(other.entries_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void DomainTable::resize(size_t count) {
  if (count == size_) return;
  if (count == 0) {
    reset();
    return;
  }
  // The limit is tested by division because the product itself could wrap and yield a block too
  // small for count entries.
  if (count > SIZE_MAX / sizeof(DomainEntry)) memoryExhausted(SIZE_MAX, kTableAlignment);
  const size_t bytes = count * sizeof(DomainEntry);
  // The old byte size comes from size_, so size_ may change only after this call.
  void* block = entries_ == nullptr
                    ? coreAllocate(bytes, kTableAlignment)
                    : coreReallocate(entries_, sizeInBytes(), kTableAlignment, bytes);
  entries_ = static_cast<DomainEntry*>(block);
  size_ = count;
}

void DomainTable::reset() {
  // sizeInBytes() must be read before size_ is zeroed, and the alignment matches the one used to
  // allocate.
  if (entries_ != nullptr) coreRelease(entries_, sizeInBytes(), kTableAlignment);
  entries_ = nullptr;
  size_ = 0;
}

}  // namespace urlskip
