// `urlskip check --explain` and `urlskip db lookup` end to end: the built tool loading the
// built module. Every explanation is held against the module's real answer (the tool reports
// "agrees"), and a table of tricky URLs pins the steps themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "src/db/domain_value.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/regex_matchers.h"
#include "tests/tools/tool_runner.h"
#include "tools/dbtools/build_input.h"
#include "tools/dbtools/file_io.h"

namespace urlskip::testing_support {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Short form that keeps the table below readable; it is the 0x00020000 bit seen in the printed
// values.
constexpr uint32_t kStrict = kDescendStrictFlag;

// Combinations: 1 = {1, 5}, 2 = {64, 90, 91}, 3 = {3}; id 4 does not exist.
const NamedValues kNames = {
    {"plain.com", 1},
    {"strict.com", kStrict | 1},
    {"parent.com", kDescendFlag | 1},
    {"keep.com", kStrict | kKeepParentFlag | 1},
    {"nodesc.com", kStrict | kNoDescendFlag | 1},
    {"deep.com", kStrict | 1},
    {"a.deep.com", 3},
    {"wwwdeep.com", kStrict | 1},
    {"a.wwwdeep.com", kStrict | 3},
    {"holdall.com", kStrict | kHoldFlag | 1},
    {"a.holdall.com", kHoldFlag | 3},
    {"holdone.com", kStrict | kHoldFlag | 1},
    {"a.holdone.com", 3},
    {"held.com", kHoldFlag | 1},
    {"kindfour.com", kKind4Flag | 1},
    {"marked.com", kMarkFlag | 1},
    {"only127.com", kCategory127Flag},
    {"nocombo.com", kCategory127Flag | 4},
    {"highcats.com", 2},
    {"ignored.com", 0xFF000000u | 1},
    {"org", 1},
    {"10.0.0.1", 3},
    {"city.kawasaki.jp", 3},
    {"a.b.kawasaki.jp", 1},
};

// One URL and the texts its explanation must contain. The texts are looked for separately, so
// their order in the list does not matter.
struct Case {
  const char* url;
  std::vector<std::string> inExplain;  // substrings of the "explain" event
};

// The table is built on the first call and shared afterwards. Its order matters: the test sends
// the URLs in this order and finds each explanation by its index, so every entry must produce
// exactly one URL.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"https://www.plain.com/x",
       {"\"host\":\"www.plain.com\",\"labels\":3,\"wwwLength\":4", "\"suffixRule\":\"com\"",
        "\"queries\":[{\"name\":\"plain.com\",\"role\":\"registrable domain\",\"key\":\"0x",
        "\"categories\":[1,5]"}},
      {"strict.com", {"no longer name to try: strict.com applies"}},
      {"www.strict.com", {"(the leading www label is never taken in)"}},
      {"a.strict.com",
       {"{\"name\":\"a.strict.com\",\"role\":\"descent\"", "\"listed\":false",
        "a strict descent found no longer name"}},
      {"a.parent.com",
       {"{\"flag\":\"descend\",\"effect\":\"a.parent.com is not listed: "
        "parent.com applies\"}"}},
      {"a.keep.com", {"{\"flag\":\"keep-parent\""}},
      {"a.nodesc.com", {"never descends", "\"queries\":[{\"name\":\"nodesc.com\""}},
      {"b.a.deep.com", {"{\"name\":\"a.deep.com\",\"role\":\"descent\"", "\"categories\":[3]"}},
      {"www.a.wwwdeep.com", {"{\"name\":\"a.wwwdeep.com\"", "never taken in"}},
      {"a.holdall.com", {"held: every value on the way carries hold"}},
      {"a.holdone.com", {"does not hold", "\"categories\":[3]"}},
      {"held.com", {"{\"flag\":\"hold\""}},
      {"kindfour.com", {"{\"flag\":\"kind4\""}},
      {"marked.com", {"{\"flag\":\"mark\""}},
      {"only127.com", {"\"categories\":[127]"}},
      {"nocombo.com", {"names combination 4, which the database does not have"}},
      {"highcats.com", {"category 91 is above 90: reported and skipped", "\"categories\":[64,90]"}},
      {"ignored.com", {"\"categories\":[1,5]"}},
      {"unknown.com", {"neither the registrable domain nor its public suffix is listed"}},
      {"unknown.org", {"{\"name\":\"org\",\"role\":\"public suffix\"", "left as it was"}},
      {"1.2.3.4", {"\"publicSuffix\":\"\",\"domain\":\"1.2.3.4\"", "the IPv4 host is not listed"}},
      {"http://10.0.0.1:8080/", {"\"publicSuffix\":\"\"", "\"categories\":[3]"}},
      {"www.city.kawasaki.jp", {"\"suffixRule\":\"!city.kawasaki.jp\""}},
      {"a.b.kawasaki.jp",
       {"\"suffixRule\":\"*.kawasaki.jp\"", "\"publicSuffix\":\"b.kawasaki.jp\""}},
      {"co.uk", {"\"error\":\"TLDLabelsNotEqual\"", "nothing but a public suffix"}},
      {"localhost", {"\"error\":\"NoMatchingTLD\""}},
      {"", {"\"error\":\"EmptyUrl\""}},
      {"bad\xC3(", {"\"utf8\":false"}},
      {"https://google.com/", {"\"tracked\":true"}},
  };
  return table;
}

