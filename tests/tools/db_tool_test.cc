// The database builder (library and `urlskip db` tool), end to end through the core parser.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "src/db/parser.h"
#include "tests/support/child_process.h"
#include "tests/support/database_test_support.h"
#include "tests/support/temp_folder.h"
#include "tools/dbtools/build_input.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/domain_flags.h"
#include "tools/dbtools/file_io.h"

namespace urlskip {
namespace {

using dbtools::BuildOutput;

// What one tool run left behind. run() has already turned the line ends of both streams into Unix
// ones, so tests can match plain newlines.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// gtest builds a new fixture for each test, so each one has its own temporary folder and can count
// the files in it. Tests write input there, start the real tool with run(), then check the status,
// the output and the files left over.
class DbToolTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = temp_.path(); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Returns the full path, so the result can go straight into a command line. A failed write is
  // recorded as a test failure but does not stop the test.
  std::string write(const std::string& name, const std::string& text) const {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    std::string error;
    EXPECT_TRUE(dbtools::writeFileAtomically(path(name), bytes, &error)) << error;
    return path(name);
  }

  std::string readBack(const std::string& file) const {
    std::string text, error;
    EXPECT_TRUE(dbtools::readWholeFile(file, &text, &error)) << error;
    return text;
  }

  // Runs `urlskip db` with `arguments`, words split at spaces outside single quotes as a
  // shell would; the outputs are also kept in stdout.txt and stderr.txt of the folder.
  RunResult run(const std::string& arguments) const {
    std::vector<std::string> words = testing_support::shellWords(arguments);
    // "db" goes in front of whatever the caller gave, so run("") starts the tool with "db" alone,
    // which the usage test relies on.
    words.insert(words.begin(), "db");
    testing_support::ChildResult child = testing_support::runChild(URLSKIP_TOOL_PATH, words);
    child.out = testing_support::withUnixLineEnds(child.out);
    child.err = testing_support::withUnixLineEnds(child.err);
    // These two files show up in folderEntries(). Later runs replace them, so they add two names
    // however often run() is called, and tests that count files must include them.
    write("stdout.txt", child.out);
    write("stderr.txt", child.err);
    return RunResult{child.status, child.out, child.err};
  }

  // Names come in the order readdir gives, which is not sorted: compare the size, or the whole
  // vector only when a single file is expected.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    DIR* folder = ::opendir(dir_.c_str());
    while (dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
    return names;
  }

