// Proxy logs as input to `urlskip check`: URLs picked from a field or from Squid's native
// access.log lines (CONNECT lines included), and the per-category summary of a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/engine_fixtures.h"
#include "tests/tools/tool_runner.h"

namespace urlskip::testing_support {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Seven lines: four name something to check (two http GETs, one https GET and one CONNECT with
// host and port), and three hold no URL, the free text and the two error: entries. The counts of 4
// and 3 in the tests come from here, so a line added to this log changes them.
const char kAccessLog[] =
    "1700000000.100     12 10.0.0.5 TCP_MISS/200 512 GET http://www.example.com/a - "
    "HIER_DIRECT/93.184.216.34 text/html\n"
    "1700000000.200    340 10.0.0.5 TCP_TUNNEL/200 4096 CONNECT mail.google.com:443 - "
    "HIER_DIRECT/142.250.0.1 -\n"
    "1700000000.300      1 10.0.0.6 TCP_DENIED/403 0 GET https://ads.tracker-site.net/p - "
    "HIER_NONE/- text/html\n"
    "this is not an access.log line\n"
    // Squid's own error lines: a request it could not parse, a connection closed before one.
    "1700000000.350      0 10.0.0.8 NONE_NONE/400 3962 NONE error:invalid-request - "
    "HIER_NONE/- text/html\n"
    "1700000000.360      0 10.0.0.8 NONE/000 0 - error:transaction-end-before-headers - "
    "HIER_NONE/- -\n"
    "1700000000.400      2 10.0.0.7 TCP_MISS/200 10 GET http://www.example.com/b - "
    "HIER_DIRECT/93.184.216.34 text/html\n";

// Gives each test a small database and a category names file in a temporary folder of its own, and
// builds the command line that points the tool at both.
class LogInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Combination 1 = {1, 5}, 2 = {3}.
    writeDatabase(data, {{"example.com", 1}, {"google.com", 0x00800002}, {"mail.google.com", 2}},
                  {1, 5, 3}, {0, 2});
    // The unnamed stream closes at the end of this statement, so the names are on disk before a
    // test starts the tool.
    std::ofstream(data.file("names.txt")) << "1 search\n3 mail\n5 video\n";
  }
  std::vector<std::string> check(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"check",     "--module",     URLSKIP_MODULE_PATH,   "--data",
                                     data.path(), "--categories", data.file("names.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  TempFolder data;
};

TEST_F(LogInputTest, SquidLinesYieldTheirUrlsAndConnectTargets) {
  const ToolResult run = runUrlskip(check({"--format", "squid", "--json"}), {kAccessLog});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.lines();
  // One line comes before the rows, so check n is lines[n]: 1 + 4 checks = 5.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_THAT(lines[1], HasSubstr("\"url\":\"http://www.example.com/a\",\"ok\":true"));
  EXPECT_THAT(lines[2], HasSubstr("\"url\":\"mail.google.com:443\",\"ok\":true"));
  EXPECT_THAT(lines[2], HasSubstr("\"categories\":[3]"));
  EXPECT_THAT(lines[3], HasSubstr("\"url\":\"https://ads.tracker-site.net/p\""));
  EXPECT_THAT(run.err, HasSubstr("3 input lines held no URL and were skipped"));
}

TEST_F(LogInputTest, FieldPicksAColumnOfPlainLines) {
  // A tab and a run of spaces both separate fields, and the space that leads the third line does
  // not make an empty field 1. The second line has no field 2, so two rows are left.
  const ToolResult run =
      runUrlskip(check({"--field", "2", "--json"}),
                 {"a\twww.example.com  z\nonly-one-field\n b mail.google.com\n"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_THAT(lines[1], HasSubstr("\"url\":\"www.example.com\""));
  EXPECT_THAT(lines[2], HasSubstr("\"url\":\"mail.google.com\""));
}

TEST_F(LogInputTest, SummaryCountsChecksByCategory) {
  const ToolResult table =
      runUrlskip(check({"--format", "squid", "--summary", "-q"}), {kAccessLog});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_THAT(table.out, Not(HasSubstr("ANSWER")));  // -q: no rows
  // A check counts once under each of its categories, so the rows add up to more than the 4
  // checks: the two example.com requests give 2 for search and 2 for video, the CONNECT gives 1
  // for mail, and the tracker-site.net request has no category.
  EXPECT_THAT(table.out, HasSubstr("summary: 4 checks, 4 answered true, 0 false; kind 1: 3; "
                                   "kind 4: 1; 3 lines without a URL\n"
                                   "CATEGORY       CHECKS\n"
                                   "1 (search)     2\n"
                                   "5 (video)      2\n"
                                   "3 (mail)       1\n"
                                   "(no category)  1\n"));

  const ToolResult json =
      runUrlskip(check({"--format=squid", "--summary", "--json"}), {kAccessLog});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::vector<std::string> lines = json.lines();
  // Without -q the rows stay: one line first, then 4 checks, then the summary at index 5.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5],
            "{\"event\":\"summary\",\"checks\":4,\"answeredTrue\":4,\"answeredFalse\":0,"
            "\"outputsUntouched\":0,\"skippedLines\":3,\"resultKinds\":{\"1\":3,\"4\":1},"
            "\"categories\":[{\"category\":1,\"name\":\"search\",\"checks\":2},"
            "{\"category\":5,\"name\":\"video\",\"checks\":2},"
            "{\"category\":3,\"name\":\"mail\",\"checks\":1}],\"uncategorized\":1}");
}

TEST_F(LogInputTest, InputFileAndItsErrors) {
  std::ofstream(data.file("access.log")) << kAccessLog;
  const ToolResult run = runUrlskip(
      check({"--format", "squid", "--summary", "-q", "--input", data.file("access.log")}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("summary: 4 checks"));
  const ToolResult missing = runUrlskip(check({"--input", data.file("none.log")}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("cannot open '" + data.file("none.log") + "'"));
  // On Linux a folder can be opened for reading and only the read then fails, so it needs a check
  // apart from the missing file's.
  const ToolResult folder = runUrlskip(check({"--input", data.path()}));
  EXPECT_EQ(folder.status, 1);
  EXPECT_THAT(folder.err, HasSubstr("it is a folder, not a file"));
}

}  // namespace
}  // namespace urlskip::testing_support
