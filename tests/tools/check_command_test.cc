// `urlskip check` end to end: the built tool loading the built module, with small databases in
// a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/shell_test_host.h"
#include "tests/tools/tool_runner.h"

namespace urlskip::testing_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using ToolRun = ToolResult;

// Runs the tool with `args` after "check", feeding `input` on standard input.
ToolRun runTool(const std::vector<std::string>& args, const std::string& input = "") {
  // The subcommand comes first and the caller's arguments follow in their own order, so a test
  // decides exactly what the tool parses after it.
  std::vector<std::string> all = {"check"};
  all.insert(all.end(), args.begin(), args.end());
  return runUrlskip(all, ToolOptions(input));
}

// The two databases give example.com different values, 1 in first and 2 in second, so the
// categories alone tell which one answered: value 1 reads back as categories 1 and 5, value 2 as
// category 3. google.com has 2 with bit 16 added, which also selects category 3. GoogleTest builds
// a new fixture, and so a new folder, for each test.
class CheckCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first = temp.sub("first");
    second = temp.sub("second");
    writeDatabase(first, {{"example.com", 1}, {"google.com", 0x00010002}});
    writeDatabase(second, {{"example.com", 2}});
  }
  // Pins the module to the built one. The test of the defaults must not go through here, since it
  // checks that the tool finds a module without --module.
  std::vector<std::string> common() const { return {"--module", URLSKIP_MODULE_PATH}; }
  std::vector<std::string> with(std::vector<std::string> extra) const {
    std::vector<std::string> args = common();
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  TempFolder temp;
  std::string first;
  std::string second;
};

TEST_F(CheckCommandTest, JsonEventsForLoadChecksAndStatistics) {
#if defined(_WIN32)
  // A Windows program receives its arguments as UTF-16, which cannot carry bytes that are not
  // UTF-8: the URLs go through standard input instead.
  const ToolRun run = runTool(with({"--data", first, "--json", "--stats"}),
                              "https://www.example.com/\nhttp://google.com\n\xff\n");
#else
  const ToolRun run = runTool(with({"--data", first, "--json", "--stats",
                                    "https://www.example.com/", "http://google.com", "\xff"}));
#endif
  // A refused URL does not fail the run: the status is 0 although the third URL cannot be checked.
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0], "{\"event\":\"load\",\"op\":\"AttachHost\",\"folder\":\"" + first +
                          "\",\"ok\":true,\"log\":[]}");
  // The low mask 0x22 is 0x02 + 0x20, so bits 1 and 5 are set and the list reads [1,5].
  EXPECT_EQ(lines[1],
            "{\"event\":\"check\",\"url\":\"https://www.example.com/\",\"ok\":true,"
            "\"written\":true,\"domainValue\":1,\"resultKind\":1,\"valueFlag16\":0,"
            "\"reserved0\":0,\"reserved1\":0,\"categoryMaskLow\":\"0x0000000000000022\","
            "\"categoryMaskHigh\":\"0x0000000000000000\",\"categories\":[1,5],\"log\":[]}");
  // 65538 is 0x00010002: bit 16 comes back as valueFlag16, and the 2 below it selects category 3.
  EXPECT_THAT(lines[2], HasSubstr("\"domainValue\":65538,\"resultKind\":1,\"valueFlag16\":1,"));
  EXPECT_THAT(lines[2], HasSubstr("\"categories\":[3]"));
  // The lone byte 0xFF is not UTF-8, so the event shows U+FFFD in its place. Nothing was written
  // for this URL: domainValue stands at 4294967295, the other fields at 0, and the reason is in
  // the log.
  EXPECT_EQ(lines[3],
            "{\"event\":\"check\",\"url\":\"\xEF\xBF\xBD\",\"ok\":false,\"written\":false,"
            "\"domainValue\":4294967295,\"resultKind\":0,\"valueFlag16\":0,\"reserved0\":0,"
            "\"reserved1\":0,\"categoryMaskLow\":\"0x0000000000000000\","
            "\"categoryMaskHigh\":\"0x0000000000000000\",\"categories\":[],"
            "\"log\":[{\"kind\":\"text\",\"level\":5,\"file\":\"src\\\\public\",\"line\":68,"
            "\"text\":\"Any { .. }\"}]}");
  // Both hosts were checked, but only google.com, whose value has bit 16, gets a count.
  EXPECT_EQ(lines[4],
            "{\"event\":\"statistics\",\"ok\":true,\"values\":{\"google.com_count\":1},"
            "\"log\":[]}");
}

