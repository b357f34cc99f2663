// `urlskip report` through the built tool: the aggregates of a known log (checked through
// --json and against `check --format squid --summary`), inputs (gzip, standard input, several
// logs, time ranges), unreadable lines, an empty log, and output that must not be lost or left
// half-written. The pure parts (line reading, times, HTML text, timeline buckets) are tested
// directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/report/report_fixture.h"
#include "tests/support/temp_folder.h"
#include "tools/cli/check/log_input.h"
#include "tools/cli/report/log_reader.h"
#include "tools/cli/report/log_record.h"
#include "tools/cli/report/report_aggregator.h"
#include "tools/cli/report/report_html.h"
#include "tools/cli/report/report_time.h"

namespace urlskip::testing_support {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the built report tool on logs in a temporary folder and compares its exit status, JSON,
// page and error text with fixed values; the plain tests further down call the line reader, the
// parser, the aggregator and the text functions directly. gtest builds a new fixture for each
// test, so the folder exists before SetUp writes the small log into it. The tool's tests share
// that log: its ten lines and nine readable requests are behind the expected counts, so a changed
// line means new numbers in several tests.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { writeText(log(), kSmallLog); }
  std::string log() const { return folder.file("access.log"); }
  TempFolder folder;
};

// The fields of every {"category":N|null,...,"KEY":N} object of a JSON text.
std::map<std::string, uint64_t> categoryCounts(const std::string& json, const std::string& key) {
  std::map<std::string, uint64_t> counts;
  // KEY must follow the name directly, and a name holding a comma would not match. Both tools put
  // their count there: "requests" in the report, "checks" in check.
  const std::regex pattern("\\{\"category\":(null|[0-9]+),\"name\":[^,]*,\"" + key + "\":([0-9]+)");
  // The iterator keeps pointers to the pattern and the text, so both must outlive the loop; the
  // pattern cannot be a temporary.
  for (auto it = std::sregex_iterator(json.begin(), json.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    // A later object for the same category overwrites the earlier count, so callers pass only text
    // in which a category appears once with this key.
    counts[(*it)[1]] = std::stoull((*it)[2]);
  }
  return counts;
}

TEST_F(ReportTest, AggregatesOfAKnownLog) {
  const ToolResult result = runReport({log(), "--json", "--top", "5"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string& json = result.out;
  // The totals must agree with each other: 9 requests + 1 unreadable line = 10 lines, 6 / 9 =
  // 0.666667 categorized and 3 / 9 = 0.333333 blocked.
  EXPECT_THAT(json, HasSubstr("\"totals\":{\"lines\":10,\"requests\":9,\"unreadableLines\":1,"
                              "\"outsideTimeRange\":0,\"distinctHosts\":9,\"distinctDomains\":6,"
                              "\"categorizedRequests\":6,\"categorizedShare\":0.666667,"
                              "\"blockedRequests\":3,\"blockedShare\":0.333333,\"bytes\":35100,"
                              "\"firstTime\":1700000000,\"lastTime\":1700007400}"));
  EXPECT_THAT(json, HasSubstr("\"categories\":[{\"category\":6,\"name\":\"webmail\",\"requests\":2,"
                              "\"bytes\":6500,\"blocked\":0},{\"category\":30,\"name\":\"ads\","
                              "\"requests\":2,\"bytes\":600,\"blocked\":2},"));
  // The closing bracket pins the row without a category to the end of the list, although its 3
  // requests outnumber the 2 of webmail at the front.
  EXPECT_THAT(json, HasSubstr("{\"category\":null,\"name\":null,\"requests\":3,\"bytes\":8000,"
                              "\"blocked\":0}]"));
  // Hours: 4, 3 and 2 requests; the series are the top categories, "no category" first.
  EXPECT_THAT(json, HasSubstr("\"buckets\":[{\"start\":1699999200,\"requests\":4,"
                              "\"counts\":[0,2,2,2,1,0],\"other\":1},{\"start\":1700002800,"
                              "\"requests\":3,\"counts\":[2,0,0,0,0,1],\"other\":0},"
                              "{\"start\":1700006400,\"requests\":2,\"counts\":[1,0,0,0,0,0],"
                              "\"other\":2}]"));
  // Registrable domains: www.google.com and mail.google.com are google.com; the host's case
  // does not split a domain.
  EXPECT_THAT(json, HasSubstr("{\"category\":6,\"name\":\"webmail\",\"domains\":[{\"domain\":"
                              "\"google.com\",\"requests\":2,\"bytes\":6500,\"hosts\":2}]}"));
  // 2 + 1 blocked requests give the 3 of the totals; the closing bracket shows that no domain
  // without a blocked request is listed.
  EXPECT_THAT(json, HasSubstr("\"blockedDomains\":[{\"domain\":\"tracker-metrics.com\","
                              "\"blocked\":2,\"requests\":2,\"hosts\":2},{\"domain\":"
                              "\"bad-downloads.net\",\"blocked\":1,\"requests\":1,\"hosts\":1}]"));
  // These rows add up to the row without a category above: 2 + 1 = 3 requests and 7100 + 900 =
  // 8000 bytes.
  EXPECT_THAT(json, HasSubstr("\"uncategorizedDomains\":[{\"domain\":\"unknown-site.com\","
                              "\"requests\":2,\"bytes\":7100,\"hosts\":2},{\"domain\":"
                              "\"other.example\",\"requests\":1,\"bytes\":900,\"hosts\":1}]"));
  EXPECT_THAT(json, HasSubstr("\"unreadable\":[{\"input\":\"" + log() +
                              "\",\"line\":8,\"reason\":\"not an access.log line\","
                              "\"excerpt\":\"this line is not an access.log line\"}]"));
  EXPECT_THAT(result.err, HasSubstr(log() + ":8: not an access.log line: 'this line is not"));
  // Clients are shown only when asked for.
  EXPECT_THAT(json, Not(HasSubstr("10.0.0.")));
  // The key itself must be missing; an empty list would fail here too.
  EXPECT_THAT(json, Not(HasSubstr("\"clients\"")));

  // The same log through check gives the same per-category counts.
  const ToolResult check =
      runUrlskip({"check", "--module", URLSKIP_MODULE_PATH, "--data", URLSKIP_SAMPLE_DATA,
                  "--format", "squid", "--summary", "-q", "--json", "--input", log()});
  ASSERT_EQ(check.status, 0) << check.err;
  std::map<std::string, uint64_t> checked = categoryCounts(check.out, "checks");
  // The match holds iterators into check.out, not copies, so that string must stay alive and
  // unchanged until the number is read below.
  const std::smatch none = [&] {
    std::smatch match;
    std::regex_search(check.out, match, std::regex("\"uncategorized\":([0-9]+)"));
    return match;
  }();
  ASSERT_FALSE(none.empty());
  // check reports the uncategorized count apart from its categories; stored under "null", it lines
  // up with the key that the report's own row yields.
  checked["null"] = std::stoull(none[1]);
  // Cut before the timeline, so that no later object of the same shape can overwrite a category's
  // total.
  EXPECT_EQ(categoryCounts(json.substr(0, json.find("\"timeline\"")), "requests"), checked);
  // Eight categories and "null". Without this, two empty maps would compare equal if the pattern
  // ever stopped matching.
  EXPECT_EQ(checked.size(), 9u);
}

TEST_F(ReportTest, ClientsWithTheMostBlockedRequests) {
  const ToolResult result = runReport({log(), "--json", "--clients"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The closing bracket ends the list after two clients, though they sent only 4 of the 9
  // requests: they account for all 3 blocked ones, and clients with nothing blocked are left out.
  EXPECT_THAT(result.out, HasSubstr("\"clients\":[{\"client\":\"10.0.0.2\",\"user\":\"bob\","
                                    "\"blocked\":2,\"requests\":2},{\"client\":\"10.0.0.1\","
                                    "\"user\":null,\"blocked\":1,\"requests\":2}]"));
}

TEST_F(ReportTest, InputsGzipStandardInputSeveralLogsAndTimeRanges) {
  const std::string plain = runReport({log(), "--json"}).out;
  // The aggregates, without the names of the inputs.
  const auto withoutInputs = [](const std::string& json) {
    // The quote after "unreadable" matters: without it the search would stop at "unreadableLines"
    // inside the totals and leave almost nothing to compare. The list cut off there names the
    // input, which differs between the runs.
    const size_t from = json.find("\"format\"");
    return json.substr(from, json.find("\"unreadable\"") - from);
  };
  {
    gzFile gz = gzopen(folder.file("access.log.gz").c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    // The size of the array less one leaves out the terminating zero byte, which would otherwise
    // become part of the log.
    gzwrite(gz, kSmallLog, sizeof kSmallLog - 1);
    // Closing writes the remaining compressed data and the gzip trailer, so it has to come before
    // the tool reads the file.
    gzclose(gz);
  }
  const ToolResult gz = runReport({folder.file("access.log.gz"), "--json"});
  ASSERT_EQ(gz.status, 0) << gz.err;
  EXPECT_EQ(withoutInputs(gz.out), withoutInputs(plain));
  const ToolResult stdinRun = runReport({"-", "--json"}, ToolOptions(kSmallLog));
  ASSERT_EQ(stdinRun.status, 0) << stdinRun.err;
  EXPECT_EQ(withoutInputs(stdinRun.out), withoutInputs(plain));

  const ToolResult twice = runReport({log(), folder.file("access.log.gz"), "--json"});
  // Both logs go into one report, so the single log's counts double: 2 x 10 lines, 2 x 9 requests,
  // 2 x 1 unreadable.
  EXPECT_THAT(twice.out, HasSubstr("\"lines\":20,\"requests\":18,\"unreadableLines\":2"));

  // From the second hour on, before the third.
  const ToolResult range =
      runReport({log(), "--json", "--since", "2023-11-14T23:00", "--until", "1700006400"});
  ASSERT_EQ(range.status, 0) << range.err;
  EXPECT_THAT(range.out, HasSubstr("\"since\":1700002800,\"until\":1700006400"));
  // The first hour's 4 requests and the third's 2 make the 6 outside, leaving the second hour's 3.
  // The unreadable line has no time to compare and is still counted.
  EXPECT_THAT(range.out, HasSubstr("\"requests\":3,\"unreadableLines\":1,\"outsideTimeRange\":6"));

  // One URL a line, as `check` reads them.
  const ToolResult lines = runReport({"--format", "lines", "--json"},
                                     ToolOptions("http://mail.google.com/\n\nexample.com\n"));
  ASSERT_EQ(lines.status, 0) << lines.err;
  // The blank line in the middle counts as a request, neither skipped nor unreadable.
  EXPECT_THAT(lines.out, HasSubstr("\"requests\":3,\"unreadableLines\":0"));
  EXPECT_THAT(lines.out, HasSubstr("\"firstTime\":null"));
}

TEST_F(ReportTest, EmptyAndUnreadableLogs) {
  writeText(folder.file("empty.log"), "");
  const ToolResult empty = runReport({folder.file("empty.log"), "-o", folder.file("e.html")});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_THAT(readText(folder.file("e.html")), HasSubstr("The log is empty"));

  // Binary bytes and a line of 3 MiB: counted and named, never a crash; the next line counts.
  std::string hostile = std::string("\x00\xff\xfe\x01garbage\x00\n", 13) +
                        std::string(3 << 20, 'x') + "\n" + kSmallLog + "\n";
  writeText(folder.file("hostile.log"), hostile);
  const ToolResult bad = runReport({folder.file("hostile.log"), "--json"});
  ASSERT_EQ(bad.status, 0) << bad.err;
  // Twelve lines are the binary one, the long one and the small log's ten; the three unreadable
  // ones are those two and the small log's own.
  EXPECT_THAT(bad.out, HasSubstr("\"lines\":12,\"requests\":9,\"unreadableLines\":3"));
  // The long line takes up one line number however many bytes it has, so the numbers of later
  // lines still fit the file.
  EXPECT_THAT(bad.err, HasSubstr("hostile.log:2: longer than 1 MiB"));
  EXPECT_THAT(bad.err, HasSubstr("hostile.log:1: not an access.log line"));
}

TEST_F(ReportTest, FailedRunsLeaveTheOldReportAndLostOutputFails) {
  const std::string page = folder.file("report.html");
  writeText(page, "old page");
  // A log that cannot be read, a truncated gzip file, a usage error: the old page stays.
  writeText(folder.file("cut.gz"),
            std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "\x4b\x4c\x4a");
  // The exit status tells the causes apart: 1 for input that cannot be read, 2 for wrong usage, 4
  // further down for output that cannot be written.
  EXPECT_EQ(runReport({folder.file("missing.log"), "-o", page}).status, 1);
  // This file starts as valid gzip and breaks off, so the error may show only while reading. The
  // old page has to survive that as well as a log that cannot be opened.
  const ToolResult cut = runReport({folder.file("cut.gz"), "-o", page});
  EXPECT_EQ(cut.status, 1);
  EXPECT_THAT(cut.err, HasSubstr("cannot read"));
  EXPECT_EQ(runReport({log(), "--top", "0", "-o", page}).status, 2);
  EXPECT_EQ(runReport({log()}).status, 2);  // no -o for a page
  EXPECT_EQ(readText(page), "old page");

  // The page replaces the old one whole; no temporary file is left.
  ASSERT_EQ(runReport({log(), "-o", page}).status, 0);
  EXPECT_THAT(readText(page), HasSubstr("</html>"));
  // Counting every entry catches a leftover temporary file whatever its name.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 3u);  // access.log, cut.gz, report.html

  // Output that cannot be written is never a success.
  const ToolResult noFolder = runReport({log(), "-o", folder.file("none/report.html")});
  EXPECT_EQ(noFolder.status, 4);
  // A missing output folder is an error; the tool must not create it on the way.
  EXPECT_FALSE(std::filesystem::exists(folder.file("none")));
#if !defined(_WIN32)
  // Every write to /dev/full fails for lack of space. With buffered output that may show only at
  // the flush, so success cannot be reported before the flush has been checked.
  const ToolResult full = runReport({log(), "--json"}, ToolOptions("", "/dev/full"));
  EXPECT_EQ(full.status, 4);
  EXPECT_THAT(full.err, HasSubstr("cannot write standard output"));
#endif
}

TEST(ReportHtmlText, EscapesForTextAndAttributes) {
  // The fields are strings, not char pointers, because one input contains a zero byte. Control
  // bytes come out as visible \xNN text, each invalid UTF-8 byte as one replacement character, and
  // valid UTF-8 unchanged. The last literal is split because the c of "cher" would otherwise be
  // read as part of the hex escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"http://x/<script>alert(1)</script>", "http://x/&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a\"b'c&d", "a&quot;b&#39;c&amp;d"},
      {std::string("\x1b[31m\x00", 6), "\\x1B[31m\\x00"},
      {"\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"b\xC3\xBC"
       "cher",
       "b\xC3\xBC"
       "cher"},
  };
  for (const auto& c : cases) {
    // The function appends, so each case needs its own empty string.
    std::string out;
    cli::report::appendHtmlText(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(ReportTime, ParsesAndFormatsUtc) {
  using cli::report::parseTime;
  EXPECT_EQ(parseTime("1700000000"), 1700000000);
  // A date alone means midnight UTC; the 22:13:20 of the next case adds 80000 seconds and gives
  // 1700000000.
  EXPECT_EQ(parseTime("2023-11-14"), 1699920000);
  EXPECT_EQ(parseTime("2023-11-14T22:13:20Z"), 1700000000);
  // Seconds left out count as zero, hence 20 less than 1700000000.
  EXPECT_EQ(parseTime("2023-11-14 22:13"), 1699999980);
  // 2000 is divisible by 400, so it has a 29 February although it is a century year.
  EXPECT_EQ(parseTime("2000-02-29T00:00:00"), 951782400);
  for (const char* bad : {"", "yesterday", "2023-13-01", "2023-11-14T25:00", "2023-11-14T", "-5",
                          "2023-1-1", "17000000000000000"}) {
    EXPECT_FALSE(parseTime(bad)) << bad;
  }
  EXPECT_EQ(cli::report::formatTime(1700000000), "2023-11-14 22:13:20 UTC");
  EXPECT_EQ(cli::report::formatTime(951782400), "2000-02-29 00:00:00 UTC");
}

TEST(ReportLogReader, LinesEndsAndLongLines) {
  TempFolder folder;
  const std::string path = folder.file("log");
  writeText(path, "one\r\n\n" + std::string(cli::report::kMaxLineBytes + 5, 'y') + "\nlast");
  cli::report::LogReader reader;
  std::string error;
  ASSERT_TRUE(reader.open(path, &error)) << error;
  std::vector<std::pair<std::string, bool>> lines;
  cli::report::LogReader::Line line;
  while (reader.next(&line, &error)) lines.emplace_back(std::string(line.text), line.truncated);
  // next() returns false at the end and on an error alike; only failed() tells them apart.
  EXPECT_FALSE(reader.failed()) << error;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::make_pair(std::string("one"), false));
  EXPECT_EQ(lines[1], std::make_pair(std::string(), false));
  // The 5 bytes over the limit are dropped and do not turn up as a line of their own, so "last" is
  // still the fourth.
  EXPECT_EQ(lines[2].first.size(), cli::report::kMaxLineBytes);
  EXPECT_TRUE(lines[2].second);
  EXPECT_EQ(lines[3], std::make_pair(std::string("last"), false));

  cli::report::LogReader folderReader;
  // On some systems a folder can be opened like a file and fails only when read, so open() itself
  // has to refuse it.
  EXPECT_FALSE(folderReader.open(folder.path(), &error));
  EXPECT_THAT(error, HasSubstr("it is a folder"));
}

// Times over ten years: the buckets widen, stay bounded and lose no request.
TEST(ReportAggregatorTimeline, BucketsWidenAndKeepEveryRequest) {
  cli::report::ReportAggregator aggregator({false, 20});
  cli::report::LogRecord record;
  record.url = "http://example.com/";
  record.hasTime = true;
  const int64_t start = 1000000000;
  // Ten years of 365 days with one request an hour: 10 x 365 x 24 = 87600.
  const uint64_t requests = 87600;
  for (uint64_t i = 0; i < requests; ++i) {
    record.time = start + static_cast<int64_t>(i) * 3600;
    aggregator.add(record, 1u << 13, 0);
  }
  const cli::report::ReportData data = aggregator.finish(dbtools::CategoryNames());
  EXPECT_LE(data.timeline.buckets.size(), cli::report::kMaxBuckets);
  EXPECT_GT(data.timeline.bucketSeconds, 3600);
  uint64_t total = 0;
  for (const auto& bucket : data.timeline.buckets) total += bucket.requests;
  // Widening merges buckets that already hold counts; a total short of 87600 would mean that a
  // merge dropped some.
  EXPECT_EQ(total, requests);
  EXPECT_EQ(data.distinctHosts, 1u);

  // A few requests, one with a time stamp ages away: the span, not the number of buckets seen,
  // decides the width, so the timeline stays small.
  cli::report::ReportAggregator sparse({false, 20});
  // Hourly buckets from the first to the last of these times would number about 277 million, for
  // three requests.
  for (const int64_t time : {int64_t{1700000000}, int64_t{1700003600}, int64_t{999999999999}}) {
    record.time = time;
    sparse.add(record, 1u << 13, 0);
  }
  const cli::report::ReportData few = sparse.finish(dbtools::CategoryNames());
  EXPECT_LE(few.timeline.buckets.size(), cli::report::kMaxBuckets);
  total = 0;
  for (const auto& bucket : few.timeline.buckets) total += bucket.requests;
  EXPECT_EQ(total, 3u);
}

}  // namespace
}  // namespace urlskip::testing_support

namespace urlskip::testing_support {
namespace {

// The report takes the URL of a line exactly as `check` does.
TEST(ReportLogRecord, FindsTheUrlAsCheckDoes) {
  using namespace std::string_literals;
  // Lines at the edges of the format: tabs and runs of spaces, a missing URL, a time without a
  // dot, a code without a slash, very long parts and an embedded zero byte, which needs the s
  // suffix to survive in the string.
  const std::string lines[] = {
      "1700000000.100    120 10.0.0.1 TCP_MISS/200 5000 GET http://a.example/x - HIER/1 t",
      "1700000000.100\t1\t10.0.0.1\tTCP_DENIED/403\t5\tCONNECT\ta.example:443",
      "1700000000.100 1 10.0.0.1 TCP_MISS/200 5 GET",
      "1700000000 1 10.0.0.1 TCP_MISS/200 5 GET http://no-dot-in-time/",
      "1700000000.1 1 10.0.0.1 TCP_MISS 5 GET http://no-slash-in-code/",
      "1700000000.100 1 c TCP_MISS/200 5 GET " + std::string(200, 'u') + " user",
      std::string(150, ' ') + "1700000000.100 1 c X/1 5 GET http://late.example/ - a b c",
      "1.5 1 c X/1 5 GET http://nul.example/\0tail - "s,
      "1700000000.100 0 10.0.0.1 NONE_NONE/400 3 NONE error:invalid-request - HIER_NONE/- -",
      "",
      "a b c d e f g h i j k l",
  };
  // Only the last line has twelve words, so field 12 tries both a column that exists and one past
  // the end.
  for (const unsigned field : {0u, 2u, 7u, 9u, 12u}) {
    for (const std::string& line : lines) {
      const cli::LineSelector selector{cli::LineFormat::Squid, field};
      // check's own function supplies the expected result, so the test fails as soon as either
      // parser changes alone.
      const std::optional<std::string_view> expected = cli::urlOfLine(line, selector);
      const std::optional<cli::report::LogRecord> record =
          cli::report::parseLogLine(line, selector);
      ASSERT_EQ(record.has_value(), expected.has_value()) << line << " field " << field;
      if (expected) {
        // The record's URL ends at the first zero byte, while check's may run on past it. Without
        // a zero byte find() returns npos and substr() keeps the whole URL.
        EXPECT_EQ(record->url, expected->substr(0, expected->find('\0'))) << line;
      }
    }
  }
  const std::optional<cli::report::LogRecord> denied =
      cli::report::parseLogLine(lines[1], {cli::LineFormat::Squid, 0});
  ASSERT_TRUE(denied);
  EXPECT_TRUE(denied->blocked);
  // The fraction of 1700000000.100 is dropped; times are whole seconds.
  EXPECT_EQ(denied->time, 1700000000);
  EXPECT_EQ(denied->bytes, 5u);
  EXPECT_EQ(denied->client, "10.0.0.1");
}

}  // namespace
}  // namespace urlskip::testing_support
