// The conventions of every urlskip command, one table row a command, through the built tool:
// "--" ends the options, "--opt=value" equals "--opt value", an unknown option gets a hint to
// the one meant, --help and --version answer, lost output exits with 4, and errors name the
// command. A new command is one row of kCommands.
//
// A command whose second run answers differently from its first (an update that is then up to
// date, a publication that is then current) gets prepare runs that bring its fixture to the
// state it keeps; a command that must write new files on every run (a key pair) names them
// {fresh} and masks what varies in its output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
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

// A command and a run of it that succeeds and writes standard output. Arguments may name the
// fixture's files: {db} a database, {data} its folder, {empty} a folder without one, {module}
// the module, {names} a name list, {cats} a categories file, {input} a build input, {out} a
// file to write, {missing} a path where nothing is, {sources} a sources file listing {names},
// {keyname} a key pair's name ({key} its secret and {pubkey} its public key, once a prepare run
// made them), {pub} a publication folder, {node} a node's data folder, {fresh} a new path each
// time it is expanded.
struct CommandRow {
  std::string name;                   // the words after "urlskip": "db dump"
  std::vector<std::string> options;   // the run's options
  std::vector<std::string> operands;  // the run's operands
  std::string input;                  // the run's standard input
  std::string valueOption;            // an option of the run with a value, given in both forms
  std::string value;
  std::string hinted;  // a long option; its name without the last letter gets the hint
  std::vector<std::string> failing;  // a run that fails with an error line ({} none)
  int failingStatus = 1;
  // Runs of the tool (the words after "urlskip") before each test; each must succeed.
  std::vector<std::vector<std::string>> prepare = {};
  // Output text that differs from run to run (a regular expression), masked before two runs'
  // outputs are compared.
  std::string varying = "";
};

void PrintTo(const CommandRow& row, std::ostream* out) { *out << row.name; }

