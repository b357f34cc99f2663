#include "src/db/category_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tools/dbtools/raw_database.h"

namespace urlskip {
namespace {

using dbtools::RawDatabase;
using dbtools::toCategoryDatabase;

CategoryDatabase combinationsOnly(std::vector<uint8_t> categories, std::vector<uint32_t> offsets) {
  RawDatabase raw;
  raw.categoryCombinations = std::move(categories);
  raw.combinationOffsets = std::move(offsets);
  return toCategoryDatabase(raw);
}

// The categories a lookup would visit for a combination id, and whether the visit failed.
struct Visit {
  std::vector<uint8_t> categories;
  bool failedPastEnd = false;
};
Visit visit(const CategoryDatabase& db, uint32_t id) {
  Visit result;
  auto range = db.combinationRange(id);
  EXPECT_TRUE(range.ok());
  if (!range.ok()) return result;
  for (uint32_t position = range->start; position < range->end; ++position) {
    auto category = db.categoryAt(position);
    if (!category.ok()) {
      EXPECT_EQ(category.error().kind(), LookupErrorKind::NoDomainCategoryCombinationItem);
      result.failedPastEnd = true;
      break;
    }
    result.categories.push_back(*category);
  }
  return result;
}

TEST(CategoryDatabaseTest, EmptyDatabaseFindsNothing) {
  const CategoryDatabase db;
  for (const char* name : {"", "abc", "example.com"}) {
    auto found = db.findDomain(name);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().kind(), LookupErrorKind::DbNotFound);
  }
  EXPECT_FALSE(db.hasCombinations());
  EXPECT_EQ(db.combinationCount(), 0u);
  EXPECT_EQ(db.combinationOffsetAt(0).error().kind(), LookupErrorKind::NoDomainCombinationsIDItem);
  EXPECT_EQ(db.categoryAt(0).error().kind(), LookupErrorKind::NoDomainCategoryCombinationItem);
}

TEST(CategoryDatabaseTest, WorkedExampleResolvesAbc) {
  const CategoryDatabase db =
      toCategoryDatabase(dbtools::rawDatabaseFromNames({{"abc", 1}}, {5, 7}, {0}));
  ASSERT_EQ(db.domainEntries().size(), 1u);
  EXPECT_EQ((*db.domainEntries().begin()).key, 0xB04FD23C98500190u);
  ASSERT_TRUE(db.findDomain("abc").ok());
  EXPECT_EQ(*db.findDomain("abc"), 1u);
  EXPECT_EQ(db.findDomain("abd").error().kind(), LookupErrorKind::DbNotFound);
  EXPECT_TRUE(db.hasCombinations());
  EXPECT_EQ(visit(db, 1).categories, (std::vector<uint8_t>{5, 7}));
}

TEST(CategoryDatabaseTest, KeysCompareUnsigned) {
  const uint64_t high = uint64_t{1} << 63;
  RawDatabase raw;
  raw.entries = {{1, 10}, {high - 1, 11}, {high, 12}, {UINT64_MAX, 13}};
  const CategoryDatabase db = toCategoryDatabase(raw);
  for (const DomainEntry& entry : raw.entries) {
    ASSERT_TRUE(db.findKey(entry.key).ok()) << entry.key;
    EXPECT_EQ(*db.findKey(entry.key), entry.value);
  }
  // Sorted as signed integers, the top-bit keys come first and the search misses some entries.
  RawDatabase signedOrder;
  signedOrder.entries = {{high, 12}, {UINT64_MAX, 13}, {1, 10}, {high - 1, 11}};
  const CategoryDatabase wrong = toCategoryDatabase(signedOrder);
  int missing = 0;
  for (const DomainEntry& entry : signedOrder.entries) missing += !wrong.findKey(entry.key).ok();
  EXPECT_GT(missing, 0);
}

TEST(CategoryDatabaseTest, HasCombinationsNeedsBothTables) {
  EXPECT_FALSE(combinationsOnly({1, 2}, {}).hasCombinations());
  EXPECT_FALSE(combinationsOnly({}, {0}).hasCombinations());
  EXPECT_TRUE(combinationsOnly({1}, {0}).hasCombinations());
}

TEST(CategoryDatabaseTest, CombinationRangesOverOddOffsets) {
  {
    const CategoryDatabase db = combinationsOnly({1, 2, 3, 4, 5, 6, 7}, {0, 2, 5});
    EXPECT_EQ(visit(db, 1).categories, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(visit(db, 2).categories, (std::vector<uint8_t>{3, 4, 5}));
    EXPECT_EQ(visit(db, 3).categories, (std::vector<uint8_t>{6, 7}));
    EXPECT_EQ(db.combinationRange(4).error().kind(), LookupErrorKind::NoDomainCombinationsIDItem);
    EXPECT_EQ(db.combinationRange(0).error().kind(), LookupErrorKind::NoDomainCombinationsIDItem);
  }
  {
    // Descending offsets give an empty range.
    const CategoryDatabase db = combinationsOnly({1, 2, 3, 4}, {3, 1});
    auto range = db.combinationRange(1);
    ASSERT_TRUE(range.ok());
    EXPECT_EQ(range->start, 3u);
    EXPECT_EQ(range->end, 1u);
    EXPECT_TRUE(visit(db, 1).categories.empty());
  }
  {
    // Offsets past the end: the first combination fails before delivering anything, the last
    // one (start 6, end 3) is empty.
    const CategoryDatabase db = combinationsOnly({1, 2, 3}, {4, 6});
    const Visit first = visit(db, 1);
    EXPECT_TRUE(first.categories.empty());
    EXPECT_TRUE(first.failedPastEnd);
    const Visit second = visit(db, 2);
    EXPECT_TRUE(second.categories.empty());
    EXPECT_FALSE(second.failedPastEnd);
  }
  {
    const CategoryDatabase db = combinationsOnly({1, 2, 3}, {1, 5});
    const Visit first = visit(db, 1);
    EXPECT_EQ(first.categories, (std::vector<uint8_t>{2, 3}));
    EXPECT_TRUE(first.failedPastEnd);
  }
}

// Precomputed masks stand only for walks that read inside the table and meet known categories,
// and then equal what the walk sets; the other combinations are left to the walk.
TEST(CategoryDatabaseTest, PlainCombinationMasksAgreeWithTheWalk) {
  struct Layout {
    const char* what;
    std::vector<uint8_t> categories;
    std::vector<uint32_t> offsets;
  };
  std::vector<uint32_t> spanning;  // every other range spans the whole table: the budget ends
  for (int i = 0; i < 200; ++i) spanning.push_back(i % 2 == 0 ? 0 : 6);
  const std::vector<Layout> layouts = {
      {"ordinary", {1, 5, 64, 90, 3, 0, 63}, {0, 2, 4, 5}},
      {"unknown category", {1, 91, 2, 255}, {0, 2, 3}},
      {"past the end", {1, 2, 3}, {1, 5}},
      {"descending", {1, 2, 3, 4}, {3, 1, 2}},
      {"repeated offsets", {7, 8}, {0, 0, 1, 1}},
      {"spanning", {1, 2, 3, 4, 5, 6}, spanning},
  };
  for (const Layout& layout : layouts) {
    const CategoryDatabase db = combinationsOnly(layout.categories, layout.offsets);
    size_t precomputed = 0;
    for (uint32_t id = 0; id <= layout.offsets.size() + 1; ++id) {
      uint64_t low = 0;
      uint64_t high = 0;
      if (!db.plainCombinationMasks(id, low, high)) continue;
      ++precomputed;
      ASSERT_GE(id, 1u) << layout.what;
      ASSERT_LE(id, layout.offsets.size()) << layout.what;
      const Visit walk = visit(db, id);
      EXPECT_FALSE(walk.failedPastEnd) << layout.what << " id " << id;
      uint64_t walkLow = 0;
      uint64_t walkHigh = 0;
      for (const uint8_t category : walk.categories) {
        EXPECT_LE(category, 90) << layout.what << " id " << id;
        (category < 64 ? walkLow : walkHigh) |= uint64_t{1} << (category % 64);
      }
      EXPECT_EQ(low, walkLow) << layout.what << " id " << id;
      EXPECT_EQ(high, walkHigh) << layout.what << " id " << id;
    }
    EXPECT_GT(precomputed, 0u) << layout.what;
  }
  // Without a combination table nothing is precomputed.
  uint64_t low = 0;
  uint64_t high = 0;
  EXPECT_FALSE(combinationsOnly({}, {0, 1}).plainCombinationMasks(1, low, high));
}

TEST(CategoryDatabaseTest, MovedFromDatabaseIsEmpty) {
  CategoryDatabase db = toCategoryDatabase(dbtools::rawDatabaseFromNames({{"abc", 1}}, {5}, {0}));
  CategoryDatabase moved = std::move(db);
  EXPECT_TRUE(moved.findDomain("abc").ok());
  EXPECT_EQ(db.findDomain("abc").error().kind(), LookupErrorKind::DbNotFound);  // NOLINT
  EXPECT_FALSE(db.hasCombinations());                                           // NOLINT
}

std::vector<DomainEntry> entriesOf(const CategoryDatabase& db) {
  return {db.domainEntries().begin(), db.domainEntries().end()};
}

void expectSameEntries(const std::vector<DomainEntry>& actual,
                       const std::vector<DomainEntry>& expected, int round) {
  ASSERT_EQ(actual.size(), expected.size()) << "round " << round;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(actual[i].key, expected[i].key) << "round " << round << " entry " << i;
    ASSERT_EQ(actual[i].value, expected[i].value) << "round " << round << " entry " << i;
  }
}

// Whatever layout a table gets, the search answers exactly as the reference probe order over
// the entries in file order, and the entries come back in file order. Strictly ascending tables
// of 64 entries or more get the line table; repeated or unsorted keys stay flat. The clustered
// shape puts every key into one home line: a run of up to 33 lines (165 entries) still fits,
// a longer one keeps the flat table.
TEST(CategoryDatabaseTest, EveryLayoutAgreesWithTheProbeOrder) {
  enum Shape { kRandom, kClustered, kDuplicates, kUnsorted, kExtremes };
  std::mt19937_64 random(777);
  for (int round = 0; round < 75; ++round) {
    const Shape shape = static_cast<Shape>(round % 5);
    size_t count = std::uniform_int_distribution<size_t>(0, 5000)(random);
    if (shape == kClustered) count = std::uniform_int_distribution<size_t>(60, 200)(random);
    std::vector<DomainEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
      uint64_t key = random();
      if (shape == kClustered) key = (key & 0xFFFFFF) | (uint64_t{0xABC} << 52);
      if (shape == kDuplicates) key %= count / 3 + 1;
      entries[i] = {key, static_cast<uint32_t>(i)};
    }
    if (shape == kExtremes && count >= 2) {
      // Key 0 and the largest key: unused slots hold 0, and the search compares unsigned.
      entries[0].key = 0;
      entries[1].key = UINT64_MAX;
    }
    if (shape != kUnsorted) dbtools::sortEntriesByKey(entries);
    RawDatabase raw;
    raw.entries = entries;
    const CategoryDatabase db = toCategoryDatabase(raw);
    bool ascending = true;
    for (size_t i = 1; i < count; ++i) ascending &= entries[i - 1].key < entries[i].key;
    const bool fits = shape != kClustered || count <= 5 * (DomainLines::kMaxDisplacement + 1);
    EXPECT_EQ(db.usesIndexedSearch(), ascending && fits && count >= DomainLines::kMinEntries)
        << "round " << round << " count " << count;
    expectSameEntries(entriesOf(db), entries, round);
    EXPECT_EQ(db.entryCount(), count);

    std::vector<uint64_t> probes = {0, 1, UINT64_MAX, UINT64_MAX - 1};
    for (const DomainEntry& entry : entries) {
      probes.push_back(entry.key);
      probes.push_back(entry.key + 1);
      probes.push_back(entry.key - 1);
    }
    for (int i = 0; i < 2000; ++i) probes.push_back(random());
    for (uint64_t key : probes) {
      auto found = db.findKey(key);
      auto reference = searchByProbeOrder(entries.data(), entries.size(), key);
      ASSERT_EQ(found.ok(), reference.ok()) << "round " << round << " key " << key;
      if (found.ok()) {
        ASSERT_EQ(*found, *reference) << "round " << round << " key " << key;
      }
    }
  }
}

TEST(CategoryDatabaseTest, ProbeOrderDecidesAmongRepeatedKeys) {
  // Five entries with one key: the first probe, mid = 0 + 5 / 2 = 2, wins.
  RawDatabase raw;
  for (uint32_t i = 0; i < 5; ++i) raw.entries.push_back({42, i});
  EXPECT_EQ(*toCategoryDatabase(raw).findKey(42), 2u);
  // Keys 1 1 2 2 2 2: probe 3 (key 2) is above 1, then [0, 3) probes 1.
  raw.entries = {{1, 0}, {1, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}};
  EXPECT_EQ(*toCategoryDatabase(raw).findKey(1), 1u);
  EXPECT_EQ(*toCategoryDatabase(raw).findKey(2), 3u);
}

}  // namespace
}  // namespace urlskip
