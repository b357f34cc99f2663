// How list inputs become entries, checked through the real lookup: categories along the lookup
// path, www folding, byte order marks, bare host lines, third-party rules, tree faults and the
// output folder. Inputs are small excerpts in the shapes of public filter lists, hosts files and
// tracker databases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/db/domain_key.h"
#include "src/db/domain_value.h"
#include "src/engine/database_loader.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/temp_folder.h"
#include "tools/dbtools/build_input.h"
#include "tools/dbtools/category_names.h"
#include "tools/dbtools/database_builder.h"
#include "tools/dbtools/database_diff.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/file_io.h"
#include "tools/dbtools/line_reader.h"
#include "tools/dbtools/list_formats.h"

namespace urlskip {
namespace {

using dbtools::ListFormat;
using ::testing::HasSubstr;
using ::testing::Not;

// One "number name" pair per line. The number is also the bit that answer() tests in the masks,
// and it walks them upwards, so expected texts list news (13) before ads (30), tracking (31) and
// malware (40), whatever the order of the inputs.
constexpr const char* kCategories = "30 ads\n31 tracking\n40 malware\n13 news\n";
// The three bytes that encode U+FEFF in UTF-8. Being a plain pointer, it has to be wrapped in
// std::string before a literal can be appended to it.
constexpr const char* kBom = "\xEF\xBB\xBF";

// 'text'. Out of line: GCC 12 warns falsely (-Wrestrict) about inlined short concatenations.
[[gnu::noinline]] std::string quoted(const std::string& text) { return "'" + text + "'"; }

// One source for Built, given as text rather than as a file. Native inputs leave spec empty, since
// addNativeText takes none and the categories stand in the text itself.
struct Input {
  ListFormat format;  // kNative: a build input
  std::string text;
  std::string spec;  // CATS[:FLAGS] of a list input
};

// Builds from the inputs in order and answers URLs through the lookup the module runs.
class Built {
 public:
  // Runs the whole chain: parse names, add inputs, finish, encode, write, load. A build that fails
  // is not a test failure here, because some tests want the error; callers therefore check ok()
  // before they ask for answers. The options come by value, so a test can change its own copy
  // between two builds.
  explicit Built(const std::vector<Input>& inputs, dbtools::BuilderOptions options = {}) {
    std::string error;
    EXPECT_TRUE(names_.parse(kCategories, "categories", &error)) << error;
    // The builder gets a pointer, not a copy, so it points at the member, which outlives the local
    // builder. Whatever names the caller set are replaced.
    options.names = &names_;
    dbtools::DatabaseBuilder builder(options);
    ok_ = true;
    // Stops at the first input that is refused, so the error kept afterwards is that input's and
    // not one from a later call.
    for (size_t i = 0; i < inputs.size() && ok_; ++i) {
      const Input& input = inputs[i];
      // Labels count from 1: the first input is "input1", the name that summary entries give as
      // their source.
      const std::string label = "input" + std::to_string(i + 1);
      ok_ = input.format == ListFormat::kNative
                ? builder.addNativeText(input.text, label, &error)
                : builder.addListText(input.format, input.text, label, input.spec, &error);
    }
    dbtools::RawDatabase db;
    // The short circuit keeps finish() from running after a refused input, which would otherwise
    // be able to overwrite its message.
    ok_ = ok_ && builder.finish(&db, &error);
    error_ = error;
    // Taken before the early return, so a failed build still has its summary, and stored in a
    // member because the builder ends with the constructor.
    summary_ = builder.summary();
    if (!ok_) return;
    // The loader is given the folder, not this path, so the file name has to be the one it looks
    // for there.
    folder_.writeFile("prsm.db", dbtools::encodeDatabaseFile(db));
    EXPECT_TRUE(loadDatabase(*engine_, folder_.path()).ok());
  }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const dbtools::BuildSummary& summary() const { return summary_; }

