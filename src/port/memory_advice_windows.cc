#include "src/port/memory_advice.h"

namespace urlskip {

// Large pages on Windows need a privilege and their own allocation: the host's blocks are left as
// they are.
void adviseHugePages(void* block, size_t size) {
  (void)block;
  (void)size;
}

}  // namespace urlskip
