// The conventions every urlskip command keeps, through the built tool, in the forms the table
// of command_conventions_test.cc does not cover: honest exit status when output is lost (JSON,
// long inputs, explanations), one option syntax, '-' for standard input, one-line usage errors,
// --version, JSON forms, bounded reads of hostile inputs, and errors that name the file and the
// next step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "src/db/domain_value.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/regex_matchers.h"
#include "tests/tools/tool_runner.h"

namespace urlskip::testing_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::MatchesRegex;

// Binary mode keeps the bytes as they are on disk, which matters because tests cut and patch them
// at fixed offsets. A file that cannot be opened gives an empty string, not an error, so callers
// rely on SetUp having written the database.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test its own small database in a temporary folder. Tests that need a damaged file
// write a changed copy under another name or in another folder, so `db` itself stays valid
// throughout a test.
class CliConventionsTest : public ::testing::Test {
 protected:
  // The third argument holds the category bytes and the fourth the offset at which each
  // combination starts. Combination 1 begins at 0 and covers {1, 5}; combination 2 begins at 2 and
  // covers {3}. So example.com has categories 1 and 5, and google.com has category 3 plus the
  // descend flag. The expected counts and JSON below depend on these numbers.
  void SetUp() override {
    writeDatabase(data, {{"example.com", 1}, {"google.com", kDescendFlag | 2}}, {1, 5, 3}, {0, 2});
    db = data.file("prsm.db");
  }
  // Builds a `check` run against the fixture's folder. `extra` goes last, so it can carry options
  // as well as URLs; with no URL in it the command takes its input from standard input.
  std::vector<std::string> check(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"check", "--module", URLSKIP_MODULE_PATH, "--data",
                                     data.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  TempFolder data;
  std::string db;
};

// Writes to /dev/full fail with "No space left on device", so each run does its work normally and
// only its output is lost. A command that ignored the failed write or flush would exit with 0
// here.
TEST_F(CliConventionsTest, LostOutputIsAnErrorForEveryCommand) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::string manyUrls;
  // 5000 lines of 27 to 30 bytes, 148890 bytes in all, make the output long enough that a write
  // can fail while records are still being produced, not just at one final flush.
  for (int i = 0; i < 5000; ++i) manyUrls += "https://host" + std::to_string(i) + ".example.com/\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {check({"example.com"}), ""},
      {check({"--json", "example.com"}), ""},
      {check({"--json"}), manyUrls},
      {check({"--explain", "--summary", "example.com"}), ""},
      {{"db", "dump", db}, ""},
      {{"db", "dump", "--json", db}, ""},
      {{"db", "info", db}, ""},
      {{"db", "info", "--json", db}, ""},
      {{"db", "lookup", db, "example.com"}, ""},
      {{"domain", "www.example.com"}, ""},
      {{"domain", "--json"}, "www.example.com\n"},
      {{"--version"}, ""},
      {{"check", "--help"}, ""},
  };
  for (const auto& [args, input] : runs) {
    const ToolResult run = runUrlskip(args, {input, "/dev/full"});
    SCOPED_TRACE(::testing::PrintToString(args));
    // Lost output has a status of its own, apart from 1 (bad input), 2 (usage) and 3 (failed
    // load), so a script can tell it from a wrong answer.
    EXPECT_EQ(run.status, 4);
    // The first optional group admits text printed before the error. The second is optional
    // because `--version` runs without a command name, so its error starts with plain "urlskip:".
    EXPECT_THAT(run.err, MatchesRegex("(.*\n)?urlskip( [a-z ]+)?: cannot write standard output: "
                                      "No space left on device\n"));
  }
  // db build, db diff and the Squid helper: command_conventions_test.cc's table.
}