const std::vector<CommandRow> kCommands = {
    {"check",
     {"--module", "{module}"},
     {"example.com"},
     "",
     "--data",
     "{data}",
     "--data",
     {"--module", "{module}", "--data", "{empty}", "example.com"},
     3},
    {"domain", {}, {"www.example.com"}, "", "", "", "--json", {}},
    {"db build",
     {"-o", "{out}"},
     {"{input}"},
     "",
     "--level",
     "9",
     "--hosts",
     {"-o", "{out}", "{missing}"}},
    {"db info", {}, {"{db}"}, "", "", "", "--json", {"{missing}"}},
    {"db dump", {}, {"{db}"}, "", "--names", "{names}", "--categories", {"{missing}"}},
    {"db lookup",
     {},
     {"{db}", "example.com"},
     "",
     "--categories",
     "{cats}",
     "--categories",
     {"{missing}", "example.com"}},
    {"db diff",
     {},
     {"{db}", "{db}"},
     "",
     "--names",
     "{names}",
     "--categories",
     {"{missing}", "{db}"}},
#if !defined(_WIN32)  // the Squid helper is built for POSIX systems only
    {"squid-helper",
     {"--module", "{module}"},
     {},
     "1 https://www.example.com/\n",
     "--data",
     "{data}",
     "--data",
     {"--module", "{missing}", "--data", "{data}"}},
#endif
    {"report",
     {"--module", "{module}", "--data", "{data}", "--json"},
     {},
     "1700000000.100 1 10.0.0.1 TCP_MISS/200 5 GET http://www.example.com/ - HIER_NONE/- -\n",
     "--top",
     "5",
     "--categories",
     {"--module", "{module}", "--data", "{data}", "--json", "{missing}"}},
#if defined(URLSKIP_WITH_DELIVERY)  // db update, keygen, publish and fetch are an optional part
    {"db update",
     {"-o", "{out}", "--module", "{module}"},
     {},
     "",
     "--sources",
     "{sources}",
     "--sources",
     {"--sources", "{missing}", "-o", "{out}"},
     1,
     {{"db", "update", "--sources", "{sources}", "-o", "{out}", "--module", "{module}"}}},
    {"db keygen",
     {},
     {},
     "",
     "--output",
     "{fresh}",
     "--output",
     {"-o", "{keyname}"},
     1,
     {{"db", "keygen", "-o", "{keyname}"}},
     "'[^']*'|key id [0-9A-F]+"},
    {"db publish",
     {"-o", "{pub}"},
     {"{db}"},
     "",
     "--key",
     "{key}",
     "--json",
     {"{missing}", "--key", "{key}", "-o", "{pub}"},
     1,
     {{"db", "keygen", "-o", "{keyname}"},
      {"db", "publish", "{db}", "--key", "{key}", "-o", "{pub}"}}},
    {"db fetch",
     {"--pubkey", "{pubkey}"},
     {"file://{pub}"},
     "",
     "--data",
     "{node}",
     "--pubkey",
     {"file://{missing}", "--data", "{node}", "--pubkey", "{pubkey}"},
     1,
     {{"db", "keygen", "-o", "{keyname}"},
      {"db", "publish", "{db}", "--key", "{key}", "-o", "{pub}"},
      {"db", "fetch", "file://{pub}", "--data", "{node}", "--pubkey", "{pubkey}"}}},
#endif
};

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t space = text.find(' '); space != std::string::npos; space = text.find(' ', start)) {
    out.push_back(text.substr(start, space - start));
    start = space + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

class CommandConventionsTest : public ::testing::TestWithParam<CommandRow> {
 protected:
  void SetUp() override {
    writeDatabase(data, {{"example.com", 1}, {"google.com", kDescendFlag | 2}}, {1, 5, 3}, {0, 2});
    std::ofstream(files.file("names.txt")) << "example.com\n";
    std::ofstream(files.file("cats.txt")) << "1 search\n";
    std::ofstream(files.file("input.txt")) << "example.com 1\n";
    std::ofstream(files.file("sources.txt")) << "list names.txt 1\n";
    for (const std::vector<std::string>& prepare : GetParam().prepare) {
      std::vector<std::string> args;
      for (const std::string& arg : prepare) args.push_back(expand(arg));
      const ToolResult run = runUrlskip(args);
      ASSERT_EQ(run.status, 0) << ::testing::PrintToString(args) << "\n" << run.err;
    }
  }

  std::string expand(const std::string& arg) const {
    const std::pair<const char*, std::string> fields[] = {{"{db}", data.file("prsm.db")},
                                                          {"{data}", data.path()},
                                                          {"{empty}", empty.path()},
                                                          {"{module}", URLSKIP_MODULE_PATH},
                                                          {"{names}", files.file("names.txt")},
                                                          {"{cats}", files.file("cats.txt")},
                                                          {"{input}", files.file("input.txt")},
                                                          {"{out}", files.file("out.db")},
                                                          {"{missing}", files.file("missing")},
                                                          {"{sources}", files.file("sources.txt")},
                                                          {"{keyname}", files.file("fleet")},
                                                          {"{key}", files.file("fleet.key")},
                                                          {"{pubkey}", files.file("fleet.pub")},
                                                          {"{pub}", files.file("pub")},
                                                          {"{node}", node.path()}};
    std::string out = arg;
    for (const auto& [field, text] : fields) {
      for (size_t at = out.find(field); at != std::string::npos; at = out.find(field)) {
        out.replace(at, std::string(field).size(), text);
      }
    }
    for (size_t at = out.find("{fresh}"); at != std::string::npos; at = out.find("{fresh}")) {
      out.replace(at, std::string("{fresh}").size(),
                  files.file("fresh" + std::to_string(++fresh_)));
    }
    return out;
  }

  // A run's output with what varies from run to run masked.
  std::string stable(const std::string& out) const {
    const std::string& varying = GetParam().varying;
    return varying.empty() ? out : std::regex_replace(out, std::regex(varying), "<varies>");
  }

  // "urlskip NAME ARGS...", placeholders expanded.
  ToolResult run(const std::vector<std::vector<std::string>>& parts, const std::string& input,
                 const std::string& stdoutPath = "") const {
    std::vector<std::string> args = words(GetParam().name);
    for (const std::vector<std::string>& part : parts) {
      for (const std::string& arg : part) args.push_back(expand(arg));
    }
    return runUrlskip(args, {input, stdoutPath});
  }

  // The row's run: its options, then the value option (as "--opt value", or joined), any
  // `extra`, its operands.
  ToolResult runSucceeding(const std::vector<std::string>& extra = {},
                           const std::string& stdoutPath = "", bool joined = false) const {
    const CommandRow& row = GetParam();
    std::vector<std::string> value;
    if (!row.valueOption.empty() && joined) value = {row.valueOption + "=" + row.value};
    if (!row.valueOption.empty() && !joined) value = {row.valueOption, row.value};
    return run({row.options, value, extra, row.operands}, row.input, stdoutPath);
  }

  std::string prefix() const { return "urlskip " + GetParam().name + ": "; }

  TempFolder data;
  TempFolder empty;
  TempFolder files;
  TempFolder node;
  mutable int fresh_ = 0;
};

TEST_P(CommandConventionsTest, TheRunSucceedsAndWrites) {
  const ToolResult run = runSucceeding();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out, "");
}

