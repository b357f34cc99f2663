/*
 * Checks one URL lookup from the URL text to the filled result record, against small databases
 * that each test writes to a temporary folder and loads. One table of cases drives two
 * parameterized tests: the first calls the plain lookup and captures its log records, the second
 * runs the observed lookup on a snapshot and takes the records from the observer. Both compare
 * with the same expected values, so the two ways of asking cannot drift apart. The single tests
 * after them cover the order of the names asked, fields kept from the caller, the tracked-domain
 * count and long URLs. A database must be loaded before any lookup, which is why loading comes
 * first and stops the test if it fails.
 */
#include "src/engine/url_lookup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "src/engine/database_loader.h"
#include "src/engine/lookup_engine.h"
#include "src/engine/lookup_observer.h"
#include "src/engine/shared_database.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/log_capture.h"

namespace urlskip {
namespace {

using testing_support::CapturedRecord;
using testing_support::EngineHolder;
using testing_support::LogCapture;
using testing_support::NamedValues;
using testing_support::TempFolder;
using testing_support::writeDatabase;

// The combination tables of the database behind most cases: combination 1 = {1, 5},
// combination 2 = {64, 90, 91}, combination 3 = {3}.
enum class Combinations { Standard, Empty, PastTheEnd };

// The defaults are what an untouched result record holds. Cases that fail before any value is
// applied, such as the empty URL, therefore write {} here.
struct Expected {
  uint64_t low = 0;
  // Bit n stands for category 64 + n: categories 64 and 90 give bits 0 and 26, and
  // kCategory127Flag gives bit 63.
  uint64_t high = 0;
  // The whole stored value with its flag bits, not just the combination id; 0xFFFFFFFF means that
  // no value was applied.
  uint32_t domainValue = 0xFFFFFFFF;
  // In the table, 1 goes with applied categories, and 4 with a name not found, a held value or
  // kKind4Flag. 0 is left by an unknown combination id, empty combination tables, a listed public
  // suffix or a failure.
  uint8_t resultKind = 0;
  uint8_t valueFlag16 = 0;
};

// The last two members have defaults, so a row for a lookup that succeeds ends after its log
// records.
struct LookupCase {
  const char* name;
  const char* url;
  NamedValues entries;
  Combinations combinations;
  Expected expected;
  // The exact records in order; an empty list asserts that the lookup logs nothing.
  std::vector<CapturedRecord> records;
  LookupErrorKind error = LookupErrorKind::Unknown;  // meaningful when failing is set
  bool failing = false;
};

// Cases print as their names in test output.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

// Needs n from 0 to 63. The 64-bit one matters, since shifting a plain int would be undefined for
// bits such as 40 or 63.
constexpr uint64_t bit(int n) { return uint64_t{1} << n; }

const CapturedRecord kNoSubdomain{4, "src\\lib", 162, "No subdomain present"};
// Combination ids in stored values count from 1, while this message counts from 0: the stored id 4
// is logged as 3. Id 0 means no combination, so it logs nothing.
const CapturedRecord kUnknownId3{5, "src\\lib", 212, "Unknown combination id: 3"};
// Only the unknown category is dropped; 64 and 90 of the same combination are still applied and
// the lookup succeeds.
const CapturedRecord kUnknownCategory91{3, "src\\lib", 242,
                                        "Unknown bitflag value for a domain category: 91"};
// Unlike the other records, this one comes with a lookup that fails.
const CapturedRecord kCannotGetCategory{5, "src\\lib", 236,
                                        "Cannot get DomainCategoryCombinationItem"};

// Each row reads: name, URL, database entries, combination tables, then {low mask, high mask,
// value, kind, flag 16} and the log records. With the standard tables, ids 1 to 3 are known and 4
// is the first unknown one.
std::vector<LookupCase> lookupCases() {
  const uint32_t strict = kDescendStrictFlag;
  // A lookup starts at the registrable domain and goes down one label at a time while the value
  // found asks for it. For b.a.example.com, the strict value of example.com leads to
  // a.example.com, whose plain 3 ends the descent and sets bit 3; "www" is never descended into.
  // If the target is missing, kDescendFlag or kKeepParentFlag applies the parent, while a strict
  // value alone applies nothing. If the registrable domain is missing, its public suffix is asked,
  // but that only changes the kind from 4 to 0.
  return {
      {"www_label_is_skipped_for_the_domain",
       "www.example.com",
       {{"example.com", 1}},
       Combinations::Standard,
       {bit(1) | bit(5), 0, 1, 1, 0},
       {}},
      {"high_categories_and_unknown_category",
       "example.com",
       {{"example.com", 2}},
       Combinations::Standard,
       {0, bit(0) | bit(26), 2, 1, 0},
       {kUnknownCategory91}},
      {"unknown_combination_id",
       "example.com",
       {{"example.com", 4}},
       Combinations::Standard,
       {0, 0, 4, 0, 0},
       {kUnknownId3}},
      {"unknown_combination_id_skips_category127",
       "example.com",
       {{"example.com", kCategory127Flag | 4}},
       Combinations::Standard,
       {0, 0, kCategory127Flag | 4, 0, 0},
       {kUnknownId3}},
      {"category127_without_combination",
       "example.com",
       {{"example.com", kCategory127Flag}},
       Combinations::Standard,
       {0, bit(63), kCategory127Flag, 1, 0},
       {}},
      {"mark_flag",
       "example.com",
       {{"example.com", kMarkFlag | 1}},
       Combinations::Standard,
       {bit(1) | bit(5), 0, kMarkFlag | 1, 1, 1},
       {}},
      {"kind4_flag",
       "example.com",
       {{"example.com", kKind4Flag | 1}},
       Combinations::Standard,
       {bit(1) | bit(5), 0, kKind4Flag | 1, 4, 0},
       {}},
      {"hold_flag_applies_nothing",
       "example.com",
       {{"example.com", kHoldFlag | 1}},
       Combinations::Standard,
       {0, 0, 0xFFFFFFFF, 4, 0},
       {}},
      {"strict_descent_out_of_labels",
       "example.com",
       {{"example.com", strict | 1}},
       Combinations::Standard,
       {bit(1) | bit(5), 0, strict | 1, 1, 0},
       {kNoSubdomain}},
      {"strict_descent_never_takes_www",
       "www.example.com",
       {{"example.com", strict | 1}},
       Combinations::Standard,
       {bit(1) | bit(5), 0, strict | 1, 1, 0},
       {kNoSubdomain}},
      {"strict_descent_missing_target",
       "a.example.com",
       {{"example.com", strict | 1}},
       Combinations::Standard,
       {0, 0, 0xFFFFFFFF, 4, 0},
       {}},
      {"descent_missing_target_applies_parent",
       "a.example.com",
       {{"example.com", kDescendFlag | 1}},
       Combinations::Standard,
       {bit(1) | bit(5), 0, kDescendFlag | 1, 1, 0},
       {}},
      {"strict_keep_parent_applies_parent",
       "a.example.com",
       {{"example.com", strict | kKeepParentFlag | 1}},
       Combinations::Standard,
       {bit(1) | bit(5), 0, strict | kKeepParentFlag | 1, 1, 0},
       {}},
      {"no_descend_flag_wins",
       "a.example.com",
       {{"example.com", strict | kNoDescendFlag | 1}},
       Combinations::Standard,
       {bit(1) | bit(5), 0, strict | kNoDescendFlag | 1, 1, 0},
       {}},
      {"descent_applies_found_subdomain",
       "b.a.example.com",
       {{"example.com", strict | 1}, {"a.example.com", 3}},
       Combinations::Standard,
       {bit(3), 0, 3, 1, 0},
       {}},
      {"descent_stops_at_www",
       "www.a.example.com",
       {{"example.com", strict | 1}, {"a.example.com", strict | 3}},
       Combinations::Standard,
       {bit(3), 0, strict | 3, 1, 0},
       {kNoSubdomain}},
      {"hold_on_every_value_applies_nothing",
       "a.example.com",
       {{"example.com", strict | kHoldFlag | 1}, {"a.example.com", kHoldFlag | 3}},
       Combinations::Standard,
       {0, 0, 0xFFFFFFFF, 4, 0},
       {}},
      {"hold_broken_by_subdomain",
       "a.example.com",
       {{"example.com", strict | kHoldFlag | 1}, {"a.example.com", 3}},
       Combinations::Standard,
       {bit(3), 0, 3, 1, 0},
       {}},
      {"hold_ends_descent_out_of_labels",
       "example.com",
       {{"example.com", strict | kHoldFlag | 1}},
       Combinations::Standard,
       {0, 0, 0xFFFFFFFF, 4, 0},
       {}},
      {"nothing_known", "example.com", {}, Combinations::Standard, {0, 0, 0xFFFFFFFF, 4, 0}, {}},
      {"public_suffix_known",
       "example.com",
       {{"com", 1}},
       Combinations::Standard,
       {0, 0, 0xFFFFFFFF, 0, 0},
       {}},
      {"public_suffix_of_two_labels_known",
       "www.example.co.uk",
       {{"co.uk", 1}},
       Combinations::Standard,
       {0, 0, 0xFFFFFFFF, 0, 0},
       {}},
      {"public_suffix_of_two_labels_unknown",
       "www.example.co.uk",
       {{"uk", 1}},
       Combinations::Standard,
       {0, 0, 0xFFFFFFFF, 4, 0},
       {}},
      {"wildcard_public_suffix_known",  // "*.ck": the suffix "foo.ck" is no table text
       "shop.foo.ck",
       {{"foo.ck", 1}},
       Combinations::Standard,
       {0, 0, 0xFFFFFFFF, 0, 0},
       {}},
      {"wildcard_public_suffix_unknown",
       "shop.foo.ck",
       {{"ck", 1}},
       Combinations::Standard,
       {0, 0, 0xFFFFFFFF, 4, 0},
       {}},
      {"ipv4_unknown",
       "1.2.3.4",
       {{"com", 1}},
       Combinations::Standard,
       {0, 0, 0xFFFFFFFF, 4, 0},
       {}},
      {"ipv4_known",
       "http://1.2.3.4:8080/x",
       {{"1.2.3.4", 3}},
       Combinations::Standard,
       {bit(3), 0, 3, 1, 0},
       {}},
      {"no_combination_tables",
       "example.com",
       {{"example.com", strict | 1}},
       Combinations::Empty,
       {0, 0, 0xFFFFFFFF, 0, 0},
       {}},
      {"combination_past_the_end",
       "example.com",
       {{"example.com", kCategory127Flag | 1}},
       Combinations::PastTheEnd,
       {bit(2) | bit(3), 0, kCategory127Flag | 1, 0, 0},
       {kCannotGetCategory},
       LookupErrorKind::NoDomainCategoryCombinationItem,
       true},
      {"ignored_high_bits",
       "example.com",
       {{"example.com", 0xFF000001}},
       Combinations::Standard,
       {bit(1) | bit(5), 0, 0xFF000001, 1, 0},
       {}},
      {"empty_url",
       "",
       {{"example.com", 1}},
       Combinations::Standard,
       {},
       {},
       LookupErrorKind::EmptyUrl,
       true},
      {"host_is_a_suffix",
       "http://co.uk/",
       {{"co.uk", 1}},
       Combinations::Standard,
       {},
       {},
       LookupErrorKind::TLDLabelsNotEqual,
       true},
      {"no_matching_rule",
       "localhost",
       {{"localhost", 1}},
       Combinations::Standard,
       {},
       {},
       LookupErrorKind::NoMatchingTLD,
       true},
  };
}

// Only the TEST_P cases use this fixture. The TEST cases that share its name derive from the plain
// gtest base and have no parameter to get.
class UrlLookupTest : public ::testing::TestWithParam<LookupCase> {};

// Returns void because ASSERT_TRUE needs that. A failure here only leaves this function, so
// callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void loadCase(LookupEngine& engine, const TempFolder& folder, const NamedValues& entries,
              Combinations combinations) {
  switch (combinations) {
    case Combinations::Standard:
      // Each offset is where a combination starts, and it runs up to the next offset or the end of
      // the list: [0, 2) is {1, 5}, [2, 5) is {64, 90, 91} and [5, 6) is {3}.
      writeDatabase(folder, entries, {1, 5, 64, 90, 91, 3}, {0, 2, 5});
      break;
    case Combinations::Empty: writeDatabase(folder, entries, {}, {}); break;
    // Combination 1 spans [1, 5) in a list of three categories. Indexes 1 and 2 still set bits 2
    // and 3 before index 3 falls past the end, so the failing lookup leaves a partly filled
    // record.
    case Combinations::PastTheEnd: writeDatabase(folder, entries, {1, 2, 3}, {1, 5}); break;
  }
  const Status loaded = loadDatabase(engine, folder.path());
  ASSERT_TRUE(loaded.ok());
}

TEST_P(UrlLookupTest, ResolvesAsTheTableSays) {
  const LookupCase& c = GetParam();
  TempFolder folder;
  EngineHolder engine;
  ASSERT_NO_FATAL_FAILURE(loadCase(*engine, folder, c.entries, c.combinations));
  // Set up after the load, so that the records compared below are those of the lookup.
  LogCapture capture;

  LookupResult result;
  const Status status = lookupUrl(*engine, c.url, result);
  ASSERT_EQ(status.ok(), !c.failing);
  if (c.failing) {
    EXPECT_EQ(status.error().kind(), c.error);
  }
  // The fields are compared for failing cases too, because what a failed lookup leaves in the
  // record is part of the expected behaviour.
  EXPECT_EQ(result.categoryMaskLow, c.expected.low);
  EXPECT_EQ(result.categoryMaskHigh, c.expected.high);
  EXPECT_EQ(result.domainValue, c.expected.domainValue);
  EXPECT_EQ(result.resultKind, c.expected.resultKind);
  EXPECT_EQ(result.valueFlag16, c.expected.valueFlag16);
  EXPECT_EQ(result.reserved0, 0);
  EXPECT_EQ(result.reserved1, 0);
  // Must come before the second lookup, which logs the same records again.
  EXPECT_EQ(capture.take(), c.records);

  // The letter case of the URL changes nothing.
  std::string upper = c.url;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A fresh record, since a lookup only ever sets mask bits: reusing the first one would hide a
  // bit that the upper-case URL fails to set.
  LookupResult again;
  EXPECT_EQ(lookupUrl(*engine, upper, again).ok(), !c.failing);
  EXPECT_EQ(again.categoryMaskLow, result.categoryMaskLow);
  EXPECT_EQ(again.categoryMaskHigh, result.categoryMaskHigh);
  EXPECT_EQ(again.domainValue, result.domainValue);
  EXPECT_EQ(again.resultKind, result.resultKind);
}

// Collects what an observed lookup reports: the names it looked up and its log records, as the
// host would receive them.
class RecordingObserver final : public LookupObserver {
 public:
  void nameLookedUp(NameRole /*role*/, std::string_view name,
                    std::optional<uint32_t> /*value*/) override {
    // Copies the text, as the view need not outlive the call.
    names.emplace_back(name);
  }
  void recordWritten(const LogMessage& message, std::optional<uint32_t> argument) override {
    std::string text = message.text;
    // Joins the number to the fixed text, as in "Unknown combination id: " and 3, so that the
    // result equals the captured form of the record.
    if (argument) text += std::to_string(*argument);
    records.push_back({hostLevelOf(message.level), "src\\lib", message.line, text});
  }
  std::vector<std::string> names;
  std::vector<CapturedRecord> records;
};

// The observed lookup is the check itself: the same record, and the log records it reports are
// the ones the check writes (even with the log filter closed, as in a tool's process).
TEST_P(UrlLookupTest, AnObserverSeesTheCheckAsItRuns) {
  const LookupCase& c = GetParam();
  TempFolder folder;
  EngineHolder engine;
  ASSERT_NO_FATAL_FAILURE(loadCase(*engine, folder, c.entries, c.combinations));
  // The observed lookup is given the database itself, so the snapshot is held for as long as that
  // database is read.
  const DatabaseSnapshot snapshot = acquireSnapshot(*engine);
  RecordingObserver observer;
  LookupResult result;
  const Status status = lookupUrlIn(snapshot.database(), *engine, c.url, result, observer);
  ASSERT_EQ(status.ok(), !c.failing);
  EXPECT_EQ(result.categoryMaskLow, c.expected.low);
  EXPECT_EQ(result.categoryMaskHigh, c.expected.high);
  EXPECT_EQ(result.domainValue, c.expected.domainValue);
  EXPECT_EQ(result.resultKind, c.expected.resultKind);
  EXPECT_EQ(result.valueFlag16, c.expected.valueFlag16);
  // No log capture is set up here; the records come from the observer alone.
  EXPECT_EQ(observer.records, c.records);
}

// The names an observed check reports, in the order the lookup asks for them.
TEST(UrlLookupTest, AnObserverSeesEveryNameInTheOrderAsked) {
  TempFolder folder;
  EngineHolder engine;
  ASSERT_NO_FATAL_FAILURE(loadCase(*engine, folder,
                                   {{"example.com", kDescendStrictFlag | 1}, {"a.example.com", 3}},
                                   Combinations::Standard));
  const DatabaseSnapshot snapshot = acquireSnapshot(*engine);
  // Names are listed only if the lookup asks for them. In a.b.example.com the missing
  // b.example.com ends the descent, so the full host is never asked. The missing unknown.com falls
  // back to its suffix "com", while an IPv4 host has no suffix to fall back to.
  const struct {
    const char* url;
    std::vector<std::string> names;
  } cases[] = {
      {"http://b.a.example.com/", {"example.com", "a.example.com"}},
      {"a.b.example.com", {"example.com", "b.example.com"}},
      {"www.example.com", {"example.com"}},
      {"unknown.com", {"unknown.com", "com"}},
      {"1.2.3.4", {"1.2.3.4"}},
  };
  for (const auto& c : cases) {
    // One observer per URL, because its lists only grow.
    RecordingObserver observer;
    LookupResult result;
    ASSERT_TRUE(lookupUrlIn(snapshot.database(), *engine, c.url, result, observer).ok());
    EXPECT_EQ(observer.names, c.names) << c.url;
  }
}

// gtest accepts only letters, digits and underscores in these names and requires them to be
// unique, so every row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Table, UrlLookupTest, ::testing::ValuesIn(lookupCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(UrlLookupTest, KeepsTheCallersValuesInFieldsItDoesNotWrite) {
  TempFolder folder;
  EngineHolder engine;
  ASSERT_NO_FATAL_FAILURE(loadCase(*engine, folder, {{"example.com", 1}}, Combinations::Standard));
  LookupResult result;
  // None of these bits belongs to combination 1 = {1, 5}, so they survive only if the lookup adds
  // to the masks instead of assigning them.
  result.categoryMaskLow = bit(40);
  result.categoryMaskHigh = bit(1);
  result.reserved0 = 7;
  result.reserved1 = 9;
  ASSERT_TRUE(lookupUrl(*engine, "example.com", result).ok());
  EXPECT_EQ(result.categoryMaskLow, bit(40) | bit(1) | bit(5));  // bits are only ever set
  EXPECT_EQ(result.categoryMaskHigh, bit(1));
  EXPECT_EQ(result.reserved0, 7);
  EXPECT_EQ(result.reserved1, 9);

