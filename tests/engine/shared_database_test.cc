/*
 * Exercises how an engine hands one immutable, reference-counted database to many threads while
 * publishes replace it. Each test builds databases through generation(), in which all names share
 * one value, and reads them back with valueIn(), so a mixture of two databases shows up as unequal
 * values. The engine and every snapshot each keep a block alive, and the allocation counter tells
 * when the last of them lets go. Its final count of zero live blocks holds only after the
 * snapshots are released and the engine is destroyed.
 */
#include "src/engine/shared_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "src/engine/lookup_engine.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/thread_barrier.h"
#include "tools/dbtools/raw_database.h"

namespace urlskip {
namespace {

using testing_support::AllocationCounter;

// Must be at least 2: the racing test compares the other names with name 0.
constexpr int kNamesPerGeneration = 8;

std::string nameOf(int i) { return "name" + std::to_string(i) + ".example"; }

// A database in which every name carries the generation as its value.
CategoryDatabase generation(uint32_t value) {
  std::vector<std::pair<std::string, uint32_t>> names;
  for (int i = 0; i < kNamesPerGeneration; ++i) names.emplace_back(nameOf(i), value);
  return dbtools::toCategoryDatabase(dbtools::rawDatabaseFromNames(names, {}, {}));
}

// A failed lookup gives 0, which no published generation uses (they start at 1), so 0 always means
// that the name was not found.
uint32_t valueIn(const DatabaseSnapshot& snapshot, int i) {
  const Result<uint32_t> value = snapshot.database().findDomain(nameOf(i));
  return value.ok() ? *value : 0;
}

TEST(SharedDatabaseTest, BlockLayoutIsCountsThenDatabase) {
  SharedDatabase* block = newSharedDatabase(CategoryDatabase());
  const auto* base = reinterpret_cast<const char*>(block);
  // Offsets are taken from the block's own address: 0 and 8 for the counts, then 16 for the
  // database, which leaves eight bytes for each count.
  EXPECT_EQ(reinterpret_cast<const char*>(&block->strongCount) - base, 0);
  EXPECT_EQ(reinterpret_cast<const char*>(&block->weakCount) - base, 8);
  EXPECT_EQ(reinterpret_cast<const char*>(&block->database) - base, 16);
  EXPECT_EQ(block->strongCount.load(), 1u);
  EXPECT_EQ(block->weakCount.load(), 1u);
  // The block starts with one strong reference, which belongs to this test as no engine ever took
  // it over.
  releaseCountedReference(block);
}

TEST(SharedDatabaseTest, NewEngineHoldsTheEmptyDatabase) {
  LookupEngine engine;
  createEngine(engine);
  {
    // The inner scope releases the snapshot before the engine is destroyed.
    DatabaseSnapshot snapshot = acquireSnapshot(engine);
    ASSERT_TRUE(snapshot.held());
    EXPECT_EQ(snapshot.database().findDomain("example.com").error().kind(),
              LookupErrorKind::DbNotFound);
    EXPECT_FALSE(snapshot.database().hasCombinations());
  }
  destroyEngine(engine);
}

TEST(SharedDatabaseTest, OldDatabaseIsFreedWhenItsLastSnapshotIsReleased) {
  AllocationCounter counter;
  LookupEngine engine;
  createEngine(engine);
  publishDatabase(engine, generation(1));

  DatabaseSnapshot first = acquireSnapshot(engine);
  DatabaseSnapshot second = acquireSnapshot(engine);
  // A bare address that holds no reference. After the release below it serves only as a key for
  // the counter and must not be dereferenced.
  const SharedDatabase* old = first.block();
  ASSERT_EQ(second.block(), old);

  publishDatabase(engine, generation(2));
  EXPECT_FALSE(counter.wasReleased(old));
  EXPECT_EQ(valueIn(first, 0), 1u);  // the old database still answers
  {
    DatabaseSnapshot fresh = acquireSnapshot(engine);
    EXPECT_EQ(valueIn(fresh, 0), 2u);
  }

  first.release();
  EXPECT_FALSE(counter.wasReleased(old));
  EXPECT_EQ(valueIn(second, 3), 1u);
  second.release();
  EXPECT_TRUE(counter.wasReleased(old));

  // Without a snapshot, a publish frees the replaced database at once.
  const SharedDatabase* current = acquireSnapshot(engine).block();
  // The snapshot that supplied `current` was a temporary and ended with its statement, so only the
  // engine still holds that block.
  publishDatabase(engine, generation(3));
  EXPECT_TRUE(counter.wasReleased(current));

  destroyEngine(engine);
  EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(SharedDatabaseTest, DestroyLeavesHeldSnapshotsValid) {
  AllocationCounter counter;
  LookupEngine engine;
  createEngine(engine);
  publishDatabase(engine, generation(5));
  DatabaseSnapshot snapshot = acquireSnapshot(engine);
  destroyEngine(engine);
  EXPECT_FALSE(counter.wasReleased(snapshot.block()));
  EXPECT_EQ(valueIn(snapshot, 1), 5u);
  snapshot.release();
  EXPECT_EQ(counter.liveBlocks(), 0);
}

TEST(SharedDatabaseTest, ChecksRacingReloadsSeeOneWholeDatabase) {
  AllocationCounter counter;
  LookupEngine engine;
  createEngine(engine);
  publishDatabase(engine, generation(1));
  constexpr int kReaders = 6;
  constexpr uint32_t kGenerations = 300;
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::atomic<uint64_t> snapshots{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        DatabaseSnapshot snapshot = acquireSnapshot(engine);
        const uint32_t first = valueIn(snapshot, 0);
        for (int i = 1; i < kNamesPerGeneration; ++i) {
          if (valueIn(snapshot, i) != first) mixed.fetch_add(1);
        }
        // If every lookup failed, all values would agree on 0 and the comparison above would pass,
        // so 0 is counted separately.
        if (first == 0) mixed.fetch_add(1);
        snapshots.fetch_add(1);
      }
    });
  }
  std::thread secondPublisher([&] {
    // This thread publishes the even generations 2 to 300 while the main thread publishes the odd
    // ones 3 to 299. They may interleave in any order, so readers check that values are equal, not
    // that they rise.
    for (uint32_t g = 2; g <= kGenerations; g += 2) publishDatabase(engine, generation(g));
  });
  for (uint32_t g = 3; g <= kGenerations; g += 2) publishDatabase(engine, generation(g));
  secondPublisher.join();
  // Set only after both publishers finish, so the readers keep taking snapshots through the last
  // publish.
  done = true;
  for (auto& reader : readers) reader.join();

  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(snapshots.load(), 0u);
  destroyEngine(engine);
  EXPECT_EQ(counter.liveBlocks(), 0);  // every replaced database was freed, none twice
}

