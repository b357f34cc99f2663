// adviseHugePages: asks the operating system to back a large, long-lived block with huge pages.
//
// The block stays the caller's (it usually comes from the host allocator): only the whole 2 MiB
// pages that lie inside it are advised, so no byte outside the block is touched and the way the
// block was allocated does not change. A lookup into a table of many megabytes then misses the
// TLB far less often. The advice is a hint: where the platform has none (Windows) or refuses it,
// nothing happens. Call it before the block is first written, so that its pages are faulted in
// as huge pages. Thread-safe; never fails.
#ifndef URLSKIP_SRC_PORT_MEMORY_ADVICE_H_
#define URLSKIP_SRC_PORT_MEMORY_ADVICE_H_

#include <cstddef>

namespace urlskip {

// Blocks smaller than this gain nothing from huge pages and are left alone.
inline constexpr size_t kHugePageAdviceMinimum = size_t{4} << 20;

void adviseHugePages(void* block, size_t size);

}  // namespace urlskip

#endif  // URLSKIP_SRC_PORT_MEMORY_ADVICE_H_
