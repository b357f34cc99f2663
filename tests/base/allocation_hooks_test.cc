/*
 * Checks the allocation calls built on the replaceable allocationHooks table: the core ones end
 * the process when memory runs out, the raw ones return null. A FakeArena puts itself in the table
 * and logs allocation sizes and releases, so a test can compare what was asked for, the raw block
 * and the block the caller got. Alignments up to 8 go straight to the table, while larger ones
 * take a bigger raw block and keep its address in front of the caller's block. The table and the
 * current arena are shared by the whole process, so only one FakeArena may be alive at a time.
 */
#include "src/base/allocation_hooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace urlskip {
namespace {

// The table as the process starts, before anything fills it (it is constant-initialised, so
// this copy runs after it and before main installs the C heap).
const AllocationHooks kHooksBeforeInit = allocationHooks;

// A fake allocate entry over a fixed arena: each raw block starts at a chosen distance above a
// 64-byte boundary, so both raw-address cases of over-alignment can be produced at will.
class FakeArena {
 public:
  static constexpr size_t kArenaSize = 4096;
  // No test here writes this value into an arena, so a byte that still holds it was never touched.
  static constexpr uint8_t kFill = 0xEE;

  // The old table is saved before the fake entries replace it, and the destructor puts it back, so
  // each loop pass with its own arena starts afresh.
  FakeArena() : previous_(allocationHooks) {
    current_ = this;
    std::memset(arena_, kFill, sizeof(arena_));
    allocationHooks = {&FakeArena::allocate, &FakeArena::release, &FakeArena::reallocate};
  }
  ~FakeArena() {
    allocationHooks = previous_;
    current_ = nullptr;
  }

  // The next raw block starts this many bytes above a multiple of 64.
  void setNextMisalignment(size_t bytes) { misalignment_ = bytes; }
  // Holds for one request only: allocate clears the flag as it fails, so a test must set it again
  // before each call that should fail.
  void failNextAllocation() { failNext_ = true; }

  // Failed requests are logged here too, whereas handedOut holds only the blocks that were really
  // given.
  std::vector<size_t> requestedSizes;
  std::vector<void*> handedOut;
  std::vector<void*> released;
  uint8_t* arena() { return arena_; }

 private:
  static void* allocate(size_t size) {
    FakeArena& self = *current_;
    self.requestedSizes.push_back(size);
    if (self.failNext_) {
      self.failNext_ = false;
      return nullptr;
    }
    // Rounds up to the next multiple of 64, then adds the misalignment, which stays set for later
    // blocks. With 116 bytes used and a misalignment of 8, (116 + 63) / 64 * 64 is 128 and the
    // block starts at 136.
    size_t start = (self.used_ + 63) / 64 * 64 + self.misalignment_;
    if (start + size > kArenaSize) return nullptr;
    self.used_ = start + size;
    void* block = self.arena_ + start;
    self.handedOut.push_back(block);
    return block;
  }
  static void release(void* block) { current_->released.push_back(block); }
  // Fails on every call, so a reallocation that succeeds under this arena must have gone through
  // allocate, a copy and release.
  static void* reallocate(void*, size_t) { return nullptr; }