TEST(SharedDatabaseTest, MoreReadersThanFastSlotsStillWork) {
  AllocationCounter counter;
  LookupEngine engine;
  createEngine(engine);
  publishDatabase(engine, generation(1));

  // With every reader holding a snapshot at once, at least 72 of them find no fast slot. The
  // barriers count one more for the main thread.
  constexpr int kReaders = static_cast<int>(kFastSlotCount) + 72;
  // Not std::barrier: on Windows libstdc++ 12's can lose a wake-up
  // (tests/support/thread_barrier.h).
  testing_support::ThreadBarrier allHolding(kReaders + 1);
  testing_support::ThreadBarrier published(kReaders + 1);
  std::atomic<int> wrong{0};
  const SharedDatabase* firstBlock = nullptr;
  {
    // The probe ends with this scope; if it lived on, it would keep the first block from being
    // freed at the end of the round.
    DatabaseSnapshot probe = acquireSnapshot(engine);
    firstBlock = probe.block();
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      DatabaseSnapshot snapshot = acquireSnapshot(engine);
      allHolding.arrive_and_wait();
      published.arrive_and_wait();
      for (int i = 0; i < kNamesPerGeneration; ++i) {
        if (valueIn(snapshot, i) != 1) wrong.fetch_add(1);
      }
    });
  }
  allHolding.arrive_and_wait();
  EXPECT_GT(overflowBlockCount(), 0u);
  publishDatabase(engine, generation(2));  // converts fast and overflow registrations alike
  EXPECT_FALSE(counter.wasReleased(firstBlock));
  // Only now do the readers look up names, so they must still find 1 in a database that has
  // already been replaced.
  published.arrive_and_wait();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // Checked after the joins because each reader's snapshot is released when its lambda returns.
  EXPECT_TRUE(counter.wasReleased(firstBlock));

  // A second crowd reuses the overflow slots instead of adding blocks.
  const size_t blocks = overflowBlockCount();
  // Drops the joined threads; joining them again in the loop below would throw.
  readers.clear();
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      DatabaseSnapshot snapshot = acquireSnapshot(engine);
      allHolding.arrive_and_wait();
      if (valueIn(snapshot, 0) != 2) wrong.fetch_add(1);
    });
  }
  // The same barrier serves a second round, as the number of participants is unchanged. Once it
  // opens, all the readers have held their snapshots at the same time, as in the first round.
  allHolding.arrive_and_wait();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(overflowBlockCount(), blocks);

  destroyEngine(engine);  // the last engine of the process frees the overflow blocks
  EXPECT_EQ(overflowBlockCount(), 0u);
  EXPECT_EQ(counter.liveBlocks(), 0);
}

}  // namespace
}  // namespace urlskip