  LookupResult untouched;
  // 77 is a kind no case expects, so any write to the field shows.
  untouched.resultKind = 77;
  ASSERT_TRUE(lookupUrl(*engine, "other.com", untouched).ok());  // falls back to "com": missing
  EXPECT_EQ(untouched.resultKind, 4);
  // Set again because the lookup above succeeded and wrote 4. The next one fails in suffix
  // matching and must leave the field alone.
  untouched.resultKind = 77;
  ASSERT_FALSE(lookupUrl(*engine, "com", untouched).ok());
  EXPECT_EQ(untouched.resultKind, 77);
}

TEST(UrlLookupTest, CountsTheTrackedDomainByPrefixOncePerCheck) {
  TempFolder folder;
  EngineHolder engine;
  // google.com is known with a combination past the end, so its checks fail in resolution.
  ASSERT_NO_FATAL_FAILURE(
      loadCase(*engine, folder, {{"google.com", kDescendFlag | 1}}, Combinations::PastTheEnd));
  // The prefix is tested on the registrable domain, not the host: maps.google.com counts although
  // it starts with "maps". "google.community" counts because it begins with "google.com", and
  // "google.co" is too short to. Lookups that fail later, in resolution, have already been
  // counted.
  const struct {
    const char* url;
    bool counted;
  } cases[] = {
      {"https://www.google.com/search?q=x", true},
      {"http://MAPS.Google.COM/", true},  // a subdomain, mixed case
      {"a.b.google.com", true},           // descent names are not counted again
      {"google.com.au", true},            // a longer registrable domain with the prefix
      {"google.community", true},         // a plain prefix test
      {"googlecom.net", false},
      {"google.co", false},
      {"com", false},  // fails in suffix matching
      {"", false},     // fails in host extraction
      {"google.invalid.example", false},
  };
  uint64_t expected = 0;
  for (const auto& c : cases) {
    LookupResult result;
    (void)lookupUrl(*engine, c.url, result);
    if (c.counted) ++expected;
    // Taking the count also resets it, so each row sees only its own lookup: 1 even where descent
    // asks for more names.
    EXPECT_EQ(takeTrackedCount(*engine), c.counted ? 1u : 0u) << c.url;
  }
  EXPECT_GT(expected, 0u);
}

TEST(UrlLookupTest, LongUrlsBehaveLikeShortOnes) {
  TempFolder folder;
  EngineHolder engine;
  ASSERT_NO_FATAL_FAILURE(loadCase(*engine, folder, {{"example.com", 1}}, Combinations::Standard));
  for (size_t length : {size_t{256}, size_t{257}, size_t{5000}}) {
    std::string url = "http://www.example.com/";
    // Pads the path only, so the host and the answer stay the same: the start is 23 characters,
    // and 256 takes 233 more. A length below 23 would wrap around in this subtraction.
    url.append(length - url.size(), 'p');
    ASSERT_EQ(url.size(), length);
    LookupResult result;
    ASSERT_TRUE(lookupUrl(*engine, url, result).ok()) << length;
    EXPECT_EQ(result.domainValue, 1u);
    EXPECT_EQ(result.categoryMaskLow, bit(1) | bit(5));
  }
}

}  // namespace
}  // namespace urlskip
