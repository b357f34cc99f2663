#include <cstdint>

#include "src/port/memory_advice.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace urlskip {

void adviseHugePages(void* block, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (block == nullptr || size < kHugePageAdviceMinimum) return;
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end <= first) return;
  // A refusal (no transparent huge pages, an old kernel) leaves the block as it was.
  char* const firstPage = static_cast<char*>(block) + (first - start);
  (void)madvise(firstPage, end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace urlskip
