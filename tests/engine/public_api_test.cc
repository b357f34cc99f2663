#include "src/engine/public_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "src/base/logger.h"
#include "src/engine/url_lookup.h"
#include "src/port/os_error.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/log_capture.h"
#if !defined(_WIN32)
#include "tests/support/standard_error_redirect.h"
#endif

namespace urlskip {
namespace {

using testing_support::AllocationCounter;
using testing_support::CapturedRecord;
using testing_support::CheckOutputs;
using testing_support::checkThroughPublicApi;
using testing_support::EngineHolder;
using testing_support::LogCapture;
#if !defined(_WIN32)
using testing_support::StandardErrorRedirect;
#endif
using testing_support::TempFolder;
using testing_support::writeDatabase;

class PublicApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    restartContainedReports();
    writeDatabase(folder_, {{"example.com", 1}, {"kind4.com", kKind4Flag | 2}},
                  {1, 5, 64, 90, 91, 3}, {0, 2, 5});
    ASSERT_TRUE(reloadFromFolder(engine_.get(), folder_.path().c_str()));
  }

  TempFolder folder_;
  EngineHolder engine_;
  LogCapture capture_;
};

TEST_F(PublicApiTest, SuccessfulCheckWritesAllOutputsAndNoRecord) {
  capture_.take();
  const CheckOutputs out = checkThroughPublicApi(engine_.get(), "https://WWW.Example.com/a?b");
  EXPECT_TRUE(out.answer);
  EXPECT_EQ(out.domainValue, 1u);
  EXPECT_EQ(out.resultKind, 1u);
  EXPECT_EQ(out.valueFlag16, 0);
  EXPECT_EQ(out.reserved0, 0);
  EXPECT_EQ(out.reserved1, 0);
  EXPECT_EQ(out.categoryMaskLow, (uint64_t{1} << 1) | (uint64_t{1} << 5));
  EXPECT_EQ(out.categoryMaskHigh, 0u);
  EXPECT_TRUE(capture_.take().empty());
}

TEST_F(PublicApiTest, ResultKindIsZeroExtended) {
  const CheckOutputs out = checkThroughPublicApi(engine_.get(), "kind4.com");
  EXPECT_TRUE(out.answer);
  EXPECT_EQ(out.resultKind, 4u);
  EXPECT_EQ(out.categoryMaskHigh, (uint64_t{1} << 0) | (uint64_t{1} << 26));
}

TEST_F(PublicApiTest, UrlThatIsNotUtf8IsContained) {
  capture_.take();
  ::testing::internal::CaptureStderr();
  const CheckOutputs out = checkThroughPublicApi(engine_.get(), "\xFFhttp://example.com/");
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(out.answer);
  EXPECT_TRUE(out.untouched());
  const std::vector<CapturedRecord> expected = {{5, "src\\public", 68, "Any { .. }"}};
  EXPECT_EQ(capture_.take(), expected);
  EXPECT_THAT(stderrText, ::testing::HasSubstr("url shoulf be utf8"));
  EXPECT_THAT(stderrText, ::testing::HasSubstr("public_api.cc:"));
}

