// The test-load that stands before every install: the real module must accept the file and
// answer checks; anything it rejects is reported, and nothing is left behind.
#include "tools/cli/update/test_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace urlskip::cli {
namespace {

using testing_support::TempFolder;

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

size_t entriesIn(const std::string& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(TestLoadTest, AcceptsWhatTheModuleLoadsRepeatedly) {
  TempFolder folder;
  const std::string file = folder.file("new.db");
  writeBytes(file, readBytes(URLSKIP_SAMPLE_DATABASE));
  for (int round = 0; round < 3; ++round) {  // Init after Uninit works as the first time
    std::string error;
    EXPECT_TRUE(testLoadDatabase(file, URLSKIP_MODULE_PATH, &error)) << error;
  }
  EXPECT_EQ(entriesIn(folder.path()), 1u);  // the test folder is gone
}

TEST(TestLoadTest, RejectedFilesAreReportedAndLeaveNothingBehind) {
  const std::string sample = readBytes(URLSKIP_SAMPLE_DATABASE);
  ASSERT_GT(sample.size(), 200u);
  std::string flipped = sample;
  flipped[flipped.size() - 20] = static_cast<char>(flipped[flipped.size() - 20] ^ 0x55);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"truncated", sample.substr(0, sample.size() / 2)},
      {"changed byte", flipped},
      {"text", "example.com 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string file = folder.file("new.db");
    writeBytes(file, c.bytes);
    std::string error;
    EXPECT_FALSE(testLoadDatabase(file, URLSKIP_MODULE_PATH, &error));
    EXPECT_NE(error.find("rejected"), std::string::npos) << error;
    EXPECT_EQ(entriesIn(folder.path()), 1u);
    EXPECT_EQ(readBytes(file), c.bytes);
  }
}

TEST(TestLoadTest, MissingFileOrModuleFails) {
  TempFolder folder;
  std::string error;
  EXPECT_FALSE(testLoadDatabase(folder.file("none.db"), URLSKIP_MODULE_PATH, &error));
  EXPECT_NE(error.find("none.db"), std::string::npos) << error;
  writeBytes(folder.file("new.db"), readBytes(URLSKIP_SAMPLE_DATABASE));
  error.clear();
  EXPECT_FALSE(testLoadDatabase(folder.file("new.db"), folder.file("no-module.so"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(entriesIn(folder.path()), 1u);
}

}  // namespace
}  // namespace urlskip::cli