TEST_F(CliConventionsTest, EveryValueOptionTakesBothForms) {
  std::ofstream(data.file("names.txt")) << "example.com\n";
  std::ofstream(data.file("cats.txt")) << "1 search\n";
  // check() writes --module and --data in the spaced form, so the joined form of those two is
  // spelled out here; the other pairs vary just the option under test.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pairs = {
      {check({"--json", "example.com"}),
       {"check", "--module=" URLSKIP_MODULE_PATH, "--data=" + data.path(), "--json",
        "example.com"}},
      {check({"--reload", data.path(), "--json", "example.com"}),
       {"check", "--module", URLSKIP_MODULE_PATH, "--data", data.path(), "--reload=" + data.path(),
        "--json", "example.com"}},
      {check({"--categories", data.file("cats.txt"), "--explain", "example.com"}),
       check({"--categories=" + data.file("cats.txt"), "--explain", "example.com"})},
      {check({"--field", "2"}), check({"--field=2"})},
      {check({"--format", "squid"}), check({"--format=squid"})},
      {{"db", "dump", "--names", data.file("names.txt"), db},
       {"db", "dump", "--names=" + data.file("names.txt"), db}},
      {{"db", "lookup", "--categories", data.file("cats.txt"), db, "example.com"},
       {"db", "lookup", "--categories=" + data.file("cats.txt"), db, "example.com"}},
  };
  for (const auto& [spaced, joined] : pairs) {
    SCOPED_TRACE(::testing::PrintToString(joined));
    // One input serves every pair. Column 2 of this line is example.com, which is what the
    // `--field 2` runs pick out; runs that name their URL or file as an argument have no need of
    // it.
    const ToolOptions input{"x example.com y\n"};
    const ToolResult a = runUrlskip(spaced, input);
    const ToolResult b = runUrlskip(joined, input);
    // Success is required before the two runs are compared, since two runs failing in the same way
    // would also be equal.
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.out, b.out);
  }
}

// The commands are run without a module or database where the mistake allows it: a usage error has
// to be found from the arguments alone. The escape character in '--frob' must come back as the
// text \x1B, so that an argument cannot drive the terminal.
TEST_F(CliConventionsTest, UsageErrorsAreOneLineAndAHint) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"check", "--bogus"}, "urlskip check: unknown option '--bogus'"},
      {{"check", "--data"}, "urlskip check: option '--data' needs a value"},
      {{"check", "--json=yes"}, "urlskip check: option '--json' takes no value"},
      {{"check", "--field", "0"},
       "urlskip check: invalid value '0' for '--field': a column "
       "number from 1"},
      {{"check", "--format", "apache"},
       "urlskip check: invalid value 'apache' for '--format': "
       "the formats are plain and squid"},
      {{"check", "--input", "x", "example.com"},
       "urlskip check: URLs and --input cannot be given together"},
      {{"domain", "--frob\x1b[31m"}, "urlskip domain: unknown option '--frob\\x1B[31m'"},
      {{"db", "dump"}, "urlskip db dump: no file given"},
      {{"db", "info", "a", "b"}, "urlskip db info: more than one file"},
      {{"db", "lookup", "file"}, "urlskip db lookup: a file and at least one name are needed"},
      {{"db", "frob"}, "urlskip db: unknown subcommand 'frob'"},
      {{"frob"}, "urlskip: unknown command 'frob'"},
  };
  for (const auto& [args, message] : runs) {
    const ToolResult run = runUrlskip(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // The text before the first colon is the command to get help on: "urlskip db dump: no file
    // given" leads to 'urlskip db dump --help', while an unknown subcommand leads to 'urlskip db
    // --help'.
    const std::string command = message.substr(0, message.find(':'));
    // Comparing the whole of standard error shows that nothing follows the hint.
    EXPECT_EQ(run.err, message + "\nTry '" + command + " --help' for more information.\n");
  }
}

// `db info --version` is given no file and `check --version` no module, so the version must be
// answered before operands and required options are checked.
TEST_F(CliConventionsTest, VersionNamesTheToolItsDataAndItsLibraries) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"},
                                             {"check", "--version"},
                                             {"domain", "--version"},
                                             {"db", "--version"},
                                             {"db", "info", "--version"}}) {
    const ToolResult run = runUrlskip(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, MatchesRegex("urlskip [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                      "public suffix list edition [0-9]{8}\\.[0-9]+\n"
                                      "zlib [0-9.]+\n"
                                      "database file format version 2\n"));
  }
}