TEST_F(CheckCommandTest, StandardInputIsReadLineByLineWithItsExactBytes) {
  // Four input lines: one whose "\r\n" must go as a whole, an empty one, one where 0xC3 opens a
  // two-byte sequence that '(' cannot continue, and one without a newline. With the load event
  // they make five lines of output.
  const ToolRun run = runTool(with({"--data", first, "--json"}),
                              "example.com\r\n\nbad\xC3(\nno-newline.example.com");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_THAT(lines[1], StartsWith("{\"event\":\"check\",\"url\":\"example.com\",\"ok\":true,"));
  // An empty line is an empty URL: it reaches the core, which fails it after writing.
  EXPECT_THAT(lines[2],
              StartsWith("{\"event\":\"check\",\"url\":\"\",\"ok\":false,\"written\":true,"));
  EXPECT_THAT(lines[2], HasSubstr("\"line\":89"));
  EXPECT_THAT(lines[3], StartsWith("{\"event\":\"check\",\"url\":\"bad\xEF\xBF\xBD(\",\"ok\":false,"
                                   "\"written\":false,"));
  EXPECT_THAT(lines[4], HasSubstr("\"url\":\"no-newline.example.com\",\"ok\":true,"));
}

TEST_F(CheckCommandTest, LargeInputsStream) {
  std::string input;
  // These lines add up to 608,890 bytes, far more than the 64 KiB a Linux pipe holds by default,
  // so the input cannot sit in such a pipe all at once. The one extra line expected below is the
  // load event.
  constexpr int kLines = 20000;
  for (int i = 0; i < kLines; ++i) input += "https://host" + std::to_string(i) + ".example.com/\n";
  const ToolRun run = runTool(with({"--data", first, "--json"}), input);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.lines().size(), static_cast<size_t>(kLines + 1));
}

// A file given with --input is read in large blocks and its rows are written in batches; the
// same lines through a pipe are answered one at a time. Both must show the same text, also for
// a line longer than a read block, a NUL byte, "\r\n", an empty line and a last line with no
// end.
TEST_F(CheckCommandTest, FileAndPipeInputShowTheSameRows) {
  const std::string longUrl = "https://example.com/" + std::string(150000, 'x');
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    input += "https://host" + std::to_string(i) + ".example.com/\n";
    // Three special lines follow host1000. The NUL is added as a one-character string because a
    // plain literal would end at it. The rows come to 3000 + 3 + the last line = 3004.
    if (i == 1000) input += longUrl + "\r\n\nhttp://google.com/a" + std::string(1, '\0') + "b\n";
  }
  input += "example.com/last";
  const std::string file = temp.file("urls.txt");
  {
    // Binary mode keeps the line ends as written on Windows, and the enclosing block closes the
    // stream, so the whole input is in the file before the tool opens it.
    std::ofstream out(file, std::ios::binary);
    out << input;
  }
  const ToolRun fromFile = runTool(with({"--data", first, "--stats", "--input", file}));
  const ToolRun fromPipe = runTool(with({"--data", first, "--stats"}), input);
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  ASSERT_EQ(fromPipe.status, 0) << fromPipe.err;
  EXPECT_EQ(fromFile.out, fromPipe.out);
  const std::vector<std::string> lines = fromFile.lines();
  // The load and the header, 3004 rows and the empty URL's record, the statistics.
  ASSERT_EQ(lines.size(), 2u + 3005u + 2u);
  // Two lines precede the rows, which count from 0: hosts 0 to 1000 take rows 0 to 1000, so the
  // long URL is row 1001. It overflows its column and pushes the answer right, with no trace of
  // the '\r'.
  EXPECT_THAT(lines[2 + 1001], StartsWith(longUrl + "  true    1"));
  EXPECT_THAT(lines[2 + 1002], StartsWith("(empty URL)"));
  // The empty URL's error record takes a line of its own, so the rows after it move down by one:
  // google.com is at 1004 and the last URL at 3004.
  EXPECT_THAT(lines[2 + 1003], StartsWith("    error"));
  // The shown URL stops at the NUL, so the 'b' is missing. Its 19 characters, the gap of 2 and 21
  // spaces make 42, the 40-wide column and its gap.
  EXPECT_THAT(lines[2 + 1004], StartsWith("http://google.com/a  " + std::string(21, ' ') + "true"));
  EXPECT_THAT(lines[2 + 3004], StartsWith("example.com/last "));
  EXPECT_EQ(lines[2 + 3005], "statistics: ok");
}

#if !defined(_WIN32)
// Rows written in batches still make a lost output an error.
TEST_F(CheckCommandTest, BatchedRowsThatCannotBeWrittenFailTheRun) {
  // On Linux, writes to /dev/full fail with ENOSPC, which gives a lost output without filling a
  // disk.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string file = temp.file("urls.txt");
  {
    std::ofstream out(file);
    for (int i = 0; i < 5000; ++i) out << "https://host" << i << ".example.com/\n";
  }
  const ToolResult run =
      runUrlskip({"check", "--module", URLSKIP_MODULE_PATH, "--data", first, "--input", file},
                 ToolOptions("", "/dev/full"));
  // Status 4 is kept for lost output; the other tests here expect 1 for the module, 2 for usage
  // and 3 for a failed load.
  EXPECT_EQ(run.status, 4);
  EXPECT_THAT(run.err, HasSubstr("urlskip check: cannot write standard output: No space left"));
}
#endif

