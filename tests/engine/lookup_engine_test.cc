/*
 * Pins the engine's memory layout and its creation in storage with old contents, then tests its
 * two atomics under load. Taking the tracked count also resets it, and reloads swap the database
 * pointer while checks are reading it. The racing tests assert only what holds for every
 * interleaving of the threads: a total, or the absence of mixed answers.
 */
#include "src/engine/lookup_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "src/engine/public_api.h"
#include "src/engine/url_lookup.h"
#include "tests/support/engine_fixtures.h"

namespace urlskip {
namespace {

using testing_support::checkThroughPublicApi;
using testing_support::EngineHolder;

// The database pointer must be at offset 0 and the count at offset 8, which assumes 8-byte
// pointers. A new or reordered field breaks this test.
TEST(LookupEngineTest, IsTwoWordsWithTheDatabaseFirst) {
  static_assert(sizeof(LookupEngine) == 16);
  static_assert(sizeof(std::atomic<SharedDatabase*>) == 8);
  static_assert(std::atomic<SharedDatabase*>::is_always_lock_free);
  static_assert(std::atomic<uint64_t>::is_always_lock_free);
  LookupEngine engine;
  EXPECT_EQ(reinterpret_cast<char*>(&engine.currentDatabase), reinterpret_cast<char*>(&engine));
  EXPECT_EQ(reinterpret_cast<char*>(&engine.trackedDomainCount) - reinterpret_cast<char*>(&engine),
            8);
}

TEST(LookupEngineTest, CreateFillsStorageWhateverItHeld) {
  LookupEngine engine;
  // Fills the storage with nonzero bytes, so a count that createEngine failed to set would not
  // read as 0 below.
  std::memset(static_cast<void*>(&engine), 0xCD, sizeof(engine));
  createEngine(engine);
  EXPECT_NE(engine.currentDatabase.load(), nullptr);
  EXPECT_EQ(takeTrackedCount(engine), 0u);
  EXPECT_EQ(takeTrackedCount(engine), 0u);
  destroyEngine(engine);
}

// One counted check takes UINT64_MAX to 0, as unsigned arithmetic wraps. The output starts at 1,
// so reading 0 shows that the take wrote it.
TEST(LookupEngineTest, CountWrapsAfterItsLargestValue) {
  EngineHolder engine;
  (*engine).trackedDomainCount.store(UINT64_MAX);
  EXPECT_TRUE(checkThroughPublicApi(engine.get(), "https://google.com/").answer);
  uint64_t count = 1;
  EXPECT_TRUE(takeTrackedDomainCount(engine.get(), &count));
  EXPECT_EQ(count, 0u);
}

// Takes run while four threads count. Reading and resetting must be one atomic step, or a check
// counted between the two would be lost and the total would fall short.
TEST(LookupEngineTest, TakesRacingCountedChecksLoseNothing) {
  EngineHolder engine;
  constexpr int kCheckers = 4;
  constexpr int kChecksEach = 5000;
  std::atomic<int> running{kCheckers};
  std::vector<std::thread> checkers;
  for (int t = 0; t < kCheckers; ++t) {
    checkers.emplace_back([&engine, &running, t] {
      for (int i = 0; i < kChecksEach; ++i) {
        // Every other check is of an uncounted domain.
        const char* url = (i + t) % 2 == 0 ? "http://www.google.com/x" : "http://example.org/";
        (void)checkThroughPublicApi(engine.get(), url);
      }
      running.fetch_sub(1);
    });
  }
  uint64_t sum = 0;
  while (running.load() != 0) {
    uint64_t taken = 0;
    EXPECT_TRUE(takeTrackedDomainCount(engine.get(), &taken));
    sum += taken;
  }
  for (auto& checker : checkers) checker.join();
  // Collects what was counted after the last take in the loop; the threads are joined, so nothing
  // can be added later.
  uint64_t rest = 0;
  EXPECT_TRUE(takeTrackedDomainCount(engine.get(), &rest));
  // Half of each thread's 5000 checks are counted, so the total is 4 * 5000 / 2 = 10000.
  EXPECT_EQ(sum + rest, uint64_t{kCheckers} * kChecksEach / 2);
}

TEST(LookupEngineTest, ChecksRacingReloadsSeeOneWholeDatabase) {
  // In A, example.com descends to a.example.com; in B it does not, and a.example.com has
  // kind4Flag. A check that mixed A's first answer with B's second would report kind 4.
  testing_support::TempFolder a;
  testing_support::TempFolder b;
  testing_support::writeDatabase(a, {{"example.com", kDescendFlag | 1}, {"a.example.com", 2}},
                                 {1, 5, 3}, {0, 2});
  testing_support::writeDatabase(b, {{"example.com", 1}, {"a.example.com", kKind4Flag | 1}},
                                 {1, 5, 3}, {0, 2});
  EngineHolder engine;
  constexpr int kReloads = 200;
  constexpr int kCheckers = 4;
  std::atomic<bool> done{false};
  std::atomic<int> fromA{0};
  std::atomic<int> fromB{0};
  std::atomic<int> other{0};
  std::vector<std::thread> checkers;
  for (int t = 0; t < kCheckers; ++t) {
    checkers.emplace_back([&] {
      while (!done.load()) {
        const auto out = checkThroughPublicApi(engine.get(), "http://a.example.com/");
        // Value 2 selects the categories from index 2 on, here just 3, so the mask is 1 << 3 = 8.
        // Value 1 selects indexes 0 and 1, categories 1 and 5, so B's mask is 2 + 32 = 0x22.
        if (out.domainValue == 2 && out.resultKind == 1 && out.categoryMaskLow == 8) {
          fromA.fetch_add(1);
        } else if (out.domainValue == 1 && out.resultKind == 1 && out.categoryMaskLow == 0x22) {
          fromB.fetch_add(1);
        } else if (out.domainValue != 0xFFFFFFFF) {  // the empty database before the first load
          other.fetch_add(1);
        }
      }
    });
  }
  for (int i = 0; i < kReloads; ++i) {
    // Even rounds load A and odd ones B, so round 199 leaves B as the database that late checkers
    // see.
    EXPECT_TRUE(reloadFromFolder(engine.get(), (i % 2 == 0 ? a : b).path().c_str()));
  }
  // On a loaded machine the checkers may not have run at all yet: give them time to see the
  // last database before they stop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fromA.load() + fromB.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  done = true;
  for (auto& checker : checkers) checker.join();
  EXPECT_EQ(other.load(), 0);
  // Without this, a run in which no checker ever saw a loaded database would pass with nothing
  // tested.
  EXPECT_GT(fromA.load() + fromB.load(), 0);
}

}  // namespace
}  // namespace urlskip
