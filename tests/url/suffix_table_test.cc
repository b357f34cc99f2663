/*
 * Checks the suffix table from both ends: the committed arrays as the lookup code reads them, and
 * the generator that produces them. The table tests rerun the generator on the data files and
 * compare, then check that hashes, kinds, texts and domain keys at one index agree. The Punycode
 * tests cover the conversion between UTF-8 names and the "xn--" form in which the table holds
 * them. The generator tests feed small made-up lists through listWith and build, and look at the
 * resulting entries or at the error text.
 */
#include "src/url/suffix_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "src/db/domain_key.h"
#include "src/url/punycode.h"
#include "src/url/suffix_match.h"
#include "tests/support/child_process.h"
#include "tools/suffixgen/suffix_rules.h"

namespace urlskip {
namespace {

// A file that can't be opened comes back as an empty string, not as an error, so callers have to
// check for that. Binary mode keeps line endings as they are, which a byte-exact comparison needs.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Runs a program with arguments (no shell) and returns its exit status, or -1.
int runProgram(std::vector<std::string> args) {
  // The list must not be empty. The program name is copied out before the erase, which shifts the
  // remaining arguments into its place.
  const std::string program = args.front();
  args.erase(args.begin());
  return testing_support::runChild(program, args).status;
}

TEST(SuffixTableTest, CommittedTableMatchesTheGeneratorOutput) {
  const std::string source = URLSKIP_SOURCE_DIR;
  // The random number keeps test runs that share a temporary directory from writing to the same
  // file.
  const std::string output =
      ::testing::TempDir() + "suffix_table_data_" + std::to_string(std::random_device()()) + ".cc";
  ASSERT_EQ(
      runProgram({URLSKIP_SUFFIXGEN, "--list", source + "/data/public_suffix_list.dat", "--private",
                  source + "/data/private_suffix_rules.txt", "--output", output}),
      0);
  const std::string generated = readFile(output);
  // Removed as soon as it has been read, so that a failing check below leaves no file behind.
  std::remove(output.c_str());
  // Without this, two unreadable files would both read as empty and compare equal.
  ASSERT_FALSE(generated.empty());
  // Compared inside EXPECT_TRUE so that a mismatch prints the hint and not two whole tables.
  EXPECT_TRUE(generated == readFile(source + "/src/url/suffix_table_data.cc"))
      << "src/url/suffix_table_data.cc is out of date: regenerate it with urlskip_suffixgen";
}

// These rows pin the hash function to fixed values, so a change to it shows here even if the table
// is regenerated along with it. Between them they cover all four kinds.
TEST(SuffixTableTest, TellingRowsHaveTheirHashAndKind) {
  const struct {
    const char* text;
    uint32_t hash;
    SuffixKind kind;
  } rows[] = {
      {"com", 0x2397CE29, SuffixKind::branchRule},
      {"co.uk", 0x7392EC2E, SuffixKind::branchRule},
      {"uk", 0xC5B58166, SuffixKind::branchRule},
      {"org", 0xE81E6582, SuffixKind::plainRule},
      {"ac.uk", 0x0F4B3358, SuffixKind::plainRule},
      {"ck", 0xBAFC0B18, SuffixKind::wildcardRule},
      {"www.ck", 0xF85D3AC9, SuffixKind::exceptionRule},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(suffixHash(row.text), row.hash) << row.text;
    EXPECT_EQ(suffixKindOf(row.text), row.kind) << row.text;
  }
  EXPECT_EQ(suffixHash("abc"), 0xB1012AACu);
  EXPECT_EQ(suffixHash(""), 0u);
  // Hashes are over the bytes as they stand: no case folding.
  EXPECT_EQ(suffixKindOf("COM"), std::nullopt);
  // The table holds internationalized names in their ASCII form only. The UTF-8 spelling of the
  // same name finds nothing, so a name has to be converted before it is looked up.
  EXPECT_EQ(suffixKindOf("xn--55qx5d.cn"), SuffixKind::plainRule);
  EXPECT_EQ(suffixKindOf("\xE5\x85\xAC\xE5\x8F\xB8.cn"), std::nullopt);
}

// The suffix walk never looks up a candidate longer than kSuffixTextLengthLimit: a table text
// longer than that would be unreachable.
TEST(SuffixTableTest, NoTextIsLongerThanTheWalksLengthLimit) {
  const std::string source = URLSKIP_SOURCE_DIR;
  std::vector<suffixgen::TableEntry> entries;
  suffixgen::TableSummary summary;
  std::string error;
  ASSERT_TRUE(suffixgen::buildSuffixTable(readFile(source + "/data/public_suffix_list.dat"),
                                          readFile(source + "/data/private_suffix_rules.txt"),
                                          entries, summary, error))
      << error;
  // Ties the rebuilt entries to the committed table: the lengths measured below would say little
  // about a table of another size.
  ASSERT_EQ(entries.size(), suffixTableSize);
  size_t longest = 0;
  for (const auto& entry : entries) longest = std::max(longest, entry.text.size());
  EXPECT_LE(longest, kSuffixTextLengthLimit) << "raise kSuffixTextLengthLimit";
}

// Each entry's text, hash and domain key belong together, so a choice's entry tells the domain key
// of its public suffix without a digest.
TEST(SuffixTableTest, EntriesHoldTheHashAndDomainKeyOfTheirText) {
  for (uint32_t i = 0; i < suffixTableSize; ++i) {
    const std::string_view text = suffixEntryText(i);
    ASSERT_FALSE(text.empty()) << i;
    ASSERT_EQ(suffixHash(text), suffixHashes[i]) << text;
    ASSERT_EQ(suffixDomainKeys[i], domainKey(text)) << text;
    // The way back: looking up the stored hash must lead to the same index, or the parallel arrays
    // would be read at the wrong row.
    ASSERT_EQ(suffixEntryOfHash(suffixHashes[i]), i) << text;
  }
  for (const char* host : {"www.example.com", "a.b.example.co.uk", "x.blogspot.com", "a.www.ck",
                           "shop.example.xn--p1ai"}) {
    // The host view points into this copy, so the copy has to live as long as the view is used.
    InlineText<256> workingCopy;
    const Result<HostView> hostView = extractHost(host, workingCopy);
    ASSERT_TRUE(hostView.ok());
    const Result<DomainChoice> choice = chooseDomain(*hostView);
    ASSERT_TRUE(choice.ok()) << host;
    // Has to come before the entry is used as an array index, as kNoSuffixEntry is no index.
    ASSERT_NE(choice->publicSuffixEntry(), kNoSuffixEntry) << host;
    EXPECT_EQ(suffixDomainKeys[choice->publicSuffixEntry()], domainKey(choice->publicSuffix))
        << host;
  }
}

TEST(SuffixTableTest, HashesAreStrictlyAscendingAndNeverZero) {
  // A lower bound that catches a truncated table, which could still pass the order checks.
  ASSERT_GT(suffixTableSize, 7000u);
  // The hashes are unsigned and ascend strictly, so if the first one is not zero, none is.
  EXPECT_NE(suffixHashes[0], 0u);
  for (size_t i = 1; i < suffixTableSize; ++i) {
    // Strictly less, not merely sorted: two entries with one hash could not be told apart by a
    // lookup that has only the hash.
    ASSERT_LT(suffixHashes[i - 1], suffixHashes[i]) << i;
  }
  for (size_t i = 0; i < suffixTableSize; ++i) {
    const auto kind = static_cast<SuffixKind>(suffixKinds[i]);
    ASSERT_TRUE(kind == SuffixKind::plainRule || kind == SuffixKind::branchRule ||
                kind == SuffixKind::wildcardRule || kind == SuffixKind::exceptionRule)
        << i;
  }
}

TEST(PunycodeTest, EncodesKnownLabels) {
  // Each row is checked in both directions. The literal for bücher.de is split because a hex
  // escape takes in every hex digit that follows: unsplit, "\xBCc" would be read as one number.
  const struct {
    const char* utf8;
    const char* ascii;
  } cases[] = {
      {"\xE5\x85\xAC\xE5\x8F\xB8.cn", "xn--55qx5d.cn"},  // 公司.cn
      {"\xE4\xB8\xAD\xE5\x9B\xBD", "xn--fiqs8s"},        // 中国
      {"\xD1\x80\xD1\x84", "xn--p1ai"},                  // рф
      {"b\xC3\xBC"
       "cher.de",
       "xn--bcher-kva.de"},                                        // bücher.de
      {"m\xC3\xB8re-og-romsdal.no", "xn--mre-og-romsdal-qqb.no"},  // møre-og-romsdal.no
      {"\xED\x95\x9C\xEA\xB5\xAD", "xn--3e0b707e"},                // 한국
      {"\xCE\xB5\xCE\xBB", "xn--qxam"},                            // ελ
      {"example.com", "example.com"},
  };
  for (const auto& c : cases) {
    std::string ascii;
    ASSERT_TRUE(nameToAscii(c.utf8, ascii)) << c.ascii;
    EXPECT_EQ(ascii, c.ascii);
    std::string utf8;
    ASSERT_TRUE(nameToUnicode(c.ascii, utf8)) << c.ascii;
    EXPECT_EQ(utf8, c.utf8);
  }
  // RFC 3492 section 7.1, sample (L): 3<nen>B<gumi><kinpachi><sensei>.
  const std::u32string sample = {0x33, 0x5E74, 0x42, 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F};
  std::string encoded;
  ASSERT_TRUE(encodePunycode(sample, encoded));
  // The raw encoder adds no "xn--" prefix. The ASCII characters 3 and B come first, then the
  // delimiter, then the digits that place the other six code points.
  EXPECT_EQ(encoded, "3B-ww4c5e180e575a65lsy2b");
  std::u32string decoded;
  ASSERT_TRUE(decodePunycode(encoded, decoded));
  EXPECT_TRUE(decoded == sample);
  // Bad digits, overflow, a dangling digit run, a non-canonical or all-ASCII A-label.
  std::string unicode;
  // In "xn--zz" both digits have the value 25, above the threshold of 1 at their positions, so
  // each asks for a further digit and the text ends too soon.
  for (const char* bad : {"xn--ab$c", "xn--99999999999a", "xn--zz", "xn--a-", "xn--abc-"}) {
    EXPECT_FALSE(nameToUnicode(bad, unicode)) << bad;
  }
  // Malformed UTF-8 is refused, not passed through.
  std::string ascii;
  // In order: a lead byte without its continuation, an overlong '/', the surrogate U+D800,
  // U+110000 just above the Unicode range, and a stray continuation byte.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(nameToAscii(bad, ascii)) << bad;
  }
}

// A list with both sections, as the generator expects it.
std::string listWith(const std::string& icann, const std::string& privateRules) {
  return "// header\n// ===BEGIN ICANN DOMAINS===\n" + icann +
         "// ===END ICANN DOMAINS===\n// ===BEGIN PRIVATE DOMAINS===\n" + privateRules +
         "// ===END PRIVATE DOMAINS===\n";
}

struct Built {
  bool ok;
  std::string error;
  std::vector<suffixgen::TableEntry> entries;
  suffixgen::TableSummary summary;
  // Gives nullopt when no entry has the text, which is how the tests see that a rule was left out.
  std::optional<SuffixKind> kindOf(const std::string& text) const {
    for (const auto& entry : entries) {
      if (entry.text == text) return entry.kind;
    }
    return std::nullopt;
  }
};

Built build(const std::string& list, const std::string& selection) {
  Built built;
  built.ok =
      suffixgen::buildSuffixTable(list, selection, built.entries, built.summary, built.error);
  return built;
}

TEST(SuffixGeneratorTest, DerivesKindsFromTheRules) {
  // The nine ICANN rules and the two selected private ones give eleven entries. A wildcard is
  // stored under its stem, "*.kobe.jp" as "kobe.jp". The selection text also shows that comment
  // lines, leading blanks and trailing comments are ignored.
  const Built built = build(listWith("com\nuk\nco.uk\nac.uk\n*.ck\n!www.ck\n*.kobe.jp\njp\n"
                                     "\xE5\x85\xAC\xE5\x8F\xB8.cn\n",
                                     "blogspot.com\nblogspot.co.uk\nskipped.org\n"),
                            "// ours\nblogspot.com\n  blogspot.co.uk   // trailing words\n");
  ASSERT_TRUE(built.ok) << built.error;
  // "com" and "co.uk" are branches only because the selection brings in a blogspot rule beneath
  // each of them.
  EXPECT_EQ(built.kindOf("com"), SuffixKind::branchRule);
  EXPECT_EQ(built.kindOf("co.uk"), SuffixKind::branchRule);
  EXPECT_EQ(built.kindOf("uk"), SuffixKind::branchRule);
  EXPECT_EQ(built.kindOf("ac.uk"), SuffixKind::plainRule);
  EXPECT_EQ(built.kindOf("blogspot.com"), SuffixKind::plainRule);
  EXPECT_EQ(built.kindOf("ck"), SuffixKind::wildcardRule);
  EXPECT_EQ(built.kindOf("www.ck"), SuffixKind::exceptionRule);
  EXPECT_EQ(built.kindOf("kobe.jp"), SuffixKind::wildcardRule);
  EXPECT_EQ(built.kindOf("jp"), SuffixKind::branchRule);  // longer wildcard rule under it
  EXPECT_EQ(built.kindOf("xn--55qx5d.cn"), SuffixKind::plainRule);
  EXPECT_EQ(built.kindOf("skipped.org"), std::nullopt);  // private, not selected
  EXPECT_EQ(built.summary.icannRules, 9u);
  EXPECT_EQ(built.summary.privateRules, 2u);
  EXPECT_EQ(built.entries.size(), 11u);
  for (size_t i = 1; i < built.entries.size(); ++i) {
    EXPECT_LT(built.entries[i - 1].hash, built.entries[i].hash);
  }
}

TEST(SuffixGeneratorTest, RuleThatIsAlsoAWildcardStemBecomesOneWildcardEntry) {
  const Built built = build(listWith("ck\n*.ck\n", "p.com\n"), "");
  ASSERT_TRUE(built.ok) << built.error;
  // Both rules reduce to the text "ck" and thus to one hash, so two entries would break the strict
  // order. "p.com" adds none, as it is not selected.
  ASSERT_EQ(built.entries.size(), 1u);
  EXPECT_EQ(built.kindOf("ck"), SuffixKind::wildcardRule);
  EXPECT_EQ(built.summary.mergedStems, 1u);
}

// Each row breaks one rule of the input and names a part of the message it must cause. Selecting
// "com" fails although it is in the list, because only private rules can be selected.
TEST(SuffixGeneratorTest, FailsLoudlyOnBadInput) {
  const struct {
    std::string list;
    std::string selection;
    const char* errorPart;
  } cases[] = {
      {listWith("ck\n!www.ck\n", "p.com\n"), "", "has no wildcard rule '*.ck'"},
      {listWith("*.ck\n!cx\n", "p.com\n"), "", "has no wildcard rule"},
      {listWith("*.ck\nwww.ck\n!www.ck\n", "p.com\n"), "", "is also a rule of its own"},
      {listWith("com\ncom\n", "p.com\n"), "", "is already given at list:3"},
      {listWith("com\n", "p.com\n"), "q.com\n", "'q.com' is not a rule of the list's private"},
      {listWith("com\n", "p.com\n"), "com\n", "not a rule of the list's private section"},
      {listWith("a.*.com\n", "p.com\n"), "", "is not a dotted name"},
      {listWith("a..com\n", "p.com\n"), "", "is not a dotted name"},
      {listWith("a_b.com\n", "p.com\n"), "", "is not a dotted name"},
      {listWith("\xC3.com\n", "p.com\n"), "", "malformed UTF-8"},
      // "vzjlakvk" hashes like "www.ck".
      {listWith("www.ck\nvzjlakvk\n", "p.com\n"), "", "hash collision"},
      {"com\n", "", "no ICANN section"},
  };
  for (const auto& c : cases) {
    const Built built = build(c.list, c.selection);
    // A non-fatal check, so that one wrong row doesn't hide the rows after it.
    EXPECT_FALSE(built.ok) << c.errorPart;
    EXPECT_NE(built.error.find(c.errorPart), std::string::npos)
        << "expected '" << c.errorPart << "' in: " << built.error;
  }
}

}  // namespace
}  // namespace urlskip