  // "kind [categories]" of one URL, categories by name.
  std::string answer(const std::string& url) {
    // Goes through the public entry point, so a test sees folding, descent and category collection
    // together, just as a caller of the engine would.
    const testing_support::CheckOutputs out =
        testing_support::checkThroughPublicApi(engine_.get(), url.c_str());
    std::string text = std::to_string(out.resultKind) + " [";
    bool first = true;
    // The 128 categories are spread over two 64-bit words. Malware, 40, is bit 40 of the low word;
    // a category 70 would be bit 6 of the high word. Taking the remainder by 64 keeps the shift
    // below the word's width, as a wider shift is undefined.
    for (unsigned c = 0; c < 128; ++c) {
      const uint64_t word = c < 64 ? out.categoryMaskLow : out.categoryMaskHigh;
      if (((word >> (c % 64)) & 1) == 0) continue;
      if (!first) text.push_back(',');
      // A category without a name is printed as its number, so an unexpected bit shows up in the
      // comparison instead of vanishing.
      text.append(names_.nameOf(c).empty() ? std::to_string(c) : std::string(names_.nameOf(c)));
      first = false;
    }
    return text + "]";
  }

 private:
  dbtools::CategoryNames names_;
  testing_support::TempFolder folder_;
  // Declared after folder_, hence destroyed before it: the engine is gone by the time the folder
  // holding its database goes.
  testing_support::EngineHolder engine_;
  dbtools::BuildSummary summary_;
  std::string error_;
  bool ok_ = false;
};

// --- Categories along the lookup path ------------------------------------------------------

TEST(ListSemanticsTest, AHostAnswersEveryCategoryWhoseListCoversIt) {
  // In the answers, "1 [...]" is a covered host with the categories collected for it, and "4 []"
  // is a host that no entry covers. "1 []" is different from both: covered, but without a
  // category, as for the held subdomain listed with "-".
  const struct {
    const char* shape;
    std::vector<Input> inputs;
    std::vector<std::pair<const char*, const char*>> answers;  // URL, "kind [categories]"
  } cases[] = {
      {"two filter lists, parent in one, subdomain in the other",
       {{ListFormat::kAdblock, "||example.com^\n", "ads"},
        {ListFormat::kAdblock, "||sub.example.com^\n", "tracking"}},
       {{"x.sub.example.com", "1 [ads,tracking]"},
        {"sub.example.com", "1 [ads,tracking]"},
        {"example.com", "1 [ads]"},
        {"other.example.com", "1 [ads]"}}},
      {"one list naming both",
       {{ListFormat::kPlain, "sub.example.com\nexample.com\n", "ads"}},
       {{"x.sub.example.com", "1 [ads]"}, {"example.com", "1 [ads]"}}},
      {"three levels from two inputs, the middle missing below the top",
       {{ListFormat::kHosts, "0.0.0.0 a.com\n0.0.0.0 d.c.b.a.com\n", "ads"},
        {ListFormat::kAdblock, "||b.a.com^\n", "tracking"}},
       {{"x.d.c.b.a.com", "1 [ads,tracking]"},
        {"c.b.a.com", "1 [ads,tracking]"},  // an added parent answers as b.a.com
        {"x.b.a.com", "1 [ads,tracking]"},
        {"a.com", "1 [ads]"}}},
      {"tracker database shape: a company domain and a listed pixel host",
       {{ListFormat::kAdblock, "! trackerdb_category:advertising\n||creative-serving.com^\n",
         "ads"},
        {ListFormat::kAdblock, "||ads.creative-serving.com^\n", "malware"}},
       {{"ads.creative-serving.com", "1 [ads,malware]"}, {"cdn.creative-serving.com", "1 [ads]"}}},
      {"ancestor holds: it brings nothing",
       {{ListFormat::kPlain, "example.com\n", "ads:hold"},
        {ListFormat::kPlain, "sub.example.com\n", "tracking"}},
       {{"x.sub.example.com", "1 [tracking]"}, {"example.com", "4 []"}}},
      {"ancestor descends strictly: its categories stop at itself",
       {{ListFormat::kPlain, "example.com\n", "ads:descend-strict"},
        {ListFormat::kPlain, "sub.example.com\n", "tracking"}},
       {{"x.sub.example.com", "1 [tracking]"},
        {"other.example.com", "4 []"},
        {"example.com", "1 [ads]"}}},
      {"ancestor descends strictly but keeps itself: it covers what is below",
       {{ListFormat::kPlain, "example.com\n", "ads:descend-strict,keep-parent"},
        {ListFormat::kPlain, "sub.example.com\n", "tracking"}},
       {{"x.sub.example.com", "1 [ads,tracking]"}, {"other.example.com", "1 [ads]"}}},
      {"a strict middle passes on what is above it, not its own",
       {{ListFormat::kPlain, "a.com\n", "ads"},
        {ListFormat::kPlain, "b.a.com\n", "tracking:descend-strict"},
        {ListFormat::kPlain, "c.b.a.com\n", "malware"}},
       {{"c.b.a.com", "1 [ads,malware]"}, {"b.a.com", "1 [ads,tracking]"}, {"x.b.a.com", "4 []"}}},
      {"subdomain holds: it keeps its own",
       {{ListFormat::kPlain, "example.com\n", "ads"},
        {ListFormat::kPlain, "sub.example.com\n", "-:hold"}},
       {{"sub.example.com", "1 []"}, {"example.com", "1 [ads]"}}},
      {"subdomain descends strictly: it takes the categories, its own flags act",
       {{ListFormat::kPlain, "example.com\n", "ads"},
        {ListFormat::kPlain, "sub.example.com\n", "tracking:descend-strict"}},
       {{"sub.example.com", "1 [ads,tracking]"}, {"x.sub.example.com", "4 []"}}},
      {"subdomain carries kind4: only categories come from above",
       {{ListFormat::kPlain, "example.com\n", "ads:mark"},
        {ListFormat::kPlain, "sub.example.com\n", "tracking:kind4"}},
       {{"sub.example.com", "4 [ads,tracking]"}, {"example.com", "1 [ads]"}}},
      {"native ancestor, list subdomain",
       {{ListFormat::kNative, "example.com 13\n", ""},
        {ListFormat::kPlain, "sub.example.com\n", "ads"}},
       {{"sub.example.com", "1 [news,ads]"}, {"example.com", "1 [news]"}}},
      {"native names stay as written",
       {{ListFormat::kPlain, "example.com\n", "ads:descend"},
        {ListFormat::kNative, "sub.example.com 31\n", ""}},
       {{"sub.example.com", "1 [tracking]"}, {"example.com", "1 [ads]"}}},
  };
  // Each case gets a database of its own. To trace the strict middle: a.com gives ads, b.a.com
  // adds tracking but descends strictly, c.b.a.com adds malware. So c.b.a.com answers ads and
  // malware, b.a.com answers ads and tracking, and x.b.a.com, which is not listed itself, gets
  // kind 4 and nothing from above.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    Built built(c.inputs);
    ASSERT_TRUE(built.ok()) << built.error();
    for (const auto& [url, expected] : c.answers) EXPECT_EQ(built.answer(url), expected) << url;
  }
}

TEST(ListSemanticsTest, NoDescendAncestorsKeepTheirMeaningUnderEitherPreference) {
  // The two lines contradict each other: example.com asks for no descent, yet sub.example.com can
  // only be reached by descending through it. The builder has to refuse this or be told which side
  // wins.
  const std::vector<Input> inputs = {{ListFormat::kPlain, "example.com\n", "ads:no-descend"},
                                     {ListFormat::kPlain, "sub.example.com\n", "tracking"}};
  // With default options the conflict is an error. The temporary Built lives until the end of the
  // full expression, so the reference from error() is still valid while it is matched.
  EXPECT_THAT(Built(inputs).error(), HasSubstr("no-descend against the descent"));
  dbtools::BuilderOptions options;
  options.prefer =
      dbtools::Preference::kFirst;  // no-descend wins: sub.example.com is never reached
  Built kept(inputs, options);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept.answer("x.sub.example.com"), "1 [ads]");
  // Nothing took categories from an ancestor: the lookup stops at example.com, and its ads alone
  // are the answer for everything below.
  EXPECT_EQ(kept.summary().inherited, 0u);
  // Only the local options change; the first database was built from its own copy and keeps its
  // behaviour.
  options.prefer = dbtools::Preference::kLast;  // the descent wins: example.com covers below
  Built dropped(inputs, options);
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_EQ(dropped.answer("x.sub.example.com"), "1 [ads,tracking]");
  // The one entry counted is sub.example.com, which took ads from example.com in addition to its
  // own tracking.
  EXPECT_EQ(dropped.summary().inherited, 1u);
}