TEST_F(CliConventionsTest, DashReadsStandardInput) {
  const std::string bytes = readFile(db);
  ToolResult run = runUrlskip({"db", "info", "-"}, {bytes});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("verdict: accepted: 2 entries"));
  run = runUrlskip({"db", "dump", "-"}, {bytes});
  EXPECT_EQ(run.status, 0) << run.err;
  // A header line and one row for each of the two entries.
  EXPECT_EQ(run.lines().size(), 3u);
  run = runUrlskip({"db", "lookup", "-", "example.com"}, {bytes});
  EXPECT_EQ(run.status, 0) << run.err;
  // Here the names list comes from standard input and the database from its path. The names appear
  // in the dump only because the list supplies them; without one the name is unknown, as the null
  // in the JSON dump shows.
  run = runUrlskip({"db", "dump", "--names", "-", db}, {"example.com\ngoogle.com\n"});
  EXPECT_THAT(run.out, HasSubstr(" example.com\n"));
  EXPECT_THAT(run.out, HasSubstr(" google.com\n"));
  run = runUrlskip(check({"--json", "--input", "-"}), {"example.com\n"});
  EXPECT_THAT(run.out, HasSubstr("\"url\":\"example.com\",\"ok\":true"));
  // domain reads standard input when given no URL.
  run = runUrlskip({"domain"}, {"www.example.com\nco.uk\n"});
  // co.uk is itself a public suffix and has no registrable domain, so the run ends with 1. Both
  // inputs still get a row under the header, which makes three lines.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines().size(), 3u);
  EXPECT_THAT(run.out, HasSubstr("www.example.com  www.example.com  3       4    com"));
}

TEST_F(CliConventionsTest, JsonFormsOfDomainAndDb) {
  ToolResult run = runUrlskip({"domain", "--json", "https://www.Example.COM:8080/", "co.uk"});
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.lines().size(), 2u);
  EXPECT_EQ(run.lines()[0],
            "{\"url\":\"https://www.Example.COM:8080/\",\"ok\":true,\"host\":\"www.example.com\","
            "\"labels\":3,\"wwwLength\":4,\"publicSuffix\":\"com\",\"domain\":\"example.com\","
            "\"error\":null}");
  // A rejected host keeps the fields known before the failure, here host and labels; those that
  // could not be determined are null, not left out, so every record has the same keys.
  EXPECT_EQ(run.lines()[1],
            "{\"url\":\"co.uk\",\"ok\":false,\"host\":\"co.uk\",\"labels\":2,\"wwwLength\":0,"
            "\"publicSuffix\":null,\"domain\":null,\"error\":\"TLDLabelsNotEqual\"}");

  run = runUrlskip({"db", "info", "--json", db});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, StartsWith("{\"file\":\"" + db + "\",\"size\":"));
  // 1280066896 is 0x4C4C4550, the bytes "PELL" read as a little-endian number.
  EXPECT_THAT(run.out, HasSubstr("\"fileHeader\":{\"fileMagic\":1280066896,\"fileVersion\":2,"));
  EXPECT_THAT(run.out, HasSubstr("\"trailingBytes\":0,\"accepted\":true,\"entries\":2,"
                                 "\"combinations\":2,\"categoryBytes\":3,\"keysAscending\":true,"
                                 "\"error\":null}\n"));

  run = runUrlskip({"db", "dump", "--json", db});
  EXPECT_EQ(run.status, 0);
  // 8388610 is 0x800002: the descend flag 0x800000 plus combination 2, whose only category is 3.
  // The names are null because neither --categories nor --names was given.
  EXPECT_THAT(run.out, HasSubstr("\"value\":8388610,\"combination\":2,\"flags\":[\"descend\"],"
                                 "\"categories\":[3],\"categoryNames\":[null],\"problem\":null,"
                                 "\"name\":null}"));
}