  // The table entries are plain functions without a context argument, so they find their arena
  // through this pointer.
  static inline FakeArena* current_ = nullptr;
  AllocationHooks previous_;
  // Aligned to 64 so that an offset within the arena and the address itself have the same
  // remainder for the alignments tested.
  alignas(64) uint8_t arena_[kArenaSize];
  size_t used_ = 0;
  size_t misalignment_ = 0;
  bool failNext_ = false;
};

// Reads the pointer kept in the 8 bytes directly in front of an over-aligned block. It is the raw
// address that has to be given back on release.
void* storedRawAddress(void* block) {
  void* raw;
  std::memcpy(&raw, static_cast<char*>(block) - 8, sizeof(raw));
  return raw;
}

TEST(GlobalAllocTest, OverAlignedBlockCarriesItsRawAddress) {
  const struct {
    size_t misalignment;  // of the raw block, relative to a multiple of 16
    // The 8-byte raw address must fit below the block. A raw block already on a multiple of 16
    // therefore moves up a full 16 bytes, while one that is 8 off needs just 8.
    size_t offset;        // where the handed-out block starts above the raw block
  } cases[] = {{0, 16}, {8, 8}};
  for (const auto& c : cases) {
    FakeArena arena;
    arena.setNextMisalignment(c.misalignment);
    void* block = coreAllocate(100, 16);
    // 100 bytes plus the alignment of 16, which covers the larger of the two offsets.
    ASSERT_EQ(arena.requestedSizes, std::vector<size_t>{116});
    ASSERT_EQ(arena.handedOut.size(), 1u);
    void* raw = arena.handedOut[0];
    EXPECT_EQ(static_cast<char*>(block) - static_cast<char*>(raw),
              static_cast<ptrdiff_t>(c.offset));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_EQ(storedRawAddress(block), raw);
    coreRelease(block, 100, 16);
    EXPECT_EQ(arena.released, std::vector<void*>{raw});
  }
}

TEST(GlobalAllocTest, SmallAlignmentsPassStraightThrough) {
  for (size_t alignment : {1, 2, 4, 8}) {
    FakeArena arena;
    // A raw address that is a multiple of 8 but not of 16 must still be handed out unchanged.
    arena.setNextMisalignment(8);
    void* block = coreAllocate(100, alignment);
    EXPECT_EQ(arena.requestedSizes, std::vector<size_t>{100});
    EXPECT_EQ(block, arena.handedOut.at(0));
    coreRelease(block, 100, alignment);
    EXPECT_EQ(arena.released, std::vector<void*>{block});
  }
}

TEST(GlobalAllocTest, OverAlignedReallocationCopiesTheSmallerSize) {
  const struct {
    size_t newSize;
    // The smaller of the old size, 64, and the new one.
    size_t copied;
  } cases[] = {{16, 16}, {200, 64}};
  for (const auto& c : cases) {
    FakeArena arena;
    auto* old = static_cast<uint8_t*>(coreAllocate(64, 32));
    // The values run from 1 to 64, so copied bytes differ from both zero and the fill byte.
    for (int i = 0; i < 64; ++i) old[i] = static_cast<uint8_t>(i + 1);
    void* oldRaw = arena.handedOut.at(0);

    auto* fresh = static_cast<uint8_t*>(coreReallocate(old, 64, 32, c.newSize));
    ASSERT_EQ(arena.requestedSizes, (std::vector<size_t>{64 + 32, c.newSize + 32}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh) % 32, 0u);
    EXPECT_EQ(storedRawAddress(fresh), arena.handedOut.at(1));
    for (size_t i = 0; i < c.copied; ++i) ASSERT_EQ(fresh[i], i + 1) << i;
    // Nothing beyond the copied bytes was written, inside or outside the new block.
    for (size_t i = c.copied; i < c.copied + 16; ++i) ASSERT_EQ(fresh[i], FakeArena::kFill) << i;
    EXPECT_EQ(arena.released, std::vector<void*>{oldRaw});
  }
}

// A failed move must neither release nor alter the old block, as the caller still owns it.
TEST(GlobalAllocTest, FailedOverAlignedReallocationLeavesTheOldBlock) {
  FakeArena arena;
  auto* old = static_cast<uint8_t*>(rawAllocate(64, 32));
  ASSERT_NE(old, nullptr);
  std::memset(old, 0x5A, 64);
  arena.failNextAllocation();
  EXPECT_EQ(rawReallocate(old, 64, 32, 128), nullptr);
  EXPECT_TRUE(arena.released.empty());
  for (int i = 0; i < 64; ++i) ASSERT_EQ(old[i], 0x5A);
}

TEST(GlobalAllocTest, ZeroedBlockIsZeroForItsRequestedSizeOnly) {
  for (size_t alignment : {8, 16}) {
    FakeArena arena;
    auto* block = static_cast<uint8_t*>(coreAllocateZeroed(40, alignment));
    for (int i = 0; i < 40; ++i) ASSERT_EQ(block[i], 0) << i;
    // The first byte behind the request. With alignment 16 the raw block has 56 bytes and the
    // result starts 16 in, so this is also the first byte behind the raw block.
    EXPECT_EQ(block[40], FakeArena::kFill);
  }
}

TEST(GlobalAllocTest, RawRulesReportExhaustionAsNull) {
  FakeArena arena;
  arena.failNextAllocation();
  EXPECT_EQ(rawAllocate(100, 8), nullptr);
  arena.failNextAllocation();
  EXPECT_EQ(rawAllocate(100, 64), nullptr);
  arena.failNextAllocation();
  EXPECT_EQ(rawAllocateZeroed(40, 16), nullptr);
  // No failure is armed here. A wrapped sum would be 7, which the arena could serve, so null shows
  // that the overflow was caught.
  EXPECT_EQ(rawAllocate(SIZE_MAX - 8, 16), nullptr);  // size + alignment would wrap
}

TEST(GlobalAllocTest, CRuntimeHeapServesAllRules) {
  useCRuntimeHeap();
  for (size_t alignment : {8, 64}) {
    auto* block = static_cast<uint8_t*>(coreAllocate(24, alignment));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    std::memset(block, 7, 24);
    block = static_cast<uint8_t*>(coreReallocate(block, 24, alignment, 4096));
    // The last of the 24 old bytes, so the whole old content came along.
    EXPECT_EQ(block[23], 7);
    // The release names the size after the reallocation, not the original 24.
    coreRelease(block, 4096, alignment);
  }
  CoreVector<uint64_t> values;
  for (uint64_t i = 0; i < 1000; ++i) values.push_back(i);
  EXPECT_EQ(values[999], 999u);
}

using GlobalAllocDeathTest = ::testing::Test;

TEST_F(GlobalAllocDeathTest, EveryEntryFailsBeforeInit) {
  // This style runs the test binary again for each child, and the table is overwritten only in
  // that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        allocationHooks = kHooksBeforeInit;
        (void)coreAllocate(16, 8);
      },
      "internal error: entered unreachable code");
  EXPECT_DEATH(
      {
        allocationHooks = kHooksBeforeInit;
        coreRelease(reinterpret_cast<void*>(64), 16, 8);
      },
      "internal error: entered unreachable code");
  EXPECT_DEATH(
      {
        allocationHooks = kHooksBeforeInit;
        (void)coreReallocate(reinterpret_cast<void*>(64), 16, 8, 32);
      },
      "internal error: entered unreachable code");
}

TEST_F(GlobalAllocDeathTest, ExhaustedMemoryEndsTheProcessWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FakeArena arena;
        arena.failNextAllocation();
        (void)coreAllocate(100, 8);
      },
      "memory allocation of 100 bytes");
  // The message gives the 40 bytes the caller wanted, without the extra room for the alignment.
  EXPECT_DEATH(
      {
        FakeArena arena;
        arena.failNextAllocation();
        (void)coreAllocateZeroed(40, 32);
      },
      "memory allocation of 40 bytes");
  // Alignment 8 goes to the table's reallocate entry, and the message names the new size, not the
  // old 8.
  EXPECT_DEATH(
      {
        FakeArena arena;
        (void)coreReallocate(arena.arena(), 8, 8, 64);  // the fake reallocate entry fails
      },
      "memory allocation of 64 bytes");
}

}  // namespace
}  // namespace urlskip