// --- www folding ----------------------------------------------------------------------------

TEST(ListSemanticsTest, OnlyAnExactWwwLabelFolds) {
  // Four labels that begin with www, of which two are exactly www, one of them in capitals. Those
  // two fold into their parent; www-171 and www1 stay entries under their full names.
  Built built({{ListFormat::kAdblock,
                "||www-171.aig.com^\n||www1.example.com^\n||www.site.org^\n||WWW.news.net^\n",
                "tracking"}});
  ASSERT_TRUE(built.ok()) << built.error();
  // The entry www-171.aig.com needs aig.com on its path, but that must not make aig.com itself
  // covered. A wrong fold of www-171 would show here as tracking.
  EXPECT_EQ(built.answer("aig.com"), "4 []");  // the parent is not the list's
  EXPECT_EQ(built.answer("www.aig.com"), "4 []");
  EXPECT_EQ(built.answer("img.www-171.aig.com"), "1 [tracking]");  // reachable below it
  EXPECT_EQ(built.answer("www-171.aig.com"), "4 []");              // looked up as aig.com: reported
  EXPECT_EQ(built.answer("site.org"), "1 [tracking]");
  EXPECT_EQ(built.answer("www.site.org"), "1 [tracking]");
  const dbtools::BuildSummary& summary = built.summary();
  ASSERT_EQ(summary.wwwFolded.size(), 2u);
  EXPECT_EQ(summary.wwwFolded[0].listed, "www.site.org");
  EXPECT_EQ(summary.wwwFolded[1].entry, "news.net");
  // These are www-171.aig.com and www1.example.com: entries that cover hosts below them, while a
  // URL of the very host is looked up under the parent name. Line numbers count from 1.
  ASSERT_EQ(summary.ownHostUnreachable.size(), 2u);
  EXPECT_EQ(summary.ownHostUnreachable[0].input, "input1");
  EXPECT_EQ(summary.ownHostUnreachable[0].line, 1u);
  EXPECT_EQ(summary.ownHostUnreachable[0].entry, "www-171.aig.com");
  EXPECT_EQ(summary.ownHostUnreachable[0].lookedUpAs, "aig.com");
  EXPECT_EQ(summary.inputs[0].ownHostUnreachable, 2u);
}