TEST_P(CommandConventionsTest, DoubleDashEndsTheOptions) {
  const ToolResult plain = runSucceeding();
  const ToolResult ended = runSucceeding({"--"});
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(stable(ended.out), stable(plain.out));
}

TEST_P(CommandConventionsTest, AValueTakesBothForms) {
  const CommandRow& row = GetParam();
  if (row.valueOption.empty()) GTEST_SKIP() << "no option with a value";
  const ToolResult spaced = runSucceeding();
  const ToolResult joined = runSucceeding({}, "", true);
  EXPECT_EQ(spaced.status, 0) << spaced.err;
  EXPECT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(stable(spaced.out), stable(joined.out));
}

TEST_P(CommandConventionsTest, AnUnknownOptionGetsAHint) {
  const std::string& hinted = GetParam().hinted;
  const std::string typo = hinted.substr(0, hinted.size() - 1);
  const ToolResult run = runSucceeding({typo});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, prefix() + "unknown option '" + typo + "'; did you mean '" + hinted +
                         "'?\nTry 'urlskip " + GetParam().name +
                         " --help' for more information.\n");
}

TEST_P(CommandConventionsTest, HelpAndVersionAnswer) {
  const ToolResult help = run({{"--help"}}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("usage: urlskip " + GetParam().name + " "));
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(run({{"-h"}}, "").out, help.out);
  const ToolResult version = run({{"--version"}}, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, MatchesRegex("urlskip [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                        "public suffix list edition [0-9]{8}\\.[0-9]+\n"
                                        "zlib [0-9.]+\n"
                                        "database file format version 2\n"));
}

TEST_P(CommandConventionsTest, LostOutputExitsWithFour) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const ToolResult run = runSucceeding({}, "/dev/full");
  EXPECT_EQ(run.status, 4);
  EXPECT_THAT(run.err, HasSubstr(prefix() + "cannot write"));
}

TEST_P(CommandConventionsTest, ErrorsNameTheCommand) {
  const CommandRow& row = GetParam();
  if (row.failing.empty()) GTEST_SKIP() << "no failing run";
  const ToolResult run = this->run({row.failing}, row.input);
  EXPECT_EQ(run.status, row.failingStatus);
  EXPECT_THAT(run.err, StartsWith(prefix()));
  // No line on standard error names a command other than this one.
  EXPECT_EQ(run.err.find("\nurlskip db: "), std::string::npos) << run.err;
}

std::string rowName(const ::testing::TestParamInfo<CommandRow>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == ' ' || c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandConventionsTest, ::testing::ValuesIn(kCommands),
                         rowName);

// A mistyped command or subcommand gets the one meant; a name close to none gets no hint.
TEST(CommandNames, AnUnknownCommandGetsAHint) {
  std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"chek"}, "urlskip: unknown command 'chek'; did you mean 'check'?"},
      {{"dmain"}, "urlskip: unknown command 'dmain'; did you mean 'domain'?"},
      {{"db", "dmp"}, "urlskip db: unknown subcommand 'dmp'; did you mean 'dump'?"},
      {{"db", "lokup"}, "urlskip db: unknown subcommand 'lokup'; did you mean 'lookup'?"},
      {{"db", "ifno"}, "urlskip db: unknown subcommand 'ifno'; did you mean 'info'?"},
      {{"frobnicate"}, "urlskip: unknown command 'frobnicate'"},
      {{"db", "x"}, "urlskip db: unknown subcommand 'x'"},
  };
#if defined(URLSKIP_WITH_DELIVERY)
  runs.push_back(
      {{"db", "publsh"}, "urlskip db: unknown subcommand 'publsh'; did you mean 'publish'?"});
#endif
  for (const auto& [args, message] : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult run = runUrlskip(args);
    EXPECT_EQ(run.status, 2);
    const std::string command = message.substr(0, message.find(':'));
    EXPECT_EQ(run.err, message + "\nTry '" + command + " --help' for more information.\n");
  }
}

}  // namespace
}  // namespace urlskip::testing_support