  testing_support::TempFolder temp_;
  std::string dir_;
};

// Builds in process with default options, under the name input.txt that the expected messages
// start with. It checks the outcome against expectOk itself and returns the output either way;
// pass error to look at the message too.
BuildOutput build(const std::string& text, bool expectOk = true, std::string* error = nullptr) {
  BuildOutput out;
  std::string message;
  const bool ok = dbtools::buildFromText(text, "input.txt", {}, &out, &message);
  EXPECT_EQ(ok, expectOk) << message;
  if (error != nullptr) *error = message;
  return out;
}

uint32_t valueOf(const BuildOutput& out, const std::string& name) {
  for (const auto& entry : out.names) {
    if (entry.name == name) return entry.value;
  }
  // A missing name fails the test here; the 0 returned afterwards only lets the remaining checks
  // run.
  ADD_FAILURE() << name << " not built";
  return 0;
}

TEST(BuildInputTest, SharesCombinationsAndDecodesFlags) {
  const BuildOutput out = build(
      "# comment\n"
      "\n"
      "a.com\t1,5\tdescend,mark\n"
      "b.com   5,1,5      \n"
      "c.com\t1,5,1\t-   # same list as a.com once repeats go\n"
      "d.com\t-\thold\n"
      "e.com\t127\t0x00820000,kind4\n"
      "f.com 5,1 descend-strict,category127,no-descend,keep-parent\n");
  // Repeats are dropped keeping the first occurrence, and order counts. So 1,5 and 1,5,1 share
  // combination 1, while 5,1,5 becomes 5,1 and is combination 2, which f.com shares. 127 is
  // combination 3, and the "-" of d.com adds none.
  EXPECT_EQ(out.db.categoryCombinations, (std::vector<uint8_t>{1, 5, 5, 1, 127}));
  // Start of each combination in the joined category array: 1,5 at 0, 5,1 at 2 and 127 at 4.
  EXPECT_EQ(out.db.combinationOffsets, (std::vector<uint32_t>{0, 2, 4}));
  EXPECT_EQ(out.db.combinationIdSize, 2);
  // Flags fill the upper 16 bits and the combination id the lower 16. Here descend (0x00800000)
  // and mark (0x00010000) join id 1.
  EXPECT_EQ(valueOf(out, "a.com"), 0x00810001u);
  EXPECT_EQ(valueOf(out, "b.com"), 2u);
  EXPECT_EQ(valueOf(out, "c.com"), 1u);
  // With no categories the id part stays 0, since ids start at 1, and only the hold bit is left.
  EXPECT_EQ(valueOf(out, "d.com"), 0x00080000u);
  // A hexadecimal flag value is ORed with the named ones: 0x00820000 and kind4 (0x00200000) give
  // 0x00A20000, plus id 3.
  EXPECT_EQ(valueOf(out, "e.com"), 0x00A20003u);
  EXPECT_EQ(valueOf(out, "f.com"), 0x00560002u);
  // Only the listed 127 of e.com counts; the category127 flag of f.com is not a listed category.
  EXPECT_EQ(out.categoriesAbove90, 1u);
  ASSERT_EQ(out.db.entries.size(), 6u);
  // Entries are ordered by key, not by input line. The strict comparison also rules out two
  // entries with the same key.
  for (size_t i = 1; i < out.db.entries.size(); ++i) {
    EXPECT_LT(out.db.entries[i - 1].key, out.db.entries[i].key);
  }
  // Bits 16 to 23 have names, listed from the lowest up; the bits above them have none and are
  // printed together as one hexadecimal number.
  EXPECT_EQ(dbtools::describeDomainFlags(0xFFFF0000u),
            "mark,descend-strict,category127,hold,no-descend,kind4,keep-parent,descend,"
            "0xFF000000");
}

TEST(BuildInputTest, RejectsBadLinesWithFileAndLine) {
  const struct {
    const char* text;
    // Expected start of the error text; anything after it is left unchecked.
    const char* message;
  } cases[] = {
      {"ok.com 1\nExample.com 1\n", "input.txt:2: name 'Example.com' has upper-case letters"},
      {"a.com 1\nb.com 2\na.com 3\n",
       "input.txt:3: name 'a.com' is listed twice, on lines 1 and 3"},
      {"a.com 128\n", "input.txt:1: category 128 is above 127"},
      {"a.com 1,,2\n", "input.txt:1: malformed category ''"},
      {"a.com -5\n", "input.txt:1: malformed category '-5'"},
      {"a.com\n", "input.txt:1: malformed line"},
      {"a.com 1 mark extra\n", "input.txt:1: malformed line"},
      {"a.com 1 fancy\n", "input.txt:1: unknown flag 'fancy'"},
      {"a.com 1 0x00000001\n", "input.txt:1: flag value '0x00000001' sets bits 0-15"},
  };
  for (const auto& c : cases) {
    std::string error;
    build(c.text, false, &error);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
}

TEST(BuildInputTest, ChoosesTheIdSizeAndLimitsCombinations) {
  // Offsets beyond 16 bits need 4-byte ids: 700 lists of 100 categories reach 69900.
  std::string text;
  for (int i = 0; i < 700; ++i) {
    text.append("n").append(std::to_string(i)).append(".com ").append(std::to_string(i % 128));
    for (int j = 1; j < 100; ++j) {
      // The step 7 is odd, so the values for different j never coincide modulo 128. The i / 128
      // term separates lists that begin alike: n0.com starts 0,7 and n128.com starts 0,8.
      text.append(",").append(std::to_string((i / 128 + j * 7 + i) % 128));
    }
    text.append("\n");
  }
  BuildOutput out = build(text);
  EXPECT_GT(out.db.combinationOffsets.back(), 0xFFFFu);
  EXPECT_EQ(out.db.combinationIdSize, 4);
  std::string error;
  dbtools::BuildOptions two;
  // A forced size is not widened when the offsets outgrow it: the same text that built with 4-byte
  // ids must now be refused.
  two.idSize = 2;
  EXPECT_FALSE(dbtools::buildFromText(text, "input.txt", two, &out, &error));
  EXPECT_NE(error.find("exceed 16 bits"), std::string::npos) << error;

  // 65535 distinct lists fit; one more does not.
  std::string many;
  int lists = 0;
  // Each value of a gives 127 * 126 = 16002 ordered triples of distinct categories, so the loops
  // stop by count while a is 4. Triples such as 0,1,2 and 0,2,1 are different lists.
  for (int a = 0; a < 128 && lists < 65536; ++a) {
    for (int b = 0; b < 128 && lists < 65536; ++b) {
      for (int c = 0; c < 128 && lists < 65536; ++c) {
        if (a == b || b == c || a == c) continue;  // repeats would merge lists
        ++lists;
        many.append("x").append(std::to_string(lists - 1)).append(".net ");
        many.append(std::to_string(a)).append(",").append(std::to_string(b)).append(",");
        many.append(std::to_string(c)).append("\n");
      }
    }
  }
  EXPECT_FALSE(dbtools::buildFromText(many, "many.txt", {}, &out, &error));
  EXPECT_EQ(error,
            "many.txt:65536: more than 65535 distinct category lists; combination ids "
            "are 16-bit");
  // The letter x occurs only at the start of each name, so this cuts off exactly the last line and
  // leaves 65535 lists.
  many.resize(many.rfind('x'));
  EXPECT_TRUE(dbtools::buildFromText(many, "many.txt", {}, &out, &error)) << error;
  EXPECT_EQ(out.db.combinationOffsets.size(), 65535u);
}

TEST_F(DbToolTest, StoredBuildOfAbcIsTheWorkedExample) {
  const std::string input = write("abc.txt", "abc\t5,7\n");
  const RunResult result = run("build '" + input + "' -o '" + path("prsm.db") + "' --stored");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string bytes = readBack(path("prsm.db"));
  // The expected file is put together without the text parser: abc has value 1, no flags and
  // combination 1, which is categories 5 and 7 starting at offset 0. The tool's output must match
  // it byte for byte.
  const std::vector<uint8_t> expected = dbtools::encodeDatabaseFile(
      dbtools::rawDatabaseFromNames({{"abc", 1}}, {5, 7}, {0}), {.level = 9, .stored = true});
  ASSERT_EQ(bytes.size(), 93u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(folderEntries().size(), 4u);  // abc.txt, prsm.db, stdout.txt, stderr.txt: no temp
}

TEST_F(DbToolTest, SampleInputRoundTripsThroughTheParser) {
  const RunResult result = run("build '" URLSKIP_SAMPLE_INPUT "' -o '" + path("prsm.db") + "'");
  ASSERT_EQ(result.status, 0) << result.err;
  // Categories above 90 bring a warning on standard error, but the build still succeeds.
  EXPECT_NE(result.err.find("above 90"), std::string::npos);

  std::string text, error;
  ASSERT_TRUE(dbtools::readWholeFile(URLSKIP_SAMPLE_INPUT, &text, &error));
  // The same input is built a second time in process, which gives the names and values that the
  // parsed file must return.
  BuildOutput expected;
  ASSERT_TRUE(dbtools::buildFromText(text, "sample", {}, &expected, &error)) << error;
  auto db = parseDatabase(std::move(PlatformFile::openForReading(path("prsm.db"))).value());
  ASSERT_TRUE(db.ok());
  ASSERT_EQ(db->domainEntries().size(), expected.db.entries.size());
  for (const auto& entry : expected.names) {
    ASSERT_TRUE(db->findDomain(entry.name).ok()) << entry.name;
    EXPECT_EQ(*db->findDomain(entry.name), entry.value) << entry.name;
  }
  EXPECT_TRUE(db->findDomain("google.com").ok());
  // Every flag appears in the sample.
  uint32_t flagsSeen = 0;
  // The mask removes the combination ids, so only flag bits are gathered.
  for (const auto& entry : expected.names) flagsSeen |= entry.value & kFlagMask;
  EXPECT_EQ(flagsSeen, kFlagMask);

  const RunResult lookup = run("lookup '" + path("prsm.db") + "' google.com nowhere.example");
  // One listed name is enough for status 0, even though the second is not found.
  EXPECT_EQ(lookup.status, 0);
  EXPECT_NE(lookup.out.find("google.com: value 0x"), std::string::npos) << lookup.out;
  EXPECT_NE(lookup.out.find("flags descend"), std::string::npos) << lookup.out;
  EXPECT_NE(lookup.out.find("nowhere.example: not found"), std::string::npos) << lookup.out;

  // Given the list the database was built from, dump must find a name for every entry, so no line
  // may end in " ?".
  const RunResult dump = run("dump '" + path("prsm.db") + "' --names '" URLSKIP_SAMPLE_INPUT "'");
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find(" google.com\n"), std::string::npos);
  EXPECT_EQ(dump.out.find(" ?\n"), std::string::npos);

  const RunResult info = run("info '" + path("prsm.db") + "'");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("verdict: accepted"), std::string::npos) << info.out;
}

TEST_F(DbToolTest, ReadingCommandsReportWhatTheModuleWould) {
  const std::string input = write("in.txt", "abc 5,7\n");
  ASSERT_EQ(run("build '" + input + "' -o '" + path("prsm.db") + "'").status, 0);
  std::string bytes = readBack(path("prsm.db"));
  // XOR with a nonzero value is sure to change the byte, whatever it held.
  bytes[30] = static_cast<char>(bytes[30] ^ 0x55);  // inside the domain payload
  const std::string broken = write("broken.db", bytes);
  for (const std::string& command :
       {"info '" + broken + "'", "dump '" + broken + "'", "lookup '" + broken + "' abc"}) {
    const RunResult result = run(command);
    // Status 1 means that the command was understood but failed; status 2 is kept for wrong usage.
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_NE(result.err.find("Invalid crc32"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("rejected: Unknown"), std::string::npos) << result.err;
  }
  const RunResult missing = run("lookup '" + path("missing.db") + "' abc");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Io(Os { code: 2, kind: NotFound"), std::string::npos) << missing.err;
}

TEST_F(DbToolTest, BuildErrorsAndUsage) {
  const std::string input = write("in.txt", "a.com 1\nA.com 2\n");
  const RunResult bad = run("build '" + input + "' -o '" + path("out.db") + "'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("in.txt:2: name 'A.com' has upper-case letters"), std::string::npos)
      << bad.err;
  // The three files are in.txt, stdout.txt and stderr.txt.
  EXPECT_EQ(folderEntries().size(), 3u);  // nothing written

  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run("frobnicate").status, 2);
  EXPECT_EQ(run("build").status, 2);
  EXPECT_EQ(run("build '" + input + "'").status, 2);
  // The input file has a bad line and would give status 1 if it were built. Status 2 shows that
  // the options are checked first.
  EXPECT_EQ(run("build '" + input + "' -o x --level 12").status, 2);
  EXPECT_EQ(run("build '" + input + "' -o x --id-size 3").status, 2);
  EXPECT_EQ(run("lookup").status, 2);
  EXPECT_EQ(run("info").status, 2);
  EXPECT_EQ(run("dump").status, 2);
  for (const char* sub : {"", "build ", "info ", "dump ", "lookup "}) {
    const RunResult help = run(std::string(sub) + "--help");
    // Help that was asked for is a success and goes to standard output, with or without a
    // subcommand.
    EXPECT_EQ(help.status, 0) << sub;
    EXPECT_EQ(help.out.rfind("usage: urlskip db", 0), 0u) << sub;
  }
  EXPECT_NE(run("build --help").out.find("keep-parent"), std::string::npos);
}

TEST_F(DbToolTest, AtomicWriteReplacesWholeFiles) {
  const std::string target = write("prsm.db", "old contents");
  std::string error;
  ASSERT_TRUE(dbtools::writeFileAtomically(target, {'n', 'e', 'w'}, &error)) << error;
  EXPECT_EQ(readBack(target), "new");
  // This test never calls run(), so the target is the only file, and a leftover temporary file
  // would show up here.
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"prsm.db"});
  // Missing parent folders are not created; the write fails and reports it.
  EXPECT_FALSE(dbtools::writeFileAtomically(path("no-folder/prsm.db"), {1}, &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
}  // namespace urlskip