// --- Line shapes ----------------------------------------------------------------------------

TEST(ListSemanticsTest, BareHostLinesAndThirdPartyRules) {
  // Turns one parsed line into a comparable text: the key of its note, then each name after a
  // space. It calls the parser directly, so the cases depend on neither the builder nor the
  // lookup.
  const auto parsed = [](const std::string& line, bool takeThirdParty) {
    dbtools::ParsedLine out;
    dbtools::ListOptions options;
    options.takeThirdParty = takeThirdParty;
    dbtools::parseAdblockLine(line, &out, options);
    std::string text(dbtools::lineNoteKey(out.note));
    for (const std::string_view name : out.names) text.append(" ").append(name);
    return text;
  };
  // A null takingAll means that the option must change nothing for that line. With the option, a
  // rule narrowed by third-party alone is taken, also beside important, which does not narrow. A
  // further limit such as script or domain=, or the negated ~third-party, still leaves the rule
  // out.
  const struct {
    const char* line;
    const char* plain;      // by default
    const char* takingAll;  // with --take-third-party
  } cases[] = {
      {"bad-downloads.example.com", "bareHost bad-downloads.example.com", nullptr},
      {"1.1.104.12", "bareHost 1.1.104.12", nullptr},
      {"Mixed.Case.example", "bareHost Mixed.Case.example", nullptr},
      {"_300x250.", "notDomainRule", nullptr},
      {"trailing.example.", "notDomainRule", nullptr},
      {"  spaced.example.com  ", "bareHost spaced.example.com", nullptr},
      {"-ad-banner.", "notDomainRule", nullptr},
      {".example.com", "notDomainRule", nullptr},
      {"adserver", "notDomainRule", nullptr},
      {"/ads/banner.", "notDomainRule", nullptr},
      {"example.com##.ad", "notDomainRule", nullptr},
      {"ad.js$script", "notDomainRule", nullptr},
      {"||mmtro.com^$3p", "narrowingOptions", "thirdPartyTaken mmtro.com"},
      {"||ads.example.com^$third-party", "narrowingOptions", "thirdPartyTaken ads.example.com"},
      {"||ads.example.com^$third-party,important", "narrowingOptions",
       "thirdPartyTaken ads.example.com"},
      {"||ads.example.com^$important", "names ads.example.com", nullptr},
      {"||ads.example.com^$third-party,script", "narrowingOptions", nullptr},
      {"||ads.example.com^$~third-party", "narrowingOptions", nullptr},
      {"||ads.example.com^$third-party,domain=a.com", "narrowingOptions", nullptr},
  };
  // Every line runs under both settings, so the option is also shown to leave bare hosts and
  // rejected lines alone.
  for (const auto& c : cases) {
    EXPECT_EQ(parsed(c.line, false), c.plain) << c.line;
    EXPECT_EQ(parsed(c.line, true), c.takingAll != nullptr ? c.takingAll : c.plain) << c.line;
  }

  // A malware list of bare host lines, as it is published.
  const std::string list =
      "! Title: Online Malicious URL Blocklist\n! Updated: 2025-10-25\n1.1.104.12\n"
      "bad-downloads.example.com\nwww.evil.example.net\n||rule.example.org^$3p\n";
  Built bare({{ListFormat::kAdblock, list, "malware"}});
  ASSERT_TRUE(bare.ok()) << bare.error();
  const dbtools::InputSummary& input = bare.summary().inputs[0];
  EXPECT_EQ(input.lineNotes[static_cast<size_t>(dbtools::LineNote::kBareHost)], 3u);
  EXPECT_EQ(input.lineNotes[static_cast<size_t>(dbtools::LineNote::kNarrowingOptions)], 1u);
  EXPECT_EQ(bare.answer("1.1.104.12"), "1 [malware]");
  EXPECT_EQ(bare.answer("cdn.bad-downloads.example.com"), "1 [malware]");
  EXPECT_EQ(bare.answer("evil.example.net"), "1 [malware]");
  EXPECT_EQ(bare.answer("rule.example.org"), "4 []");

  dbtools::BuilderOptions options;
  // The same list again with one option changed, so the difference in the note and in the answer
  // for rule.example.org comes from that option alone.
  options.list.takeThirdParty = true;
  Built taken({{ListFormat::kAdblock, list, "malware"}}, options);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(
      taken.summary().inputs[0].lineNotes[static_cast<size_t>(dbtools::LineNote::kThirdParty)], 1u);
  EXPECT_EQ(taken.answer("rule.example.org"), "1 [malware]");
}

