// Test programs run the core without the module shell: its allocation hooks use the C heap.
#include <gtest/gtest.h>

#include "src/base/allocation_hooks.h"

int main(int argc, char** argv) {
  urlskip::useCRuntimeHeap();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