TEST_F(CliConventionsTest, DomainShowsOutsideBytesAsEveryCommandDoes) {
  // Control characters (C0, DEL and C1) escaped, ill-formed UTF-8 replaced by U+FFFD.
  const ToolResult run = runUrlskip({"domain"}, {"x\xC2\x85y.com\nbad\xFF.com\nab\x1B[2Jc.com\n"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The two bytes C2 85 encode the single character U+0085, so they become one escape, \x85. The
  // leading newline in these patterns ties each match to the start of a row.
  EXPECT_THAT(run.out, HasSubstr("\nx\\x85y.com  "));
  EXPECT_THAT(run.out, HasSubstr("\nbad\xEF\xBF\xBD.com  "));
  EXPECT_THAT(run.out, HasSubstr("\nab\\x1B[2Jc.com  "));
  EXPECT_EQ(run.out.find_first_of("\x1B\xFF"), std::string::npos);
}

// Both entries use combination 1, so both rows must show "1,5"; they differ only in the length of
// their flag lists. Three lines in all means the long list widens its column instead of wrapping.
TEST_F(CliConventionsTest, DumpColumnsStayAlignedWithLongFlagLists) {
  TempFolder wide;
  writeDatabase(wide, {{"a.com", 1}, {"b.com", kFlagMask | 0x7F000000u | 1}}, {1, 5}, {0});
  const ToolResult run = runUrlskip({"db", "dump", wide.file("prsm.db")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 3u);
  const size_t categories = lines[0].find("categories");
  ASSERT_NE(categories, std::string::npos);
  EXPECT_EQ(lines[0].find("value"), 19u);  // under the value column
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(lines[i].find("1,5"), categories) << lines[i];
    // A blank before the categories shows that the longest flag list does not run into them.
    EXPECT_EQ(lines[i][categories - 1], ' ');
  }
}

TEST_F(CliConventionsTest, EndlessOrHugeInputsAreReadBounded) {
#if !defined(_WIN32)  // a POSIX device
  // A device that never ends: only the headers' bytes and a capped count past them are read.
  const ToolResult zero = runUrlskip({"db", "info", "/dev/zero"}, {"", "", 30});
  EXPECT_EQ(zero.status, 1);
  EXPECT_THAT(zero.out, HasSubstr("file: /dev/zero (at least "));
  EXPECT_THAT(zero.out, HasSubstr("verdict: rejected by the module's parser"));
  EXPECT_THAT(zero.err, HasSubstr("it is not a category database"));
  // An input without line ends: a line past the limit of every line reader fails the read.
  const ToolResult endless = runUrlskip(check({"--input", "/dev/zero"}), {"", "", 30});
  EXPECT_EQ(endless.status, 1);
  EXPECT_THAT(endless.err, HasSubstr("urlskip check: cannot read '/dev/zero': line 1 is longer "
                                     "than 1048576 bytes\n"));
#endif
  // The second line is 3145728 bytes, past the limit of 1048576. The first line's record must
  // still be printed, hence one line of output along with status 1.
  const std::string longLine = "www.example.com\n" + std::string(size_t{3} << 20, 'a');
  const ToolResult domain = runUrlskip({"domain", "--json"}, {longLine, "", 30});
  EXPECT_EQ(domain.status, 1);
  EXPECT_EQ(domain.lines().size(), 1u);
  EXPECT_EQ(domain.err,
            "urlskip domain: cannot read standard input: line 2 is longer than 1048576 bytes\n");
#if !defined(_WIN32)
  // A names list without line ends, as the builder reads its inputs.
  const ToolResult names = runUrlskip({"db", "dump", "--names", "/dev/zero", db}, {"", "", 30});
  EXPECT_EQ(names.status, 1);
  EXPECT_THAT(names.err, HasSubstr("urlskip db dump: /dev/zero:1: line longer than"));
#endif
  // A header that announces 4 GiB of payload in a file of 40 bytes.
  std::string header = readFile(db).substr(0, 40);
  // Bytes 16 to 19 hold the compressed length of the domain section. Set to FF they announce
  // 4294967295 bytes; with the 28 bytes before the payload the file should end at 4294967323, yet
  // it stops at 40, 12 bytes into the payload.
  for (int i = 16; i < 20; ++i) header[i] = '\xFF';
  std::ofstream(data.file("huge.db"), std::ios::binary) << header;
  const ToolResult huge = runUrlskip({"db", "info", data.file("huge.db")}, {"", "", 30});
  EXPECT_EQ(huge.status, 1);
  EXPECT_THAT(huge.out, HasSubstr("compressed 4294967295 bytes"));
  EXPECT_THAT(huge.err, HasSubstr("truncated at byte 40 of 4294967323: it ends inside the "
                                  "domain section's compressed payload"));
}

TEST_F(CliConventionsTest, RejectionsAreExplainedNextToTheSystemsText) {
  const std::string bytes = readFile(db);
  // The combination section comes last in the file, so dropping five bytes cuts its payload and
  // leaves the domain section whole.
  std::ofstream(data.file("short.db"), std::ios::binary) << bytes.substr(0, bytes.size() - 5);
  ToolResult run = runUrlskip({"db", "lookup", data.file("short.db"), "example.com"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err,
              HasSubstr("rejected: Io(Error { kind: UnexpectedEof, message: \"failed to "
                        "fill whole buffer\" }) (the file is truncated at byte " +
                        std::to_string(bytes.size() - 5) + " of " + std::to_string(bytes.size()) +
                        ": it ends inside the "
                        "combination section's compressed payload)"));
  std::string flipped = bytes;
  // Changes the last of the four magic bytes, turning "PELL" into "PELX".
  flipped[3] = 'X';
  std::ofstream(data.file("magic.db"), std::ios::binary) << flipped;
  run = runUrlskip({"db", "dump", data.file("magic.db")});
  EXPECT_THAT(run.err, HasSubstr("rejected: Unknown (it is not a category database: it does not "
                                 "begin with \"PELL\" (it begins with \"PELX\"))"));
  run = runUrlskip({"db", "info", data.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("it is a folder; name the database file in it"));
}

TEST_F(CliConventionsTest, FailedLoadsNameTheFileAndTheNextStep) {
  TempFolder empty;
  ToolResult run = runUrlskip(check({"--reload", empty.path(), "example.com"}));
  EXPECT_EQ(run.status, 3);
  // The message shows paths with the platform's own separators, so the expected path is converted
  // before it is compared.
  const std::string file = nativePath(empty.path() + "/prsm.db");
  EXPECT_THAT(run.err, HasSubstr("urlskip check: no database at '" + file +
                                 "'; build one with: urlskip db build INPUT -o '" + file + "'\n"));
  // The release record of the failed reload, decoded; the module's own texts as they are.
  EXPECT_THAT(run.err, HasSubstr("    error ReloadDatabase: the reload failed (line 113)\n"));
  EXPECT_THAT(run.err, HasSubstr("src\\public:116  Io(Os { code: 2, kind: NotFound"));

  // Passing the file instead of its folder is answered with the corrected argument, ready to copy.
  run = runUrlskip({"check", "--module", URLSKIP_MODULE_PATH, "--data", db, "example.com"});
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.err, HasSubstr("urlskip check: --data names a file ('" + nativePath(db) +
                                 "'); it must name the folder that holds prsm.db: --data '" +
                                 nativePath(data.path()) + "'\n"));
  const std::string bytes = readFile(db);
  TempFolder broken;
  // Twenty bytes end before the payload starts at byte 28. The message therefore counts up to 28,
  // and not to a full file size as it does for a cut payload.
  std::ofstream(broken.file("prsm.db"), std::ios::binary) << bytes.substr(0, 20);
  run = runUrlskip({"check", "--module", URLSKIP_MODULE_PATH, "--data", broken.path(), "x.com"});
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.err, HasSubstr("prsm.db' was rejected: the file is truncated at byte 20 of 28"));
}

}  // namespace
}  // namespace urlskip::testing_support