// --- Byte order marks -----------------------------------------------------------------------

class FileInputsTest : public ::testing::Test {
 protected:
  // Creates missing parent folders, so a name may be a nested path such as tree/ads/domains.
  // Binary mode keeps marks and line ends byte for byte on every platform. The stream closes on
  // return, so the file is complete once the caller has its path.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = folder_.file(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return path;
  }

  // Runs the real tool as a child process, with input as its standard input. The arguments are one
  // string split into words as a shell would, which is why tests put paths in single quotes. Line
  // ends are normalised so that expectations can be written with a bare \n.
  testing_support::ChildResult tool(const std::string& arguments,
                                    const std::string& input = "") const {
    testing_support::ChildResult child =
        testing_support::runChild(URLSKIP_TOOL_PATH, testing_support::shellWords(arguments), input);
    child.out = testing_support::withUnixLineEnds(child.out);
    child.err = testing_support::withUnixLineEnds(child.err);
    return child;
  }

  // GoogleTest makes a new fixture object for each test, so each one starts with a folder of its
  // own and file names can repeat between tests.
  testing_support::TempFolder folder_;
};

// Compares keys, since entries are found by key and not by text. A mark left on the front of a
// name would give another key, and the plain name would not be found.
bool hasEntry(const dbtools::RawDatabase& db, const std::string& name) {
  for (const DomainEntry& entry : db.entries) {
    if (entry.key == domainKey(name)) return true;
  }
  return false;
}

