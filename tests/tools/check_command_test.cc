// `urlskip check` end to end: the built tool loading the built module, with small databases in
// a temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/shell_test_host.h"

namespace urlskip::testing_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
  }
};

// Runs the tool with `args` after "check", feeding `input` on standard input.
ToolRun runTool(const std::vector<std::string>& args, const std::string& input = "") {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(URLSKIP_TOOL_PATH));
    argv.push_back(const_cast<char*>("check"));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(URLSKIP_TOOL_PATH, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed and drain at once so that large inputs and outputs cannot block each other.
  ToolRun run;
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    poll(fds, inFd >= 0 ? 3 : 2, -1);
    char buffer[65536];
    for (int k = 0; k < 2; ++k) {
      if (fds[k].revents == 0) continue;
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (k == 0 ? outOpen : errOpen) = false;
        fds[k].fd = -1;
      } else {
        (k == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(got));
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      const ssize_t put = write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      if (put < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    if (!outOpen && !errOpen) break;
  }
  close(out[0]);
  close(err[0]);
  if (inFd >= 0) close(inFd);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class CheckCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first = temp.sub("first");
    second = temp.sub("second");
    writeDatabase(first, {{"example.com", 1}, {"google.com", 0x00010002}});
    writeDatabase(second, {{"example.com", 2}});
  }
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
  const ToolRun run = runTool(with({"--data", first, "--json", "--stats", "https://www.example.com/",
                                    "http://google.com", "\xff"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0], "{\"event\":\"load\",\"op\":\"AttachHost\",\"folder\":\"" + first +
                          "\",\"ok\":true,\"log\":[]}");
  EXPECT_EQ(lines[1],
            "{\"event\":\"check\",\"url\":\"https://www.example.com/\",\"ok\":true,"
            "\"written\":true,\"domainValue\":1,\"resultKind\":1,\"valueFlag16\":0,"
            "\"reserved0\":0,\"reserved1\":0,\"categoryMaskLow\":\"0x0000000000000022\","
            "\"categoryMaskHigh\":\"0x0000000000000000\",\"categories\":[1,5],\"log\":[]}");
  EXPECT_THAT(lines[2], HasSubstr("\"domainValue\":65538,\"resultKind\":1,\"valueFlag16\":1,"));
  EXPECT_THAT(lines[2], HasSubstr("\"categories\":[3]"));
  EXPECT_EQ(lines[3],
            "{\"event\":\"check\",\"url\":\"\xEF\xBF\xBD\",\"ok\":false,\"written\":false,"
            "\"domainValue\":4294967295,\"resultKind\":0,\"valueFlag16\":0,\"reserved0\":0,"
            "\"reserved1\":0,\"categoryMaskLow\":\"0x0000000000000000\","
            "\"categoryMaskHigh\":\"0x0000000000000000\",\"categories\":[],"
            "\"log\":[{\"kind\":\"text\",\"level\":5,\"file\":\"src\\\\public\",\"line\":68,"
            "\"text\":\"Any { .. }\"}]}");
  EXPECT_EQ(lines[4],
            "{\"event\":\"statistics\",\"ok\":true,\"values\":{\"google.com_count\":1},"
            "\"log\":[]}");
}

TEST_F(CheckCommandTest, StandardInputIsReadLineByLineWithItsExactBytes) {
  const ToolRun run = runTool(with({"--data", first, "--json"}),
                              "example.com\r\n\nbad\xC3(\nno-newline.example.com");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_THAT(lines[1], StartsWith("{\"event\":\"check\",\"url\":\"example.com\",\"ok\":true,"));
  // An empty line is an empty URL: it reaches the core, which fails it after writing.
  EXPECT_THAT(lines[2], StartsWith("{\"event\":\"check\",\"url\":\"\",\"ok\":false,\"written\":true,"));
  EXPECT_THAT(lines[2], HasSubstr("\"line\":89"));
  EXPECT_THAT(lines[3], StartsWith("{\"event\":\"check\",\"url\":\"bad\xEF\xBF\xBD(\",\"ok\":false,"
                                   "\"written\":false,"));
  EXPECT_THAT(lines[4], HasSubstr("\"url\":\"no-newline.example.com\",\"ok\":true,"));
}

TEST_F(CheckCommandTest, LargeInputsStream) {
  std::string input;
  constexpr int kLines = 20000;
  for (int i = 0; i < kLines; ++i) input += "https://host" + std::to_string(i) + ".example.com/\n";
  const ToolRun run = runTool(with({"--data", first, "--json"}), input);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.lines().size(), static_cast<size_t>(kLines + 1));
}

TEST_F(CheckCommandTest, ReloadsRunInOrderAndAFailedLoadStopsTheRun) {
  ToolRun run = runTool(with({"--data", first, "--reload", second, "--json", "example.com"}));
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1], StartsWith("{\"event\":\"load\",\"op\":\"ReloadDatabase\",\"folder\":\"" +
                                   second + "\",\"ok\":true,"));
  EXPECT_THAT(lines[2], HasSubstr("\"categories\":[3]"));

  const std::string missing = temp.sub("missing");
  run = runTool(with({"--data", first, "--reload", missing, "--reload", second, "--json",
                      "example.com"}));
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
  EXPECT_THAT(lines[1], HasSubstr("\"ok\":true,\"written\":true,\"domainValue\":4294967295,"
                                  "\"resultKind\":4,"));
}

TEST_F(CheckCommandTest, TableShowsAnswersFlagsCategoriesAndRecords) {
  const ToolRun run = runTool(with({"--data", first, "--stats", "https://google.com", "\xff"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("load AttachHost " + first + ": ok\n"));
  EXPECT_THAT(run.out, HasSubstr("URL                 ANSWER  KIND  DOMAIN VALUE"));
  EXPECT_THAT(run.out, HasSubstr("https://google.com  true    1     0x00010002 mark"));
  EXPECT_THAT(run.out, HasSubstr("\xEF\xBF\xBD                   false   -     (outputs untouched)\n"
                                 "    error src\\public:68  Any { .. }\n"));
  EXPECT_THAT(run.out, HasSubstr("google.com_count = 1"));
}

TEST_F(CheckCommandTest, DefaultsFindTheBundledModuleAndSampleDatabase) {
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
  for (const char* option : {"--data", "--reload", "--module", "--json", "--stats",
                             "--keep-going", "Exit status"}) {
    EXPECT_THAT(help.out, HasSubstr(option));
  }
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