TEST_F(CheckCommandTest, ReloadsRunInOrderAndAFailedLoadStopsTheRun) {
  ToolRun run = runTool(with({"--data", first, "--reload", second, "--json", "example.com"}));
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1], StartsWith("{\"event\":\"load\",\"op\":\"ReloadDatabase\",\"folder\":\"" +
                                   second + "\",\"ok\":true,"));
  // Category 3 comes from second; first would have given 1 and 5. The URL is checked once, after
  // both loads, and not once for each database.
  EXPECT_THAT(lines[2], HasSubstr("\"categories\":[3]"));

  // The folder itself is created, so what is missing is the database file in it. The valid second
  // folder comes after it on the command line to show that a failure ends the sequence.
  const std::string missing = temp.sub("missing");
  run = runTool(
      with({"--data", first, "--reload", missing, "--reload", second, "--json", "example.com"}));
  EXPECT_EQ(run.status, 3);
  lines = run.lines();
  ASSERT_EQ(lines.size(), 2u);  // no further load and no check
  EXPECT_THAT(lines[1], HasSubstr("\"ok\":false,\"log\":[{\"kind\":\"text\",\"level\":5,"));
  EXPECT_THAT(lines[1], HasSubstr("{\"kind\":\"release\",\"level\":5,\"ids\":[9,4229093238,"
                                  "161912554,3212443543],\"line\":113,\"message\":2755873700,"
                                  "\"values\":[]}"));
  EXPECT_THAT(run.err, HasSubstr("ReloadDatabase failed"));
  EXPECT_THAT(run.err, HasSubstr("src\\public:116  Io("));
}

TEST_F(CheckCommandTest, KeepGoingChecksAgainstWhateverIsCurrent) {
  const std::string missing = temp.sub("missing");
  const ToolRun run = runTool(with({"--data", missing, "--keep-going", "--json", "example.com"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 2u);
  // With no database loaded the check still succeeds. Here 4294967295 is a written answer with
  // kind 4, unlike a refused URL, which shows the same number with written false and kind 0.
  EXPECT_THAT(lines[1], HasSubstr("\"ok\":true,\"written\":true,\"domainValue\":4294967295,"
                                  "\"resultKind\":4,"));
}

TEST_F(CheckCommandTest, TableShowsAnswersFlagsCategoriesAndRecords) {
#if defined(_WIN32)
  // Not UTF-8, so through standard input (see above), where the URL column is 40 wide.
  const ToolRun run = runTool(with({"--data", first, "--stats"}), "https://google.com\n\xff\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("load AttachHost " + first + ": ok\n"));
  EXPECT_THAT(run.out,
              HasSubstr("URL                                       ANSWER  KIND  DOMAIN VALUE"));
  EXPECT_THAT(run.out,
              HasSubstr("https://google.com                        true    1     0x00010002 mark"));
  EXPECT_THAT(run.out, HasSubstr("\xEF\xBF\xBD" + std::string(39, ' ') +
                                 "  false   -     (outputs untouched)\n"
                                 "    error src\\public:68  Any { .. }\n"));
#else
  const ToolRun run = runTool(with({"--data", first, "--stats", "https://google.com", "\xff"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("load AttachHost " + first + ": ok\n"));
  EXPECT_THAT(run.out, HasSubstr("URL                 ANSWER  KIND  DOMAIN VALUE"));
  EXPECT_THAT(run.out, HasSubstr("https://google.com  true    1     0x00010002 mark"));
  EXPECT_THAT(run.out,
              HasSubstr("\xEF\xBF\xBD                   false   -     (outputs untouched)\n"
                        "    error src\\public:68  Any { .. }\n"));
#endif
  EXPECT_THAT(run.out, HasSubstr("google.com_count = 1"));
}

TEST_F(CheckCommandTest, DefaultsFindTheBundledModuleAndSampleDatabase) {
  // Neither --module nor --data is given. Only success is checked, not the values, so the sample
  // database can change its categories without breaking this test.
  const ToolRun run = runTool({"--json", "https://www.example.com"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("\"ok\":true"));
  EXPECT_THAT(lines[1], HasSubstr("\"ok\":true,\"written\":true"));
}

TEST_F(CheckCommandTest, UsageAndModuleErrorsHaveTheirOwnStatus) {
  EXPECT_EQ(runTool({"--bogus"}).status, 2);
  EXPECT_EQ(runTool({"--data"}).status, 2);
  const ToolRun help = runTool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"--data", "--reload", "--module", "--json", "--stats", "--keep-going", "Exit status"}) {
    EXPECT_THAT(help.out, HasSubstr(option));
  }
  // The folder is fresh and nothing creates this file in it, so the module load has to fail on any
  // machine.
  const ToolRun noModule = runTool({"--module", temp.path() + "/nothing.so", "example.com"});
  EXPECT_EQ(noModule.status, 1);
  EXPECT_THAT(noModule.err, HasSubstr("cannot load the module"));
  // A URL that begins with '-' after "--".
  const ToolRun dashed = runTool(with({"--data", first, "--json", "--", "-x"}));
  EXPECT_EQ(dashed.status, 0);
  EXPECT_THAT(dashed.out, HasSubstr("\"url\":\"-x\""));
}

}  // namespace
}  // namespace urlskip::testing_support