TEST_F(FileInputsTest, AByteOrderMarkNeverBecomesPartOfTheFirstName) {
  dbtools::CategoryNames names;
  std::string error;
  // The mark stands directly before the number here, so leaving it in would spoil the parsing of
  // 30 rather than the name.
  ASSERT_TRUE(names.load(write("categories.txt", std::string(kBom) + "30 ads\n"), &error)) << error;
  EXPECT_EQ(names.numberOf("ads"), std::optional<unsigned>(30));

  const struct {
    const char* kind;
    ListFormat format;
    const char* text;  // after the mark; its first name is first.example.com
  } cases[] = {
      {"native", ListFormat::kNative, "first.example.com 30\n"},
      {"list", ListFormat::kPlain, "first.example.com\n"},
      {"hosts", ListFormat::kHosts, "0.0.0.0 first.example.com\n"},
      {"adblock rule", ListFormat::kAdblock, "||first.example.com^\n"},
      {"adblock bare host", ListFormat::kAdblock, "first.example.com"},  // no line end either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = write(std::string(c.kind) + ".txt", std::string(kBom) + c.text);
    dbtools::BuilderOptions options;
    options.names = &names;
    dbtools::DatabaseBuilder builder(options);
    // Goes through the file functions, not the text ones that Built uses, so reading from disk is
    // part of what is tested.
    ASSERT_TRUE(c.format == ListFormat::kNative
                    ? builder.addNativeFile(path, &error)
                    : builder.addListFile(c.format, path, "ads", &error))
        << error;
    dbtools::RawDatabase db;
    ASSERT_TRUE(builder.finish(&db, &error)) << error;
    EXPECT_TRUE(hasEntry(db, "first.example.com"));
    // The message is evaluated only when the check fails, that is when there is a first report, so
    // indexing an empty vector cannot happen.
    EXPECT_TRUE(builder.summary().reports.empty()) << builder.summary().reports[0];
  }

  // Name lists of db dump and db diff.
  EXPECT_EQ(dbtools::namesFromList(std::string(kBom) + "first.example.com 1\n"),
            std::vector<std::string>{"first.example.com"});
  // Maps a domain key to its name. Looking the plain name up by key shows that the mark did not
  // get into the hash.
  std::unordered_map<uint64_t, std::string> indexed;
  dbtools::indexNames(std::string(kBom) + "||first.example.com^\n", &indexed);
  EXPECT_EQ(indexed.count(domainKey("first.example.com")), 1u);

  // A tree, and standard input, through the tool.
  write("tree/ads/domains", std::string(kBom) + "first.example.com\n");
  // In a tree the folder name gives the category, here ads, so the categories file is needed; it
  // is the one written with a mark above. One entered name and an empty report list together show
  // that the line was neither lost nor complained about.
  const testing_support::ChildResult tree =
      tool("db build --categories '" + folder_.file("categories.txt") + "' --tree '" +
           folder_.file("tree") + "' --json -o '" + folder_.file("tree.db") + "'");
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_THAT(tree.out, HasSubstr("\"entered\":1,"));
  EXPECT_THAT(tree.out, HasSubstr("\"reports\":[]"));
  // The "-" before the second equals sign stands for standard input. The category is given as the
  // number 30, as this run has no categories file to resolve a name.
  const testing_support::ChildResult run =
      tool("db build --list=-=30 --json -o '" + folder_.file("stdin.db") + "'",
           std::string(kBom) + "first.example.com\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\"entered\":1,"));
  EXPECT_THAT(run.out, HasSubstr("\"reports\":[]"));
}

// Reading leaves no file open: a folder whose files were read can be removed at once.
TEST_F(FileInputsTest, ReadFilesAreClosed) {
  const std::string path = write("read/list.txt", "first.example.com\n");
  std::string error;
  ASSERT_TRUE(dbtools::forEachLine(
      path, [](std::string_view, size_t) { return true; }, &error))
      << error;
  std::string contents;
  ASSERT_TRUE(dbtools::readWholeFile(path, &contents, &error)) << error;
  // The error_code overload reports a failure instead of throwing. The check bites on Windows,
  // where an open file normally blocks its removal; POSIX systems remove open files without
  // complaint.
  std::error_code removed;
  std::filesystem::remove_all(folder_.file("read"), removed);
  EXPECT_FALSE(removed) << removed.message();
  EXPECT_FALSE(std::filesystem::exists(folder_.file("read")));
}

// --- Tree and output faults -----------------------------------------------------------------

