#include "tools/cli/hosting/hosted_module.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstdlib>

namespace urlskip::cli {

void* ToolAllocator::Allocate(size_t size) {
#if !defined(_WIN32)
  // Large blocks (the module's tables) on huge pages where the system offers them: the lookups
  // jump around tables of many MiB, and 2 MiB pages save most of their address translation
  // misses.
  constexpr size_t kHugePage = size_t{2} << 20;
  if (size >= kHugePage) {
    if (size > SIZE_MAX - kHugePage) return nullptr;  // no address space holds it
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
    return block;
  }
#endif
  return std::malloc(size);
}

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
    pending_.store(true, std::memory_order_release);
  });
}

RecordCollector::~RecordCollector() { Pellox::Log::SetSink(nullptr); }

std::vector<Pellox::Log::Record> RecordCollector::take() {
  std::vector<Pellox::Log::Record> taken;
  // Most calls write no record: those take nothing without the lock.
  if (!pending_.load(std::memory_order_acquire)) return taken;
  std::lock_guard<std::mutex> lock(mutex_);
  taken.swap(records_);
  pending_.store(false, std::memory_order_relaxed);
  return taken;
}

}  // namespace urlskip::cli