// Each test gets a fresh folder holding a database made from kNames. The tests start the real tool
// on it, mostly through check(), and compare the printed explanation with what the flags and
// combinations in that table should lead to.
class ExplainTest : public ::testing::Test {
 protected:
  // The second list gives the start of each combination in the first, and each one runs up to the
  // next start. Offsets 0, 2 and 5 give 1 = {1, 5}, 2 = {64, 90, 91} and 3 = {3}. Changing either
  // list changes what the ids in kNames mean.
  void SetUp() override { writeDatabase(data, kNames, {1, 5, 64, 90, 91, 3}, {0, 2, 5}); }
  // Puts the module and the fixture's database in front and the caller's words after them, so a
  // test can add options, then "--", then URLs.
  std::vector<std::string> check(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"check", "--module", URLSKIP_MODULE_PATH, "--data",
                                     data.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  TempFolder data;
};

TEST_F(ExplainTest, TrickyUrlsAreExplainedAsTheModuleAnswered) {
#if defined(_WIN32)
  // Arguments reach a Windows program as UTF-16, which cannot carry bytes that are not UTF-8:
  // the URLs go through standard input there.
  std::string input;
  // One URL per line; the empty URL of the table becomes an empty line and still has to be
  // answered.
  for (const Case& c : cases()) input += std::string(c.url) + "\n";
  const ToolResult run = runUrlskip(check({"--json", "--explain"}), {input});
#else
  // "--" ends the options, so whatever follows is taken as a URL, including the empty string.
  std::vector<std::string> args = check({"--json", "--explain", "--"});
  for (const Case& c : cases()) args.push_back(c.url);
  const ToolResult run = runUrlskip(args);
#endif
  // URLs that give an error, such as localhost or the empty one, do not make the run fail.
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.lines();
  // One line comes first, then two for each URL: the answer at 1 + 2 * i and its explanation at 2
  // + 2 * i. This must hold before the loop indexes into the lines, so it is an ASSERT.
  ASSERT_EQ(lines.size(), 1 + 2 * cases().size()) << run.out;
  for (size_t i = 0; i < cases().size(); ++i) {
    const std::string& explain = lines[2 + 2 * i];
    // Adds the URL to any failure in this round, since the checks below do not name it themselves.
    SCOPED_TRACE(cases()[i].url);
    EXPECT_THAT(explain, HasSubstr("{\"event\":\"explain\",\"url\":"));
    // The tool compares its own explanation with the module's answer. On a mismatch the answer
    // line is printed as well, so both sides can be seen.
    EXPECT_THAT(explain, HasSubstr("\"agrees\":true")) << lines[1 + 2 * i];
    for (const std::string& part : cases()[i].inExplain) EXPECT_THAT(explain, HasSubstr(part));
  }
}

TEST_F(ExplainTest, EverySampleNameAgreesWithTheModule) {
  std::string text, error;
  ASSERT_TRUE(dbtools::readWholeFile(URLSKIP_SAMPLE_INPUT, &text, &error)) << error;
  std::string input;
  size_t urls = 0;
  for (const std::string& name : dbtools::namesFromList(text)) {
    for (const char* prefix : {"", "www.", "a.", "b.a.", "www.a.", "http://x.www."}) {
      input += std::string(prefix) + name + "\n";
      ++urls;
    }
  }
  const ToolResult all =
      runUrlskip({"check", "--module", URLSKIP_MODULE_PATH, "--json", "--explain"}, {input});
  ASSERT_EQ(all.status, 0) << all.err;
  size_t explained = 0;
  for (const std::string& line : all.lines()) {
    // Other events are skipped; only explanations are counted and checked.
    if (line.rfind("{\"event\":\"explain\"", 0) != 0) continue;
    ++explained;
    EXPECT_THAT(line, HasSubstr("\"agrees\":true")) << line;
  }
  // Without this count the loop would also pass if explanations were missing, or if there were
  // none at all.
  EXPECT_EQ(explained, urls);
}

TEST_F(ExplainTest, TableExplanationNamesKeysFlagsAndRecords) {
  // Without --json the steps are printed as indented "why:" lines. The first URL shows a descent,
  // the second a logged warning.
  const ToolResult run = runUrlskip(check({"--explain", "b.a.deep.com", "highcats.com"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("    why: host b.a.deep.com: 4 labels, www length 0\n"));
  EXPECT_THAT(run.out, HasSubstr("    why: suffix rule com: public suffix com, registrable "
                                 "domain deep.com\n"));
  // The key is matched only by its form, 16 upper-case hexadecimal digits, while the value is
  // fixed: 0x00020000 for descend-strict plus combination 1. The parentheses are escaped because
  // this is a regular expression.
  EXPECT_THAT(run.out, testing_support::ContainsRegex(
                           "why: look up deep.com \\(registrable domain\\), key 0x[0-9A-F]{16}: "
                           "listed, value 0x00020001 \\(combination 1, flags descend-strict\\)"));
  EXPECT_THAT(run.out, HasSubstr("why: flag descend-strict: try the next longer name, a.deep.com"));
  // a.deep.com has the value 3, which is combination 3 without flags. Nothing asks for a still
  // longer name, so b.a.deep.com is not tried and the answer is category 3.
  EXPECT_THAT(run.out, HasSubstr("why: answer: true, kind 1, value 0x00000003, categories 3: "
                                 "applied the value of a.deep.com\n"));
  // highcats.com uses combination 2. Its 64 and 90 are accepted, and 91 is the one that is logged.
  // The doubled backslash stands for a single one in the output.
  EXPECT_THAT(run.out, HasSubstr("why: log warning src\\lib:242  Unknown bitflag value for a "
                                 "domain category: 91\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("NOTE:")));
}

TEST_F(ExplainTest, CategoryNamesComeFromTheCategoriesFile) {
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the tool reads it. Each line holds a number, a short name and optional further text;
  // the output shows only the short name.
  std::ofstream(data.file("categories.txt")) << "1 search\n5 video Video sites\n";
  const ToolResult run =
      runUrlskip(check({"--explain", "--categories", data.file("categories.txt"), "plain.com"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("categories 1 (search) 5 (video)"));
  const ToolResult missing =
      runUrlskip(check({"--explain", "--categories", data.file("none.txt"), "plain.com"}));
  // A categories file that was asked for but cannot be found ends the run with status 1, and the
  // message names the file.
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("none.txt"));
}

TEST_F(ExplainTest, ExplanationsFollowTheDatabaseTheModuleUses) {
  TempFolder other;
  // Here combination 2 starts at offset 2 and is {3}. So plain.com answers 3 from this database
  // but 1,5 from the fixture's, and the result shows which one was used.
  writeDatabase(other, {{"plain.com", 2}}, {1, 5, 3}, {0, 2});
  // The reload replaces the database; the failed one after it leaves it in place.
  const ToolResult run =
      runUrlskip(check({"--json", "--explain", "--keep-going", "--reload", other.path(), "--reload",
                        other.file("absent"), "plain.com"}));
  // --keep-going lets the run carry on after the failed reload and still end with status 0.
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.lines();
  // Two lines more than a single URL gives without reloads, which would be 1 + 2. The explanation
  // is the last one.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_THAT(lines[4], HasSubstr("\"categories\":[3]"));
  EXPECT_THAT(lines[4], HasSubstr("\"agrees\":true"));
  EXPECT_THAT(run.err, HasSubstr("the data folder '" + nativePath(other.file("absent")) +
                                 "' does not exist"));
}

TEST_F(ExplainTest, DbLookupOfAnUnlistedNameShowsHowAUrlIsLookedUp) {
  const std::string file = data.file("prsm.db");
  ToolResult run = runUrlskip({"db", "lookup", file, "www.a.deep.com"});
  // Status 1, because the only name given is not in the database itself, even though the URL
  // lookup shown below it finds an answer.
  EXPECT_EQ(run.status, 1);
  // The name is treated as a URL: the leading www is left out, the registrable domain deep.com
  // comes first, and its descend-strict flag then leads to a.deep.com.
  EXPECT_THAT(run.out, HasSubstr("www.a.deep.com: not found\n"
                                 "  www.a.deep.com is looked up as deep.com: listed, value "
                                 "0x00020001, flags descend-strict, categories 1,5\n"
                                 "  then a.deep.com (descent): listed, value 0x00000003"));
  EXPECT_THAT(run.out, HasSubstr("  answer: result kind 1, domain value 0x00000003"));

  run = runUrlskip({"db", "lookup", file, "nowhere.com"});
  EXPECT_EQ(run.status, 1);
  // Neither nowhere.com nor com is in kNames, so the search ends at the public suffix with nothing
  // found.
  EXPECT_THAT(run.out, HasSubstr("then com (public suffix): not listed"));

  run = runUrlskip({"db", "lookup", "--json", file, "plain.com", "x.plain.com"});
  EXPECT_EQ(run.status, 0);  // one of the names is listed
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 2u) << run.out;
  // The key is checked only up to its prefix, so the test does not depend on its digits.
  EXPECT_THAT(lines[0], HasSubstr("{\"name\":\"plain.com\",\"key\":\"0x"));
  EXPECT_THAT(lines[0], HasSubstr("\"listed\":true,\"value\":1,\"combination\":1,\"flags\":[],"
                                  "\"categories\":[1,5]"));
  // An unlisted name has a null value, not 0, and an asUrl part with the lookups a URL of that
  // name would cause: x.plain.com leads to plain.com.
  EXPECT_THAT(lines[1], HasSubstr("\"listed\":false,\"value\":null"));
  EXPECT_THAT(lines[1], HasSubstr("\"asUrl\":{\"domain\":\"plain.com\",\"queries\":[{\"name\":"
                                  "\"plain.com\",\"role\":\"registrable domain\""));
}

}  // namespace
}  // namespace urlskip::testing_support