// The URL's length and UTF-8 form are found in one pass over blocks of the text: wherever the
// text starts and wherever a byte above 0x7F stands, the answer is that of the bytes up to the
// NUL, and bytes after the NUL (here 0xFF, never UTF-8) play no part.
TEST_F(PublicApiTest, UrlLengthAndUtf8FormDoNotDependOnWhereTheTextStands) {
  const CheckOutputs plain = checkThroughPublicApi(engine_.get(), "http://example.com/");
  ASSERT_TRUE(plain.answer);
  alignas(64) char buffer[160];
  for (size_t start = 0; start < 32; ++start) {
    for (size_t extra = 0; extra < 40; ++extra) {
      for (const char* tail : {"", "\xC3\xBC", "\xFF"}) {
        std::memset(buffer, '\xFF', sizeof buffer);
        std::string url = "http://example.com/" + std::string(extra, 'p') + tail;
        std::memcpy(buffer + start, url.c_str(), url.size() + 1);
        capture_.take();
        ::testing::internal::CaptureStderr();
        const CheckOutputs out = checkThroughPublicApi(engine_.get(), buffer + start);
        (void)::testing::internal::GetCapturedStderr();
        if (tail[0] == '\xFF') {
          EXPECT_FALSE(out.answer) << start << " " << extra;
          EXPECT_TRUE(out.untouched()) << start << " " << extra;
        } else {
          EXPECT_TRUE(out.answer) << start << " " << extra;
          EXPECT_TRUE(out.sameOutputsAs(plain)) << start << " " << extra;
        }
      }
    }
  }
  capture_.take();
  // The sweep's contained failures used up this second's standard-error reports; tests run
  // after it in the same process expect theirs.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

TEST_F(PublicApiTest, LookupErrorWritesEveryOutputAndOneRecord) {
  const struct {
    const char* url;
    const char* text;
  } cases[] = {
      {"", "EmptyUrl"},  // valid UTF-8; fails in the lookup
      {"http://localhost/", "NoMatchingTLD"},
      {"co.uk", "TLDLabelsNotEqual"},
  };
  for (const auto& c : cases) {
    capture_.take();
    const CheckOutputs out = checkThroughPublicApi(engine_.get(), c.url);
    EXPECT_FALSE(out.answer) << c.url;
    EXPECT_EQ(out.domainValue, 0xFFFFFFFFu);
    EXPECT_EQ(out.resultKind, 0u);
    EXPECT_EQ(out.valueFlag16, 0);
    EXPECT_EQ(out.reserved0, 0);
    EXPECT_EQ(out.reserved1, 0);
    EXPECT_EQ(out.categoryMaskLow, 0u);
    EXPECT_EQ(out.categoryMaskHigh, 0u);
    const std::vector<CapturedRecord> expected = {{5, "src\\public", 89, c.text}};
    EXPECT_EQ(capture_.take(), expected) << c.url;
  }
}

TEST_F(PublicApiTest, PartialResultOfAFailedResolutionReachesTheOutputs) {
  writeDatabase(folder_, {{"example.com", kMarkFlag | 1}}, {1, 2, 3}, {1, 5});
  ASSERT_TRUE(reloadFromFolder(engine_.get(), folder_.path().c_str()));
  capture_.take();
  const CheckOutputs out = checkThroughPublicApi(engine_.get(), "example.com");
  EXPECT_FALSE(out.answer);
  EXPECT_EQ(out.domainValue, kMarkFlag | 1);
  EXPECT_EQ(out.resultKind, 0u);
  EXPECT_EQ(out.valueFlag16, 1);
  EXPECT_EQ(out.reserved0, 0);
  EXPECT_EQ(out.categoryMaskLow, (uint64_t{1} << 2) | (uint64_t{1} << 3));
  const std::vector<CapturedRecord> expected = {
      {5, "src\\lib", 236, "Cannot get DomainCategoryCombinationItem"},
      {5, "src\\public", 89, "NoDomainCategoryCombinationItem"},
  };
  EXPECT_EQ(capture_.take(), expected);
}

TEST_F(PublicApiTest, ReloadFromAFolderWithoutTheFileKeepsTheDatabase) {
  TempFolder empty;
  capture_.take();
  EXPECT_FALSE(reloadFromFolder(engine_.get(), empty.path().c_str()));
#if defined(_WIN32)
  // ERROR_FILE_NOT_FOUND, with the system's text (Windows versions and Wine word it apart).
  const int notFound = 2;
  char message[512];
  const char* systemText =
      ioErrorFromSystem(notFound).systemMessage(notFound, message, sizeof message);
#else
  const int notFound = ENOENT;
  const char* systemText = std::strerror(ENOENT);
#endif
  const std::string expectedText = std::string("Io(Os { code: ") + std::to_string(notFound) +
                                   ", kind: NotFound, message: \"" + systemText + "\" })";
  const std::vector<CapturedRecord> expected = {{5, "src\\public", 116, expectedText}};
  EXPECT_EQ(capture_.take(), expected);
  EXPECT_EQ(checkThroughPublicApi(engine_.get(), "example.com").domainValue, 1u);
}

TEST_F(PublicApiTest, ReloadPathThatIsNotUtf8IsContained) {
  capture_.take();
  ::testing::internal::CaptureStderr();
  const std::string path = folder_.path() + "/\xC0\xAF";
  EXPECT_FALSE(reloadFromFolder(engine_.get(), path.c_str()));
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  const std::vector<CapturedRecord> expected = {{5, "src\\public", 108, "Any { .. }"}};
  EXPECT_EQ(capture_.take(), expected);
  EXPECT_THAT(stderrText, ::testing::HasSubstr("db path should be utf8"));
  EXPECT_EQ(checkThroughPublicApi(engine_.get(), "example.com").domainValue, 1u);
}

// A null text from the host is contained like a text that is not UTF-8, instead of crashing.
TEST_F(PublicApiTest, NullTextsAreContained) {
  capture_.take();
  ::testing::internal::CaptureStderr();
  uint32_t domainValue = 7, resultKind = 7;
  uint8_t flag = 7, reserved0 = 7, reserved1 = 7;
  uint64_t low = 7, high = 7;
  const CheckUrlRequest request{&domainValue, &resultKind, &flag, &reserved0,
                                &reserved1,   &low,        &high, nullptr};
  EXPECT_FALSE(checkUrl(engine_.get(), &request));
  EXPECT_FALSE(reloadFromFolder(engine_.get(), nullptr));
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(domainValue + resultKind + flag + reserved0 + reserved1 + low + high, 7u * 7);
  const std::vector<CapturedRecord> expected = {{5, "src\\public", 68, "Any { .. }"},
                                                {5, "src\\public", 108, "Any { .. }"}};
  EXPECT_EQ(capture_.take(), expected);
  EXPECT_THAT(stderrText, ::testing::HasSubstr("url is null"));
  EXPECT_THAT(stderrText, ::testing::HasSubstr("db path is null"));
  EXPECT_EQ(checkThroughPublicApi(engine_.get(), "example.com").domainValue, 1u);
}

TEST_F(PublicApiTest, NoRecordsWhileLoggingIsOff) {
  maxLogLevel.store(0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(checkThroughPublicApi(engine_.get(), "\xFF").answer);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(checkThroughPublicApi(engine_.get(), "").answer);
  TempFolder empty;
  EXPECT_FALSE(reloadFromFolder(engine_.get(), empty.path().c_str()));
  maxLogLevel.store(4);
  EXPECT_TRUE(capture_.take().empty());
}

TEST_F(PublicApiTest, CheckAllocatesNothingUpTo256Bytes) {
  std::string longest = "https://user@www.example.com:8443/";
  longest.append(256 - longest.size(), 'x');
  // Another host than the cases above: a result cache hit would not copy the URL at all.
  std::string tooLong = "https://user@www.example.org:8443/";
  tooLong.append(257 - tooLong.size(), 'x');
  const struct {
    const char* url;
    uint64_t allocations;
  } cases[] = {
      {"http://www.example.com/", 0},
      {"kind4.com", 0},  // logs a Warn record on the way
      {"unknown.example.org/path", 0},
      {"", 0},  // logs the error record
      {longest.c_str(), 0},
      {tooLong.c_str(), 1},
  };
  for (const auto& c : cases) {
    AllocationCounter counter;
    (void)checkThroughPublicApi(engine_.get(), c.url);
    EXPECT_EQ(counter.allocations(), c.allocations) << std::strlen(c.url);
    EXPECT_EQ(counter.liveBlocks(), 0);
  }
}

// A database of a few hundred kilobytes whose domain table inflates to 3.6 MB, loaded while
// the allocator refuses blocks above 1 MiB: the reload fails with an error, the process lives
// on, and the current database keeps answering.
TEST_F(PublicApiTest, ReloadWhoseTablesCannotBeAllocatedKeepsTheDatabase) {
  TempFolder big;
  testing_support::NamedValues names;
  for (int i = 0; i < 300000; ++i) names.push_back({"name" + std::to_string(i) + ".com", 1});
  writeDatabase(big, names, {1}, {0});
  ASSERT_LT(std::filesystem::file_size(big.file("prsm.db")), 4000000u);
  capture_.take();
  {
    AllocationCounter counter;
    counter.refuseAbove(size_t{1} << 20);
    EXPECT_FALSE(reloadFromFolder(engine_.get(), big.path().c_str()));
    EXPECT_GT(counter.refusals(), 0u);
  }
  EXPECT_EQ(capture_.take(),
            (std::vector<CapturedRecord>{
                {5, "src\\public", 116,
                 "Io(Error { kind: OutOfMemory, message: \"memory allocation failed\" })"}}));
  const CheckOutputs out = checkThroughPublicApi(engine_.get(), "www.example.com");
  EXPECT_TRUE(out.answer);
  EXPECT_EQ(out.domainValue, 1u);
  EXPECT_EQ(checkThroughPublicApi(engine_.get(), "name7.com").domainValue, 0xFFFFFFFFu);
  // With the memory to spare, the same file loads.
  ASSERT_TRUE(reloadFromFolder(engine_.get(), big.path().c_str()));
  EXPECT_EQ(checkThroughPublicApi(engine_.get(), "name7.com").domainValue, 1u);
}

// POSIX pipes and sockets as standard error (not built for Windows).
#if !defined(_WIN32)
// A host whose standard error is a pipe nobody drains, already full: a long run of URLs that
// are not UTF-8 neither stalls nor floods it. Each check still answers false and logs its
// record. Guarded: if the checks block, the pipe is drained to release them and the test fails.
TEST_F(PublicApiTest, ContainedFailuresNeverBlockOnStandardError) {
  for (const auto channel :
       {StandardErrorRedirect::Channel::Pipe, StandardErrorRedirect::Channel::Socket}) {
    StandardErrorRedirect redirect(channel);
    ASSERT_TRUE(redirect.ok());
    const size_t filled = redirect.fill();
    capture_.take();
    constexpr int kChecks = 5000;
    const auto started = std::chrono::steady_clock::now();
    auto checks = std::async(std::launch::async, [this] {
      int falseAnswers = 0;
      for (int i = 0; i < kChecks; ++i) {
        falseAnswers += !checkThroughPublicApi(engine_.get(), "\xFF").answer;
      }
      return falseAnswers;
    });
    if (checks.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      while (checks.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        (void)redirect.drain();
      }
      FAIL() << "the checks blocked on standard error";
    }
    EXPECT_EQ(checks.get(), kChecks);
    EXPECT_EQ(capture_.take().size(), size_t{kChecks});
    // Nothing was added to the full stream.
    EXPECT_EQ(redirect.drain(), std::string(filled, 'f'));

    // With room, the reports come back, a few a second at most.
    for (int i = 0; i < kChecks; ++i) (void)checkThroughPublicApi(engine_.get(), "\xFF");
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    const std::string reports = redirect.drain();
    const auto lines = std::count(reports.begin(), reports.end(), '\n');
    EXPECT_LE(lines, 4 * (seconds + 2)) << reports;
    if (lines != 0) {
      EXPECT_EQ(reports.rfind("urlskip: contained failure: url shoulf be utf8 (at ", 0), 0u)
          << reports;
    }
  }
}
#endif  // !defined(_WIN32)

TEST(PublicApiEngineTest, NewEngineAnswersFromTheEmptyDatabase) {
  EngineHolder engine;
  uint64_t count = 99;
  EXPECT_TRUE(takeTrackedDomainCount(engine.get(), &count));
  EXPECT_EQ(count, 0u);
  const CheckOutputs out = checkThroughPublicApi(engine.get(), "http://www.google.com/");
  EXPECT_TRUE(out.answer);
  EXPECT_EQ(out.resultKind, 4u);
  EXPECT_EQ(out.domainValue, 0xFFFFFFFFu);
  EXPECT_TRUE(takeTrackedDomainCount(engine.get(), &count));
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(takeTrackedDomainCount(engine.get(), &count));
  EXPECT_EQ(count, 0u);
}

TEST(PublicApiEngineTest, CreateAndDestroyReturnEveryBlock) {
  AllocationCounter counter;
  {
    TempFolder folder;
    writeDatabase(folder, {{"example.com", 1}}, {1}, {0});
    LookupEngine engine;
    ASSERT_TRUE(createLookupEngine(&engine));
    ASSERT_TRUE(reloadFromFolder(&engine, folder.path().c_str()));
    ASSERT_TRUE(reloadFromFolder(&engine, folder.path().c_str()));
    EXPECT_TRUE(checkThroughPublicApi(&engine, "example.com").answer);
    ASSERT_TRUE(destroyLookupEngine(&engine));
  }
  EXPECT_GT(counter.allocations(), 0u);
  EXPECT_EQ(counter.liveBlocks(), 0);
}

}  // namespace
}  // namespace urlskip