#if !defined(_WIN32)
TEST_F(FileInputsTest, TreeDomainsThatCannotBeReadFailWithTheirPath) {
  const std::string categories = write("categories.txt", kCategories);
  write("tree/ads/domains", "ads.example.com\n");
  std::filesystem::create_directories(folder_.file("tree/news"));  // no domains: skipped
  const std::string build = "db build --categories '" + categories + "' --tree '" +
                            folder_.file("tree") + "' -o '" + folder_.file("out.db") + "'";
  // The tree has to build before any fault is put in, so that the failures below can only come
  // from the tracking folder.
  ASSERT_EQ(tool(build).status, 0);

  const std::string domains = folder_.file("tree/tracking/domains");
  const struct {
    const char* fault;
    std::function<void()> make;
    const char* says;
  } cases[] = {
      {"dangling link",
       [&] {
         std::filesystem::create_directories(folder_.file("tree/tracking"));
         std::filesystem::create_symlink(folder_.file("nowhere"), domains);
       },
       "is a symbolic link to nothing"},
      {"link loop",
       [&] {
         std::filesystem::create_directories(folder_.file("tree/tracking"));
         std::filesystem::create_symlink(domains, domains);
       },
       "is a loop of symbolic links"},
      {"folder", [&] { std::filesystem::create_directories(domains); },
       "is a folder, not a file of names"},
      {"fifo",
       [&] {
         std::filesystem::create_directories(folder_.file("tree/tracking"));
         // ASSERT_EQ returns from the function it stands in, which has to return void. Here that
         // is the lambda only, so a failed mkfifo marks the test as failed and the loop still runs
         // the tool.
         ASSERT_EQ(::mkfifo(domains.c_str(), 0644), 0);
       },
       "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Clears the fault of the previous case. remove_all does not follow symbolic links, so a
    // dangling or looping link is itself removed.
    std::filesystem::remove_all(folder_.file("tree/tracking"));
    c.make();
    const testing_support::ChildResult run = tool(build);
    EXPECT_EQ(run.status, 1);
    // The message must carry the quoted path of the domains file right before the reason, so the
    // user can tell which part of the tree is at fault.
    EXPECT_THAT(run.err, HasSubstr(quoted(domains) + " " + c.says));
  }
}
#endif  // !defined(_WIN32)

TEST_F(FileInputsTest, AMissingOutputFolderIsNamed) {
  const std::string input = write("in.txt", "a.com 1\n");
  write("plain-file", "x");
  const testing_support::ChildResult missing =
      tool("db build '" + input + "' -o '" + folder_.file("out") + "/x.db'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("the folder '" + folder_.file("out") + "' does not exist"));
  // The user should read about the folder they gave, not about a temporary file name they never
  // typed.
  EXPECT_THAT(missing.err, Not(HasSubstr(".tmp.")));
  EXPECT_FALSE(std::filesystem::exists(folder_.file("out")));  // never created behind the user

  // Here the parent of the output path exists but is a regular file, which calls for a different
  // message from a missing folder.
  const testing_support::ChildResult notFolder =
      tool("db build '" + input + "' -o '" + folder_.file("plain-file") + "/x.db'");
  EXPECT_EQ(notFolder.status, 1);
  EXPECT_THAT(notFolder.err, HasSubstr(quoted(folder_.file("plain-file")) + " is not a folder"));
}

// --- What the tool says ---------------------------------------------------------------------

TEST_F(FileInputsTest, TheSummaryNamesFoldedAndUnreachableNames) {
  std::string list = "www.site.org\n";
  for (int i = 1; i <= 7; ++i) list += "www" + std::to_string(i) + ".example.com\n";
  const std::string path = write("list.txt", list);
  const std::string adblock = write("rules.txt", "bare.example.net\n||x.example.net^$3p\n");
  const std::string build = "db build --list '" + path + "=30' --adblock '" + adblock +
                            "=31' --take-third-party -o '" + folder_.file("o.db") + "'";
  const testing_support::ChildResult text = tool(build);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("7 unreachable for their own host"));
  EXPECT_THAT(text.out, HasSubstr("  1 names folded from a leading www into their parent:\n"
                                  "    " +
                                  path + ":1: 'www.site.org' -> 'site.org'\n"));
  EXPECT_THAT(text.out, HasSubstr("    " + path +
                                  ":2: 'www1.example.com' -> 'www1.example.com' (a URL of it "
                                  "looks up 'example.com')\n"));
  // Five of the seven unreachable names are printed and the rest are only counted, which keeps the
  // text output short for long lists.
  EXPECT_THAT(text.out, HasSubstr("    ... 2 more (--json lists all)\n"));
  EXPECT_THAT(text.out, HasSubstr("1 bare host rule, 1 third-party rule taken"));

  // The same build once more, now as JSON. It looks for www7, the last name and one of the two
  // that the text output cuts off, to show that the JSON list is complete.
  const testing_support::ChildResult json = tool(build + " --json");
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_THAT(json.out, HasSubstr("\"name\":\"www7.example.com\",\"entry\":\"www7.example.com\","
                                  "\"lookedUpAs\":\"example.com\"}"));
  EXPECT_THAT(json.out, HasSubstr("\"bareHost\":1,\"thirdPartyTaken\":1"));
}

}  // namespace
}  // namespace urlskip
