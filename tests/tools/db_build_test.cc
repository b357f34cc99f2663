// The database builder from lists: name reduction, list formats, merging, reachability through
// the real lookup (the built tool checking URLs with the built module), output path safety and
// `urlskip db diff`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "src/db/domain_value.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tools/dbtools/build_input.h"
#include "tools/dbtools/database_builder.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/list_formats.h"
#include "tools/dbtools/name_reduction.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip {
namespace {

using ::testing::HasSubstr;

// Shapes checked by hand: GoogleTest's regular expressions on Windows know no classes or
// counts, and <regex> trips GCC 12's uninitialised-use warning in the sanitizer builds.
bool allOf(std::string_view text, const char* characters) {
  // Empty text is refused first, because find_first_not_of finds nothing in it and would otherwise
  // let an answer with no digits pass as a run of digits.
  return !text.empty() && text.find_first_not_of(characters) == std::string_view::npos;
}
bool startsAndEnds(std::string_view text, std::string_view start, std::string_view end) {
  // The length test comes first so that start and end can't share characters. "1 [30] 0" begins
  // with "1 " and ends with " [30] 0", but its 8 characters are fewer than 2 + 7, so it is
  // refused. It also keeps the subtraction in the last substr from wrapping.
  return text.size() >= start.size() + end.size() && text.substr(0, start.size()) == start &&
         text.substr(text.size() - end.size()) == end;
}
// "1 <digits> [CATEGORIES] 0"
bool isReachedAnswer(const std::string& answer, const std::string& categories = "30") {
  // Categories are matched as text, so their order and the commas between them count: "13,30"
  // doesn't match an answer with [30,13].
  const std::string end = " [" + categories + "] 0";
  // startsAndEnds must hold before the middle is cut out, since the length is an unsigned
  // subtraction. For "1 64 [30] 0" it is 11 - 2 - 7 = 2, which leaves "64". The number itself is
  // left open because it depends on how the database numbered its combinations.
  return startsAndEnds(answer, "1 ", end) &&
         allOf(std::string_view(answer).substr(2, answer.size() - 2 - end.size()), "0123456789");
}
// One line "urlskip db build: ...", then the hint.
bool isUsageError(const std::string& err) {
  // The hint begins with the line break that ends the message, so the text before it must hold no
  // line break at all. That is how a second message line is caught.
  const std::string_view hint = "\nTry 'urlskip db build --help' for more information.\n";
  // The && order matters here too: err.size() - hint.size() is reached only after startsAndEnds
  // has shown that err is at least as long as the hint.
  return startsAndEnds(err, "urlskip db build: ", hint) &&
         std::string_view(err).substr(0, err.size() - hint.size()).find('\n') ==
             std::string_view::npos;
}
// A line "+ 0x<16 upper-case hex digits> flags ...".
bool hasAddedKeyLine(const std::string& out) {
  // Each "+ 0x" is tried in turn, because one inside a line or before a short number must not hide
  // a proper line further down.
  for (size_t at = out.find("+ 0x"); at != std::string::npos; at = out.find("+ 0x", at + 1)) {
    // The room needed is 4 characters of "+ 0x", 16 digits and 6 of " flags". Checking it before
    // the compare keeps at + 20 inside the text, where compare would otherwise throw. The test at
    // == 0 guards out[at - 1] in the same way.
    if ((at == 0 || out[at - 1] == '\n') && at + 4 + 16 + 6 <= out.size() &&
        allOf(std::string_view(out).substr(at + 4, 16), "0123456789ABCDEF") &&
        out.compare(at + 20, 6, " flags") == 0) {
      return true;
    }
  }
  return false;
}
using dbtools::ListFormat;
using dbtools::SkipReason;

// --- Name reduction -----------------------------------------------------------------------

TEST(NameReductionTest, ReducesAsTheLookupReducesHosts) {
  const struct {
    const char* listed;
    const char* entry;  // nullptr: left out
    SkipReason reason;
    size_t domainStart;
  } cases[] = {
      {"example.com", "example.com", {}, 0},
      {"Example.COM.", "example.com", {}, 0},
      {"www.example.com", "example.com", {}, 0},
      {"WWW1.example.com", "www1.example.com", {}, 5},  // www-like: a name of its own
      {"www-171.aig.com", "www-171.aig.com", {}, 8},
      {"www.www1.example.com", "www1.example.com", {}, 5},
      {"www.a.example.com", "a.example.com", {}, 2},
      {"a.www.example.com", "a.www.example.com", {}, 6},
      {"www.www.example.com", "www.example.com", {}, 4},
      {"www.ck", "www.ck", {}, 0},          // an exception rule: www.ck is registrable
      {"b.a.foo.ck", "b.a.foo.ck", {}, 2},  // under a wildcard rule
      {"news.bbc.co.uk", "news.bbc.co.uk", {}, 5},
      {"1.2.3.4", "1.2.3.4", {}, 0},
      {"com", nullptr, SkipReason::kPublicSuffix, 0},
      {"co.uk", nullptr, SkipReason::kPublicSuffix, 0},
      {"foo.ck", nullptr, SkipReason::kPublicSuffix, 0},
      {"01.2.3.4", nullptr, SkipReason::kAddressForm, 0},
      {"3232235777", nullptr, SkipReason::kAddressForm, 0},
      {"0x7f.0.0.1", nullptr, SkipReason::kAddressForm, 0},
      {"::1", nullptr, SkipReason::kAddressForm, 0},
      {"[2001:db8::1]", nullptr, SkipReason::kAddressForm, 0},
      {"localhost", nullptr, SkipReason::kNoKnownSuffix, 0},
      {"intranet.corp", nullptr, SkipReason::kNoKnownSuffix, 0},
      {"a..example.com", nullptr, SkipReason::kInvalidName, 0},
      {".example.com", nullptr, SkipReason::kInvalidName, 0},
      {"example.com/path", nullptr, SkipReason::kInvalidName, 0},
      {"user@example.com", nullptr, SkipReason::kInvalidName, 0},
      {"*.example.com", nullptr, SkipReason::kInvalidName, 0},
      {"bad\xff.com", nullptr, SkipReason::kInvalidName, 0},
      {"", nullptr, SkipReason::kInvalidName, 0},
      {".", nullptr, SkipReason::kInvalidName, 0},
      {"nul\0.com", nullptr, SkipReason::kControlBytes, 0},
      {"esc\x1b[2J.com", nullptr, SkipReason::kControlBytes, 0},
  };
  // The rows are C strings, which end at the first zero byte, so the row with the NUL reads as
  // just "nul". It is recognised by that and rebuilt with its 8 bytes; a new row that holds a NUL
  // needs the same treatment.
  for (const auto& c : cases) {
    // The NUL case needs its length spelled out.
    const std::string listed =
        std::string(c.listed) == "nul" ? std::string("nul\0.com", 8) : std::string(c.listed);
    // Both results are made anew for each row, so a value left by the row before can't satisfy a
    // check.
    dbtools::ReducedName reduced;
    SkipReason reason{};
    const bool ok = dbtools::reduceListedName(listed, &reduced, &reason);
    if (c.entry == nullptr) {
      // Refused names may hold control bytes, so the failure text goes through escapeText before
      // it reaches a terminal or log.
      EXPECT_FALSE(ok) << dbtools::escapeText(listed) << " -> " << reduced.name;
      // A reason means something only for a refused name; after an unexpected success the
      // comparison would just add a second, misleading failure.
      if (!ok) {
        EXPECT_EQ(reason, c.reason) << dbtools::escapeText(listed);
      }
    } else {
      ASSERT_TRUE(ok) << listed << " " << dbtools::skipReasonName(reason);
      EXPECT_EQ(reduced.name, c.entry) << listed;
      EXPECT_EQ(reduced.domainStart, c.domainStart) << listed;
      EXPECT_EQ(reduced.folded, reduced.name != listed) << listed;
    }
  }
}

// The UTF-8 literals are split after \xbc because a hex escape takes as many hex digits as follow,
// and the "c" of "cher" is one. Joined up, the literal would no longer hold the byte 0xBC.
TEST(NameReductionTest, InternationalisedNamesHaveTwoSpellings) {
  std::string other;
  ASSERT_TRUE(
      dbtools::otherSpelling("b\xc3\xbc"
                             "cher.de",
                             &other));
  EXPECT_EQ(other, "xn--bcher-kva.de");
  // The way back must give the first spelling again, so a list may use either form and both lead
  // to the same pair of names.
  ASSERT_TRUE(dbtools::otherSpelling("xn--bcher-kva.de", &other));
  EXPECT_EQ(other,
            "b\xc3\xbc"
            "cher.de");
  // The encoded form counts as internationalised although it is pure ASCII, so the test can't be a
  // search for bytes above 0x7F.
  EXPECT_TRUE(dbtools::isInternationalised("xn--bcher-kva.de"));
  EXPECT_FALSE(dbtools::isInternationalised("example.com"));
  EXPECT_FALSE(dbtools::otherSpelling("xn--a-.de", &other));  // not a canonical encoding
}

TEST(TextEscapeTest, ControlBytesNeverReachTheTerminal) {
  EXPECT_EQ(dbtools::escapeText("a\x1b[31mb"), "a\\x1b[31mb");
  // The explicit length of 4 keeps the zero byte in the string. The backslash is doubled so that
  // output stays unambiguous: a name that literally spells \x1b can't be mistaken for an escaped
  // control byte.
  EXPECT_EQ(dbtools::escapeText(std::string("n\0l\\", 4)), "n\\x00l\\\\");
  EXPECT_EQ(dbtools::escapeText("b\xc3\xbc"
                                "cher"),
            "b\xc3\xbc"
            "cher");  // printable UTF-8 stays
  // U+009B is well-formed UTF-8, yet terminals may take it as the start of a control sequence,
  // just like ESC and "[". Checking for bytes below 0x20 would miss it. Each of its two bytes is
  // escaped separately.
  EXPECT_EQ(dbtools::escapeText("\xc2\x9b"
                                "x"),
            "\\xc2\\x9bx");                                           // C1 control
  // U+202E is no control byte either, but it reverses the display order of the text after it and
  // could make a name look like another one.
  EXPECT_EQ(dbtools::escapeText("\xe2\x80\xae"), "\\xe2\\x80\\xae");  // right-to-left override
  // The byte 0xFF occurs nowhere in UTF-8, so it is shown as an escape instead of being passed on
  // as broken text.
  EXPECT_EQ(dbtools::escapeText("\xff"), "\\xff");
}

// --- List formats --------------------------------------------------------------------------

std::string parsed(ListFormat format, const std::string& line) {
  // The parsed line is flattened to one string so that the table below can hold its result in a
  // single column: first the note's key, then the names in order, then the count of local names.
  dbtools::ParsedLine out;
  dbtools::parseListLine(format, line, &out);
  std::string text(dbtools::lineNoteKey(out.note));
  for (const std::string_view name : out.names) text.append(" ").append(name);
  if (out.localNames != 0) text.append(" local=").append(std::to_string(out.localNames));
  return text;
}

// A hosts line needs an address first and at least one name after it. Names such as localhost, and
// an address in the place of a name, are counted as local instead of being handed on, so "::1
// localhost ip6-localhost ip6-loopback" gives local=3 and no names.
TEST(ListFormatsTest, EachLineIsReadOrCountedNeverMisread) {
  // An Adblock rule yields a name only when it blocks a whole domain, "||name^". The options
  // important, all and document keep that meaning; a single narrowing option is enough to drop the
  // rule, as "script,important" shows. Taking such a rule as a plain name would block more than
  // the list asked for.
  const struct {
    ListFormat format;
    const char* line;
    const char* expected;
  } cases[] = {
      {ListFormat::kPlain, "example.com", "names example.com"},
      {ListFormat::kPlain, "  example.com   # note", "names example.com"},
      {ListFormat::kPlain, "# comment", "blank"},
      {ListFormat::kPlain, "", "blank"},
      {ListFormat::kPlain, "example.com other.com", "malformed"},
      {ListFormat::kHosts, "0.0.0.0 ads.example.com", "names ads.example.com"},
      {ListFormat::kHosts, "127.0.0.1\ta.com b.com  # two", "names a.com b.com"},
      {ListFormat::kHosts, "127.0.0.1 localhost", "names local=1"},
      {ListFormat::kHosts, "::1 localhost ip6-localhost ip6-loopback", "names local=3"},
      {ListFormat::kHosts, "0.0.0.0 0.0.0.0", "names local=1"},
      {ListFormat::kHosts, "ads.example.com", "malformed"},
      {ListFormat::kHosts, "0.0.0.0", "malformed"},
      {ListFormat::kHosts, "ads.example.com 0.0.0.0", "malformed"},
      {ListFormat::kAdblock, "||ads.example.com^", "names ads.example.com"},
      {ListFormat::kAdblock, "||ads.example.com^|", "names ads.example.com"},
      {ListFormat::kAdblock, "||ads.example.com^$important", "names ads.example.com"},
      {ListFormat::kAdblock, "||ads.example.com^$all,document", "names ads.example.com"},
      {ListFormat::kAdblock, "||ads.example.com^$third-party", "narrowingOptions"},
      {ListFormat::kAdblock, "||ads.example.com^$script,important", "narrowingOptions"},
      {ListFormat::kAdblock, "||ads.example.com^$domain=a.com", "narrowingOptions"},
      {ListFormat::kAdblock, "@@||ads.example.com^", "exceptionRule"},
      {ListFormat::kAdblock, "||ads.example.com/banner^", "notDomainRule"},
      {ListFormat::kAdblock, "||*.example.com^", "notDomainRule"},
      {ListFormat::kAdblock, "||ads.example.com", "notDomainRule"},
      {ListFormat::kAdblock, "|https://ads.example.com^", "notDomainRule"},
      {ListFormat::kAdblock, "example.com##.banner", "notDomainRule"},
      {ListFormat::kAdblock, "/banner/*/ads.", "notDomainRule"},
      {ListFormat::kAdblock, "! Title: list", "blank"},
      {ListFormat::kAdblock, "[Adblock Plus 2.0]", "blank"},
  };
  // The line is printed on failure because many rows share an expected value such as
  // "notDomainRule".
  for (const auto& c : cases) EXPECT_EQ(parsed(c.format, c.line), c.expected) << c.line;
}

// --- The builder, in process ---------------------------------------------------------------

std::map<std::string, uint32_t> valuesOf(const dbtools::RawDatabase& db,
                                         const std::vector<std::string>& names) {
  // A name without an entry gets no element in the map, so count() shows absence and at() throws,
  // which GoogleTest reports as a failure. An absent name is thus never taken for one with value
  // 0.
  std::map<std::string, uint32_t> values;
  for (const std::string& name : names) {
    for (const DomainEntry& entry : db.entries) {
      // Entries hold keys and not names, so a name can be found only by computing its key and
      // comparing.
      if (entry.key == domainKey(name)) values[name] = entry.value;
    }
  }
  return values;
}

TEST(DatabaseBuilderTest, NativeInputAloneBuildsWhatBuildFromTextBuilds) {
  std::string text;
  {
    // Binary mode keeps the bytes as they are on disk; the same text then goes into both builds,
    // so a difference can come only from the builders.
    std::ifstream in(URLSKIP_SAMPLE_INPUT, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
  }
  dbtools::BuildOutput expected;
  std::string error;
  ASSERT_TRUE(dbtools::buildFromText(text, "sample", {}, &expected, &error)) << error;
  // This builder gets default options and native text alone, which makes it the counterpart of the
  // buildFromText call above, itself given default options.
  dbtools::DatabaseBuilder builder({});
  ASSERT_TRUE(builder.addNativeText(text, "sample", &error)) << error;
  dbtools::RawDatabase db;
  ASSERT_TRUE(builder.finish(&db, &error)) << error;
  EXPECT_EQ(db.categoryCombinations, expected.db.categoryCombinations);
  EXPECT_EQ(db.combinationOffsets, expected.db.combinationOffsets);
  EXPECT_EQ(db.combinationIdSize, expected.db.combinationIdSize);
  // The sizes must agree before the loop, which indexes both lists by the same i; entry order is
  // part of what is compared.
  ASSERT_EQ(db.entries.size(), expected.db.entries.size());
  for (size_t i = 0; i < db.entries.size(); ++i) {
    EXPECT_EQ(uint64_t{db.entries[i].key}, uint64_t{expected.db.entries[i].key});
    EXPECT_EQ(db.entries[i].value, expected.db.entries[i].value);
  }
  EXPECT_EQ(builder.summary().parentsAdded, 0u);  // native names are entered as written
}

TEST(DatabaseBuilderTest, MergesCategoriesAndRefusesContradictionsUnlessPreferred) {
  dbtools::CategoryNames names;
  std::string error;
  ASSERT_TRUE(names.parse("30 ads\n31 tracking\n40 malware\n", "cats", &error)) << error;
  // A fresh builder for each call keeps the cases apart. The result is the error message, or an
  // empty string on success, so one EXPECT_EQ checks both outcome and wording. The options hold a
  // pointer to names, which therefore has to outlive each builder.
  const auto build = [&](dbtools::Preference prefer, const std::string& native,
                         const std::string& list, dbtools::RawDatabase* db,
                         const std::string& spec = "tracking,ads") {
    dbtools::BuilderOptions options;
    options.names = &names;
    options.prefer = prefer;
    dbtools::DatabaseBuilder builder(options);
    std::string message;
    // The chain stops at the first failure and the three calls share one message, so the tests
    // needn't know whether a contradiction is found while adding or in finish(). The native text
    // goes in first, which makes it "first" and the list "last" for the preference.
    const bool ok = builder.addNativeText(native, "native.txt", &message) &&
                    builder.addListText(ListFormat::kPlain, list, "list.txt", spec, &message) &&
                    builder.finish(db, &message);
    return ok ? std::string() : message;
  };
  dbtools::RawDatabase db;
  // Union of categories; flags that agree are kept.
  EXPECT_EQ(build(dbtools::Preference::kNone, "a.com 40 mark\n", "# x\na.com\nA.com.\n", &db), "");
  const std::map<std::string, uint32_t> values = valuesOf(db, {"a.com"});
  // Checked before the calls to at() below, so that a missing entry reads as a failed count and
  // not as an exception.
  ASSERT_EQ(values.count("a.com"), 1u);
  EXPECT_EQ(values.at("a.com") & kFlagMask, kMarkFlag);
  const uint32_t id = combinationIdOf(values.at("a.com"));
  ASSERT_EQ(id, 1u);
  // The native input's 40 stays in front and the list's two categories follow in ascending order,
  // although the spec named tracking (31) before ads (30). "A.com." reduces to a.com and adds
  // nothing new, so the database holds this one combination.
  EXPECT_EQ(db.categoryCombinations, (std::vector<uint8_t>{40, 30, 31}));

  // hold against a categories-bearing value; no-descend against a needed descent.
  EXPECT_EQ(build(dbtools::Preference::kNone, "\nb.com - hold\n", "b.com\n", &db),
            "contradicting flags for one name: hold against categories: native.txt:2 against "
            "list.txt:1; --prefer first|last says which wins");
  // The two inputs name different hosts here. Listing x.c.com means the lookup must go below
  // c.com, which the native line forbids, so the conflict lies on the parent while the message
  // points at the subdomain's line.
  EXPECT_THAT(build(dbtools::Preference::kNone, "c.com 40 no-descend\n", "x.c.com\n", &db),
              HasSubstr("no-descend against the descent a listed subdomain needs: native.txt:1 "
                        "against list.txt:1"));
  EXPECT_THAT(
      build(dbtools::Preference::kNone, "d.com 40 descend-strict\n", "d.com\n", &db, "ads:descend"),
      HasSubstr("descend against descend-strict: native.txt:1 against list.txt:1"));
  // A spec may carry flags after a colon. The later input wins, and the check below shows that its
  // flag replaces the contradicting one, so the two descend bits are not left set together.
  EXPECT_EQ(
      build(dbtools::Preference::kLast, "d.com 40 descend-strict\n", "d.com\n", &db, "ads:descend"),
      "");
  EXPECT_EQ(valuesOf(db, {"d.com"}).at("d.com") & (kDescendFlag | kDescendStrictFlag),
            kDescendFlag);

  // From here each conflict is run under both preferences. With the first input preferred, hold
  // stays although the list brought categories for the same name.
  EXPECT_EQ(build(dbtools::Preference::kFirst, "b.com - hold\n", "b.com\n", &db), "");
  EXPECT_EQ(valuesOf(db, {"b.com"}).at("b.com") & kHoldFlag, kHoldFlag);
  EXPECT_EQ(build(dbtools::Preference::kLast, "b.com - hold\n", "b.com\n", &db), "");
  EXPECT_EQ(valuesOf(db, {"b.com"}).at("b.com") & kHoldFlag, 0u);
  EXPECT_EQ(build(dbtools::Preference::kLast, "c.com 40 no-descend\n", "x.c.com\n", &db), "");
  // The mask takes in both bits, so the check also proves that no-descend was cleared when the
  // later listing's need for descent won.
  EXPECT_EQ(valuesOf(db, {"c.com"}).at("c.com") & (kNoDescendFlag | kDescendFlag), kDescendFlag);
  EXPECT_EQ(build(dbtools::Preference::kFirst, "c.com 40 no-descend\n", "x.c.com\n", &db), "");
  // With the first input preferred the parent keeps no-descend and gains no descend bit, even
  // though a subdomain below it was listed.
  EXPECT_EQ(valuesOf(db, {"c.com"}).at("c.com") & (kNoDescendFlag | kDescendFlag), kNoDescendFlag);
}

TEST(DatabaseBuilderTest, SummaryAccountsForEveryLine) {
  dbtools::BuilderOptions options;
  dbtools::DatabaseBuilder builder(options);
  std::string error;
  // The seven lines hold a comment, a local name, two names, a public suffix beside a good name, a
  // malformed line, an empty line and a repeat, so the counts below differ by cause.
  const std::string hosts =
      "# blocked\n"
      "127.0.0.1 localhost\n"
      "0.0.0.0 ads.example.com www.tracker.net\n"
      "0.0.0.0 com b\xc3\xbc"
      "cher.de\n"
      "not-a-hosts-line\n"
      "\n"
      "0.0.0.0 ads.example.com\n";
  ASSERT_TRUE(builder.addListText(ListFormat::kHosts, hosts, "hosts", "30", &error)) << error;
  dbtools::RawDatabase db;
  ASSERT_TRUE(builder.finish(&db, &error)) << error;
  const dbtools::InputSummary& input = builder.summary().inputs.at(0);
  EXPECT_EQ(input.lines, 7u);
  size_t noted = 0;
  // The sum matches the line count only if each line gets exactly one note; a line counted twice
  // or not at all would show here.
  for (const size_t count : input.lineNotes) noted += count;
  EXPECT_EQ(noted, input.lines);
  EXPECT_EQ(input.lineNotes[static_cast<size_t>(dbtools::LineNote::kMalformed)], 1u);
  EXPECT_EQ(input.names, 6u);
  EXPECT_EQ(input.localNames, 1u);
  EXPECT_EQ(input.skipped[static_cast<size_t>(SkipReason::kPublicSuffix)], 1u);
  // The 1 stands for "com", the one name left out, so 4 entered + 1 local + 1 = 6. The second
  // spelling of bücher.de isn't among the entered names, though it does get an entry of its own.
  EXPECT_EQ(input.entered + input.localNames + 1, input.names);
  EXPECT_EQ(input.folded, 1u);             // www.tracker.net
  EXPECT_EQ(input.internationalised, 1u);  // bücher.de in both spellings
  // ads.example.com (twice), example.com (parent), tracker.net, bücher.de twice.
  EXPECT_EQ(db.entries.size(), 5u);
  EXPECT_EQ(builder.summary().merged, 1u);
  // Only ads.example.com needs a parent, example.com; tracker.net and bücher.de are registrable
  // domains themselves.
  EXPECT_EQ(builder.summary().parentsAdded, 1u);
  // The malformed line and the local name are just counted, while a left-out name is reported with
  // its input and line. Without the strict option none of these stops the build.
  ASSERT_EQ(builder.summary().reports.size(), 1u);
  EXPECT_EQ(builder.summary().reports[0], "hosts:4: 'com' left out: public suffix");
}

TEST(DatabaseBuilderTest, StrictBuildsFailOnTheFirstLeftOutName) {
  dbtools::BuilderOptions options;
  options.strict = true;
  dbtools::DatabaseBuilder builder(options);
  std::string error;
  EXPECT_FALSE(
      builder.addListText(ListFormat::kPlain, "ok.com\nesc\x1b]0;x\x07.com\n", "l", "1", &error));
  // The refused name is escaped in the error as well, so an escape sequence from a list can't act
  // on the terminal that shows the message.
  EXPECT_EQ(error, "l:2: 'esc\\x1b]0;x\\x07.com' left out: control bytes (strict build)");
}

TEST(DatabaseBuilderTest, CategoryLimits) {
  dbtools::CategoryNames names;
  std::string error;
  ASSERT_TRUE(names.parse("30 ads\n95 test-only\n", "cats.txt", &error));
  std::string message;
  // findAbove returns true when it found such a category, so true is the case with a message to
  // show.
  EXPECT_TRUE(names.findAbove(90, &message));
  EXPECT_EQ(message,
            "cats.txt:2: category 95 (test-only) is above 90; the lookup skips such "
            "numbers");
  dbtools::BuilderOptions options;
  options.names = &names;
  {
    dbtools::DatabaseBuilder builder(options);
    // The three refusals concern the category spec and not the list's names. One builder serves
    // them all, and the input names l, m and n show that each message belongs to its own call.
    EXPECT_FALSE(builder.addListText(ListFormat::kPlain, "a.com\n", "l", "ads,test-only", &error));
    EXPECT_THAT(error, HasSubstr("l: category 95 is above 90"));
    EXPECT_FALSE(builder.addListText(ListFormat::kPlain, "a.com\n", "m", "adz", &error));
    EXPECT_THAT(error, HasSubstr("m: 'adz' is not a category number"));
    EXPECT_FALSE(builder.addListText(ListFormat::kPlain, "a.com\n", "n", "ads:fancy", &error));
    EXPECT_THAT(error, HasSubstr("n: unknown flag 'fancy'"));
  }
  // The options go in through the constructor, so the change needs a new builder. The accepted
  // spec mixes a category name and a number, with a flag after the colon.
  options.allowCategoriesAbove90 = true;
  dbtools::DatabaseBuilder builder(options);
  EXPECT_TRUE(builder.addListText(ListFormat::kPlain, "a.com\n", "l", "ads,95:kind4", &error))
      << error;
}

TEST(DatabaseEncoderTest, StreamedPiecesAreTheWholeFile) {
  // The streamed domain section must give byte for byte what the one-shot encoder gives, so that
  // build inputs keep building the files they always built.
  std::vector<std::pair<std::string, uint32_t>> names;
  // Remainders of 7 and 3 spread the values over seven combinations with and without the descend
  // flag; i = 9 gives 2 with the flag, i = 10 gives 3 without it. The 40000 names give the
  // streamed encoder a large domain section to work on.
  for (int i = 0; i < 40000; ++i) {
    names.emplace_back(std::string("n").append(std::to_string(i)).append(".example"),
                       static_cast<uint32_t>(i % 7) | (i % 3 == 0 ? kDescendFlag : 0));
  }
  const dbtools::RawDatabase raw =
      dbtools::rawDatabaseFromNames(names, {1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6});
  // Four compression levels, with 0 among them, and the stored form are tried, so that the two
  // encoders are compared in each of these modes.
  for (const dbtools::EncodeOptions options :
       {dbtools::EncodeOptions{.level = 9}, dbtools::EncodeOptions{.level = 6},
        dbtools::EncodeOptions{.level = 1}, dbtools::EncodeOptions{.level = 0},
        dbtools::EncodeOptions{.level = 9, .stored = true}}) {
    const dbtools::EncodedFile file = dbtools::encodeDatabasePieces(raw, options);
    std::vector<uint8_t> joined;
    // The pieces are spans and own nothing, so file must stay alive while they are copied. Their
    // order is the file's order.
    for (const std::span<const uint8_t> piece : file.pieces()) {
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    // size() has to agree with the bytes the pieces really hold, apart from whether their content
    // is right.
    EXPECT_EQ(joined.size(), file.size());
    // Compared through EXPECT_TRUE so that a mismatch prints the level and not two long byte
    // vectors.
    EXPECT_TRUE(joined == dbtools::encodeDatabaseFile(raw, options)) << options.level;
  }
  // A database without entries or combinations must still encode, and to the same bytes in both
  // ways.
  const dbtools::RawDatabase empty;
  const dbtools::EncodedFile file = dbtools::encodeDatabasePieces(empty);
  std::vector<uint8_t> joined;
  for (const std::span<const uint8_t> piece : file.pieces()) {
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_TRUE(joined == dbtools::encodeDatabaseFile(empty));
}

// --- The tool, end to end ------------------------------------------------------------------

struct ToolRun {
  // The tests below expect 0 for success, 1 when an input or output path is refused and 2 for a
  // usage error. The default of -1 is none of these.
  int status = -1;
  std::string out;
  std::string err;
};

// GoogleTest makes a new fixture object for each test, so each works in a temporary folder of its
// own. The usual path is write() for the inputs, build() for the database and check() for asking
// the lookup about URLs; both of the latter go through tool(), which runs the built program as a
// child process.
class DbBuildToolTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return folder_.file(name); }

  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = file(name);
    // Names such as "tree/malware/domains" need their folders made first, or the stream would fail
    // to open.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The stream is closed when it goes out of scope on return, so the caller gets a path whose
    // content is already flushed and can hand it to the child process.
    out << text;
    return path;
  }

  static std::string read(const std::string& path) {
    // Binary mode matters because databases are read with this too and compared byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  // Runs the tool with `arguments` (words quoted as for a shell), standard input from `input`
  // when given; the streams are also kept in stdin.txt, stdout.txt and stderr.txt.
  ToolRun tool(const std::string& arguments, const std::string& input = "") const {
    // These three files are overwritten by each run, so they show the latest one only. Tests must
    // not use their names for inputs of their own.
    write("stdin.txt", input);
    const testing_support::ChildResult child =
        testing_support::runChild(URLSKIP_TOOL_PATH, testing_support::shellWords(arguments), input);
    // Line ends are brought to "\n" first, so the expected texts are the same on Windows.
    const ToolRun run{child.status, testing_support::withUnixLineEnds(child.out),
                      testing_support::withUnixLineEnds(child.err)};
    write("stdout.txt", run.out);
    write("stderr.txt", run.err);
    return run;
  }

  ToolRun build(const std::string& arguments, const std::string& output) const {
    // The quotes keep a path with spaces in one word when the arguments are split.
    return tool("db build " + arguments + " -o '" + output + "'");
  }

  // One check's answer through the real lookup: "kind value categories flag16". The descend
  // bit is masked out of the value: making a subdomain reachable may add it to a parent.
  std::map<std::string, std::string> check(const std::string& data,
                                           const std::vector<std::string>& urls) const {
    // URLSKIP_MODULE_PATH is joined with its neighbours at compile time, so the build must define
    // it as a string literal. The data argument is a folder, which is why the tests write the
    // database there as prsm.db.
    std::string arguments = "check --json --module '" URLSKIP_MODULE_PATH "' --data '" + data + "'";
    for (const std::string& url : urls) arguments += " '" + url + "'";
    const ToolRun run = tool(arguments);
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value. After a failed run the map lacks the URLs, and the caller's at() throws.
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> answers;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      // Lines about other events are passed over; only the lines of single checks carry the fields
      // read below.
      if (line.find("\"event\":\"check\"") == std::string::npos) continue;
      // A small reader for one flat JSON line without spaces after the colons. The 3 added to the
      // name's length covers its two quotes and the colon. Arrays end at their bracket, since
      // stopping at the first comma would cut [13,30] to "[13". Brackets and quotes stay in the
      // result, and a missing field gives "?".
      const auto field = [&](const std::string& name) {
        const size_t at = line.find("\"" + name + "\":");
        if (at == std::string::npos) return std::string("?");
        const size_t start = at + name.size() + 3;
        size_t end = start;
        if (line[start] == '[') {
          end = line.find(']', start) + 1;
        } else if (line[start] == '"') {
          end = line.find('"', start + 1) + 1;
        } else {
          while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
        }
        return line.substr(start, end - start);
      };
      std::string url = field("url");
      // field() keeps the quotes of a string; they are cut off so that the map's keys equal the
      // URLs passed in.
      url = url.substr(1, url.size() - 2);
      const unsigned long value = std::stoul(field("domainValue"));
      // 4294967295 has to stay whole: it is the value of an answer without an entry, and masking
      // the bit out would turn it into 4286578687.
      const unsigned long masked = value == 0xFFFFFFFFul ? value : (value & ~0x00800000ul);
      answers[url] = field("resultKind") + " " + std::to_string(masked) + " " +
                     field("categories") + " " + field("valueFlag16");
    }
    return answers;
  }

  testing_support::TempFolder folder_;
};

// For a table of list shapes: build without and with the listed subdomain, then check the
// parents, the listed name, siblings and a deeper name through the module. The listed name
// answers its own categories and those of the listed parents whose values cover the hosts
// below them (not a parent that holds or descends strictly).
TEST_F(DbBuildToolTest, ListedSubdomainsAreReachedAndParentsAnswerAsBefore) {
  // In the row "listed middle without descent", the two native lines carry 2 and 5 and the list
  // adds 30 four labels down, so the listed name answers 2,5,30. y.z.example.co.uk, which has no
  // line of its own, must answer as it did before.
  const struct {
    const char* shape;
    const char* native;                // what was there before (may be empty)
    const char* listed;                // the subdomain a list adds, with categories 30
    std::vector<std::string> parents;  // URLs that must answer as before
    const char* categories;            // what the listed name and the hosts below it answer
  } cases[] = {
      {"nothing listed above", "", "ads.example.com", {"example.com", "www.example.com"}, "30"},
      {"parent with categories",
       "example.com 13\n",
       "ads.example.com",
       {"example.com", "www.example.com"},
       "13,30"},
      {"parent with kind4 and mark",  // categories reach below, the flags stay the parent's
       "example.com 13 kind4,mark\n",
       "a.b.example.com",
       {"example.com", "b.example.com", "c.b.example.com"},
       "13,30"},
      {"parent holds",
       "example.com 13 hold\n",
       "a.b.example.com",
       {"example.com", "b.example.com"},
       "30"},
      {"strict parent, missing middle",
       "example.com 13 descend-strict\n",
       "a.b.example.com",
       {"example.com", "b.example.com", "c.b.example.com"},
       "30"},
      {"strict parent keeping itself",
       "example.com 13 descend-strict,keep-parent\n",
       "a.b.example.com",
       {"example.com", "b.example.com", "c.b.example.com"},
       "13,30"},
      {"listed middle without descent",
       "example.co.uk 2 descend\nz.example.co.uk 5\n",
       "x.y.z.example.co.uk",
       {"example.co.uk", "z.example.co.uk", "y.z.example.co.uk", "q.y.z.example.co.uk"},
       "2,5,30"},
      {"listed with www and a trailing dot", "", "WWW.Ads.Example.ORG.", {"example.org"}, "30"},
      {"under a wildcard suffix", "", "deep.b.a.foo.ck", {"a.foo.ck", "b.a.foo.ck"}, "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    // Both folders are emptied for each row, so a failed build can't be hidden by the database of
    // the row before.
    std::filesystem::remove_all(file("before"));
    std::filesystem::remove_all(file("after"));
    std::filesystem::create_directories(file("before"));
    std::filesystem::create_directories(file("after"));
    // unrelated.net gives the native input an entry even in rows with nothing listed before, so
    // the first build always has something to store.
    const std::string native = write("native.txt", std::string(c.native) + "unrelated.net 1\n");
    const std::string list = write("list.txt", std::string(c.listed) + "\n");
    ASSERT_EQ(build("'" + native + "'", file("before/prsm.db")).status, 0);
    // Same native input plus the list, so any change in the answers comes from the listed
    // subdomain.
    const ToolRun after = build("'" + native + "' --list '" + list + "=30'", file("after/prsm.db"));
    ASSERT_EQ(after.status, 0) << after.err;

    std::string listed = c.listed;
    // The cast to unsigned char is required, as tolower is undefined for a negative char.
    for (char& ch : listed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    while (listed.back() == '.') listed.pop_back();
    if (listed.rfind("www.", 0) == 0) listed.erase(0, 4);
    const std::vector<std::string> reached = {listed, "www." + listed, "deeper." + listed,
                                              "a.b.deeper." + listed};
    std::vector<std::string> siblings;
    // Siblings are unlisted names right below each parent; they show whether an entry added for
    // reachability leaks categories to its neighbours.
    for (const std::string& parent : c.parents) siblings.push_back("sibling." + parent);
    std::vector<std::string> all = c.parents;
    all.insert(all.end(), siblings.begin(), siblings.end());
    all.insert(all.end(), reached.begin(), reached.end());

    const auto before = check(file("before"), all);
    const auto now = check(file("after"), all);
    // The whole answer is compared, with kind, value, categories and flag, so even a parent that
    // gained an entry must look unchanged to a caller.
    for (const std::string& url : c.parents) EXPECT_EQ(now.at(url), before.at(url)) << url;
    for (const std::string& url : siblings) EXPECT_EQ(now.at(url), before.at(url)) << url;
    for (const std::string& url : reached) {
      EXPECT_TRUE(isReachedAnswer(now.at(url), c.categories)) << now.at(url) << " " << url;
    }
  }
}

TEST_F(DbBuildToolTest, OneCommandBuildsFromHostsListAndTree) {
  const std::string categories = write("categories.txt", "30 ads\n31 tracking\n40 malware\n");
  const std::string hosts = write("hosts", "127.0.0.1 localhost\n0.0.0.0 ads.example.com\n");
  const std::string adblock = write("rules.txt", "||pixel.example.net^\n||x.com^$third-party\n");
  // In a tree the folder's name is the category and its domains file is the list. "unknown" is in
  // no line of categories.txt and so exercises the refusal.
  write("tree/malware/domains", "evil.example.org\n");
  write("tree/tracking/domains", "pixel.example.net\n# comment\n");
  write("tree/unknown/domains", "whatever.com\n");
  const std::string out = file("data/prsm.db");
  std::filesystem::create_directories(file("data"));

  ToolRun run = build("--categories='" + categories + "' --hosts '" + hosts + "=ads' --adblock='" +
                          adblock + "=tracking' --tree '" + file("tree") + "'",
                      out);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("folder 'unknown' names no category of the categories file"));
  // The other inputs were good, yet nothing is written: a refused build leaves no partial database
  // at the output path.
  EXPECT_FALSE(std::filesystem::exists(out));

  run = build("--categories='" + categories + "' --hosts '" + hosts + "=ads' --adblock='" +
                  adblock + "=tracking' --tree '" + file("tree") + "' --skip-unknown --json",
              out);
  // The entries are ads.example.com, pixel.example.net and evil.example.org with their parents
  // example.com, example.net and example.org. pixel.example.net comes from both the rules and the
  // tree but counts once, and the rule for x.com is dropped because of its option.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\"entries\":6,"));  // 4 names, 2 added parents
  EXPECT_THAT(run.out, HasSubstr("\"narrowingOptions\":1"));
  EXPECT_THAT(run.out, HasSubstr("\"localNames\":1"));
  const auto answers = check(file("data"), {"ads.example.com", "pixel.example.net",
                                            "evil.example.org", "example.com", "x.com"});
  EXPECT_THAT(answers.at("ads.example.com"), HasSubstr(" [30] "));
  EXPECT_THAT(answers.at("pixel.example.net"), HasSubstr(" [31] "));
  EXPECT_THAT(answers.at("evil.example.org"), HasSubstr(" [40] "));
  // example.com now has an entry as a parent, but it answers exactly like x.com, which has none.
  EXPECT_EQ(answers.at("example.com"), "4 4294967295 [] 0");
  EXPECT_EQ(answers.at("x.com"), "4 4294967295 [] 0");

  // Standard input serves as a list.
  run = tool("db build --list=-=ads -o '" + out + "' --categories '" + categories + "'",
             "stdin.example.com\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("standard input (list, ads): 1 lines"));
}

TEST_F(DbBuildToolTest, BuildInputsKeepTheirBytes) {
  // The tool's file for the sample input is the one-shot encoding of buildFromText's tables at
  // level 9, the bytes it has always written.
  const ToolRun run = build("'" URLSKIP_SAMPLE_INPUT "'", file("prsm.db"));
  ASSERT_EQ(run.status, 0) << run.err;
  std::string text = read(URLSKIP_SAMPLE_INPUT);
  dbtools::BuildOutput expected;
  std::string error;
  ASSERT_TRUE(dbtools::buildFromText(text, "sample", {}, &expected, &error)) << error;
  const std::vector<uint8_t> bytes = dbtools::encodeDatabaseFile(expected.db, {.level = 9});
  const std::string written = read(file("prsm.db"));
  // A changed default, entry order or encoder setting shows up here, even when the lookup would
  // give the same answers.
  EXPECT_TRUE(std::vector<uint8_t>(written.begin(), written.end()) == bytes);
  // Entered as written, but the names the lookup never looks up are pointed out.
  EXPECT_THAT(run.err, HasSubstr(":71: 'www.swiftblog.com' is never looked up: the lookup looks "
                                 "up 'swiftblog.com' instead"));
  EXPECT_THAT(run.err, HasSubstr(":21: 'gov.uk' is a public suffix: only its presence counts"));
}

TEST_F(DbBuildToolTest, UsageErrorsAreOneLineAndAHint) {
  const std::string input = write("in.txt", "a.com 1\n");
  // In turn: no input, no output, an unknown option, a level out of range, an unknown preference,
  // a list without categories, a value for a switch that takes none, and standard input claimed
  // twice. tool() is used because build() would add the output option itself.
  for (const std::string& arguments : std::vector<std::string>{
           "db build", "db build '" + input + "'", "db build --bogus -o x",
           "db build --level=12 '" + input + "' -o x",
           "db build --prefer=middle '" + input + "' -o x", "db build --list '" + input + "' -o x",
           "db build --strict=yes '" + input + "' -o x", "db build --list=-=1 --hosts=-=1 -o x"}) {
    const ToolRun run = tool(arguments);
    EXPECT_EQ(run.status, 2) << arguments;
    EXPECT_TRUE(isUsageError(run.err)) << arguments << ": " << run.err;
  }
  // The counterpart: the same input builds with values that are in range, so the refusals above
  // aren't caused by the file.
  EXPECT_EQ(build("--level=0 --id-size=4 '" + input + "'", file("o.db")).status, 0);
}

TEST_F(DbBuildToolTest, BadNamesAreRefusedAndEscaped) {
  const std::string input = write("in.txt", "ok.com 1\nevil\x1b[2J.com 1\n");
  const ToolRun run = build("'" + input + "'", file("o.db"));
  // A bad name in native input ends the build, whereas a list's bad name is left out and reported
  // unless the build is strict.
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("in.txt:2: name 'evil\\x1b[2J.com' holds a control byte"));
  // The raw ESC byte must not occur anywhere in the error output, not just in the quoted name.
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file("o.db")));
}

