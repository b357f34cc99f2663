/*
 * Compares the bits that ListedSuffixes derives from a database with direct searches of that
 * database, one for every entry of the suffix table. A second count, taken from the database's
 * names, checks the total from the other side.
 */
#include "src/engine/listed_suffixes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/db/parser.h"
#include "src/url/suffix_match.h"
#include "src/url/suffix_table.h"
#include "tests/support/database_test_support.h"
#include "tests/support/engine_fixtures.h"

namespace urlskip {
namespace {

// Every bit agrees with a search of the database for the entry's text, whatever the database
// holds: listed suffix texts, other names, and a database without any suffix text.
TEST(ListedSuffixesTest, EveryBitIsTheSearchOfItsText) {
  const std::vector<testing_support::NamedValues> databases = {
      {{"com", 1}, {"co.uk", 2}, {"ck", 3}, {"www.ck", 4}, {"example.com", 5}},
      {{"example.com", 1}, {"foo.ck", 2}},
  };
  for (const auto& names : databases) {
    Result<CategoryDatabase> database = parseDatabase(
        testing_support::memoryFile(testing_support::databaseFileBytes(names, {1}, {0})));
    ASSERT_TRUE(database.ok());
    ListedSuffixes* listed = ListedSuffixes::create(*database);
    ASSERT_NE(listed, nullptr);
    size_t listedCount = 0;
    for (uint32_t entry = 0; entry < suffixTableSize; ++entry) {
      const bool inDatabase = database->findDomain(suffixEntryText(entry)).ok();
      ASSERT_EQ(listed->listed(entry), inDatabase) << suffixEntryText(entry);
      listedCount += inDatabase;
    }
    // A name counts only if the entry found by its hash also has the same text, since a hash alone
    // could match a different one. For the second database both totals should be 0.
    size_t tableTexts = 0;
    for (const auto& [name, value] : names) {
      tableTexts += suffixEntryOfHash(suffixHash(name)) != kNoSuffixEntry &&
                    suffixEntryText(suffixEntryOfHash(suffixHash(name))) == name;
    }
    EXPECT_EQ(listedCount, tableTexts);
    ListedSuffixes::destroy(listed);
  }
}

// Null is for the empty database; one that has names but no suffix text still gets an object, with
// every bit clear, as the test above requires.
TEST(ListedSuffixesTest, TheEmptyDatabaseHasNone) {
  EXPECT_EQ(ListedSuffixes::create(CategoryDatabase()), nullptr);
}

}  // namespace
}  // namespace urlskip
