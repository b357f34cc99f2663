// The logging bridge end to end inside one process: core records through the core's logger and
// the shell's log entry into the host log, as a host receives them.
#include "shell/log_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/base/logger.h"
#include "vorn/log.h"

namespace {

using Pellox::Log::Record;

// Collects what the host log receives. The sink captures this fixture, so TearDown must remove it
// before the records vector is destroyed.
class ShellLogBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Pellox::Log::SetSink([this](const Record& record) { records.push_back(record); });
    // Connects the core's logger to the shell's entry function, the bridge that these tests
    // exercise.
    urlskip::registerLogger(&VORN::UrlSkip::shellLogEntry);
  }
  void TearDown() override { Pellox::Log::SetSink(nullptr); }
  std::vector<Record> records;
};

TEST_F(ShellLogBridgeTest, LevelsFilesAndLinesReachTheHost) {
  using urlskip::LogLevel;
  // The trace record is expected to be dropped: six calls give five records.
  URLSKIP_LOG(LogLevel::Trace, urlskip::kLookupTarget, "src\\lib", 1, "never");
  URLSKIP_LOG(LogLevel::Debug, urlskip::kLookupTarget, "src\\lib", 2, "debug");
  URLSKIP_LOG(LogLevel::Info, urlskip::kLookupTarget, "src\\lib", 162, "No subdomain present");
  // The trailing arguments are joined into one text, here "value 91".
  URLSKIP_LOG(LogLevel::Warn, urlskip::kLookupTarget, "a/b/c", 242, "value ", 91);
  URLSKIP_LOG(LogLevel::Error, urlskip::kPublicTarget, urlskip::kPublicFile, 68, "Any { .. }");
  URLSKIP_LOG(LogLevel::Error, urlskip::kPublicTarget, nullptr, 0, "no file");
  struct Expected {
    uint32_t level;
    const char* file;
    uint32_t line;
    const char* text;
  };
  // The host's level numbers do not follow the core's order: Debug is 1, Info 4, Warn 3 and Error
  // 5. A path with forward slashes is cut to its last part, so a/b/c arrives as c, while names
  // with a backslash stay whole. A null file arrives as an empty string.
  const Expected expected[] = {
      {1, "src\\lib", 2, "debug"}, {4, "src\\lib", 162, "No subdomain present"},
      {3, "c", 242, "value 91"},   {5, "src\\public", 68, "Any { .. }"},
      {5, "", 0, "no file"},
  };
  ASSERT_EQ(records.size(), std::size(expected));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].kind, Record::Kind::Text);
    EXPECT_EQ(records[i].level, expected[i].level) << i;
    EXPECT_EQ(records[i].file, expected[i].file) << i;
    EXPECT_EQ(records[i].line, expected[i].line) << i;
    EXPECT_EQ(records[i].text, expected[i].text) << i;
  }
}

TEST_F(ShellLogBridgeTest, TextsArriveUnchangedWhateverTheyHold) {
  // Long enough to show up a small fixed buffer on the way, which would cut the text.
  const std::string longText(5000, 'q');
  // Would be altered, or read arguments that do not exist, if the bridge used the text as a printf
  // format.
  const std::string percent = "100% of %s and %n stay as they are %";
  URLSKIP_LOG(urlskip::LogLevel::Error, urlskip::kPublicTarget, "src\\public", 89, longText);
  URLSKIP_LOG(urlskip::LogLevel::Error, urlskip::kPublicTarget, "src\\public", 89, percent);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, longText);
  EXPECT_EQ(records[1].text, percent);
}

TEST_F(ShellLogBridgeTest, ReleaseRecordsNeedTheCallback) {
  // The trailing arguments 4 and 2 arrive as the record's values, in that order.
  VORN::UrlSkip::writeReleaseRecord(VORN::UrlSkip::kReleaseListIndexOutside, 4u, 2u);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, Record::Kind::Release);
  EXPECT_EQ(records[0].level, 3u);
  EXPECT_EQ(records[0].ids[1], 0xE2E552D0u);
  EXPECT_EQ(records[0].line, 787u);
  EXPECT_EQ(records[0].values, std::vector<uint32_t>({4, 2}));

  const Pellox::Log::LogCallback callback = Pellox::Log::fnLogCallback;
  // The callback is shared by the whole process, so it is saved first and put back before the
  // check.
  Pellox::Log::fnLogCallback = nullptr;
  VORN::UrlSkip::writeReleaseRecord(VORN::UrlSkip::kReleaseNoMessage);
  Pellox::Log::fnLogCallback = callback;
  EXPECT_EQ(records.size(), 1u);
}

}  // namespace