// FIFOs, modes, owners and symbolic links of POSIX file systems.
#if !defined(_WIN32)
TEST_F(DbBuildToolTest, OutputPathsThatAreNotRegularFilesAreRefused) {
  const std::string input = write("in.txt", "a.com 1\n");
  const std::string args = "'" + input + "'";

  // Opening a FIFO for writing blocks until a reader comes, so the tool has to look at the path's
  // type first; otherwise this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(file("fifo.db").c_str(), 0644), 0);
  ToolRun run = build(args, file("fifo.db"));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("exists and is not a regular file"));
  struct stat info;
  // lstat looks at the path itself, so this proves that the FIFO is still there and was not
  // replaced by a regular file.
  ASSERT_EQ(::lstat(file("fifo.db").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  std::filesystem::create_directories(file("folder.db"));
  EXPECT_EQ(build(args, file("folder.db")).status, 1);
  EXPECT_TRUE(std::filesystem::is_directory(file("folder.db")));

  // A symbolic link is replaced only through --follow, and then its target is.
  write("target.db", "old");
  // The mode is set explicitly so that the umask doesn't decide it, and 0640 differs from the
  // usual 0644, so a mode that wasn't carried over is noticed.
  ASSERT_EQ(::chmod(file("target.db").c_str(), 0640), 0);
  std::filesystem::create_symlink(file("target.db"), file("link.db"));
  run = build(args, file("link.db"));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("is a symbolic link; pass --follow"));
  // The refusal must leave the link's target untouched.
  EXPECT_EQ(read(file("target.db")), "old");
  run = build(args + " --follow", file("link.db"));
  ASSERT_EQ(run.status, 0) << run.err;
  // With the option, the link itself survives and its target gets the new content; replacing the
  // link by a file would fail here.
  EXPECT_TRUE(std::filesystem::is_symlink(file("link.db")));
  EXPECT_NE(read(file("target.db")), "old");
  ASSERT_EQ(::stat(file("target.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);  // the replaced file's mode

  // Giving a file to another user needs root, so the check is skipped for ordinary users.
  if (::geteuid() == 0) {  // the owner is kept where the process may set it
    write("owned.db", "old");
    ASSERT_EQ(::chown(file("owned.db").c_str(), 65534, 65534), 0);
    ASSERT_EQ(build(args, file("owned.db")).status, 0);
    ASSERT_EQ(::stat(file("owned.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }

  // What a killed build left behind is recognised and removed; other files stay.
  write("prsm.db.tmp.999999999.0", "stale");
  write("prsm.db.tmp.notapid", "kept");
  // The test's own process is alive while the tool runs as its child, so this file must be taken
  // as still in use and kept.
  write(std::string("prsm.db.tmp.") + std::to_string(::getpid()) + ".7", "a live process's");
  ASSERT_EQ(build(args, file("prsm.db")).status, 0);
  EXPECT_FALSE(std::filesystem::exists(file("prsm.db.tmp.999999999.0")));
  EXPECT_TRUE(std::filesystem::exists(file("prsm.db.tmp.notapid")));
  EXPECT_TRUE(std::filesystem::exists(
      file(std::string("prsm.db.tmp.") + std::to_string(::getpid()) + ".7")));
}

#endif  // !defined(_WIN32)

TEST_F(DbBuildToolTest, DiffListsAddedRemovedAndChangedNames) {
  const std::string categories = write("categories.txt", "1 search\n2 news\n30 ads\n");
  const std::string old = write("old.txt", "a.com 1\nb.com 2\nc.com 1,2\nd.com 2\n");
  // c.com keeps its categories in another order (a renumbered combination), d.com changes,
  // b.com goes, e.com and its parent come.
  const std::string now = write("new.txt", "a.com 1\nc.com 2,1\nd.com 2 kind4\n");
  const std::string list = write("list.txt", "x.e.com\n");
  ASSERT_EQ(build("'" + old + "'", file("old.db")).status, 0);
  ASSERT_EQ(build("'" + now + "' --list '" + list + "=30'", file("new.db")).status, 0);
  // The databases hold keys, so the names are given again as files and matched through their keys.
  // Native inputs and lists both serve for this.
  const ToolRun run =
      tool("db diff '" + file("old.db") + "' '" + file("new.db") + "' --names '" + old +
           "' --names='" + now + "' --names '" + list + "' --categories '" + categories + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  // The lines are ordered by name and not grouped by kind of change. e.com was added for the sake
  // of x.e.com, so it has hold and descend but no categories. The two unchanged names are a.com
  // and c.com.
  EXPECT_EQ(run.out,
            "- b.com flags - categories 2(news)\n"
            "~ d.com flags - categories 2(news) -> flags kind4 categories 2(news)\n"
            "+ e.com flags hold,descend categories -\n"
            "+ x.e.com flags - categories 30(ads)\n"
            "2 added, 1 removed, 1 changed, 2 unchanged\n");
  const ToolRun keys = tool("db diff '" + file("old.db") + "' '" + file("new.db") + "'");
  // Without name files an added entry can be shown only by its key.
  EXPECT_TRUE(hasAddedKeyLine(keys.out)) << keys.out;
  EXPECT_EQ(tool("db diff '" + file("old.db") + "'").status, 2);
  // One database alone is a usage error with status 2, while a path that doesn't exist is a
  // failure of the run with status 1.
  EXPECT_EQ(tool("db diff '" + file("old.db") + "' '" + file("missing.db") + "'").status, 1);
}

}  // namespace
}  // namespace urlskip
