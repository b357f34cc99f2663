/*
 * Checks the path of a log record from URLSKIP_LOG through the level filter and the joining of its
 * pieces to the registered writer. A LogCapture stands in as the writer and hands back the records
 * it received, while an AllocationCounter shows when a record needed heap memory. The filter and
 * the registered writer are shared by the whole process, so a test that changes the filter by hand
 * has to restore it.
 */
#include "src/base/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/allocation_counter.h"
#include "tests/support/log_capture.h"

namespace urlskip {
namespace {

using testing_support::AllocationCounter;
using testing_support::CapturedRecord;
using testing_support::LogCapture;

// The filter as the process starts (constant-initialised, read before main).
const uint8_t kLevelAtStart = maxLogLevel.load();

// The first check uses the copy made before main, because a test that ran earlier in the same
// process may already have raised the filter.
TEST(LoggerTest, FilterIsOffUntilRegistrationThenDebug) {
  EXPECT_EQ(kLevelAtStart, 0);
  LogCapture capture;
  EXPECT_EQ(maxLogLevel.load(), 4);
}

TEST(LoggerTest, LevelsMapToHostLevelsAndTraceNeverPasses) {
  LogCapture capture;
  URLSKIP_LOG(LogLevel::Error, kLookupTarget, kLookupFile, 1, "e");
  URLSKIP_LOG(LogLevel::Warn, kLookupTarget, kLookupFile, 2, "w");
  URLSKIP_LOG(LogLevel::Info, kLookupTarget, kLookupFile, 3, "i");
  URLSKIP_LOG(LogLevel::Debug, kLookupTarget, kLookupFile, 4, "d");
  URLSKIP_LOG(LogLevel::Trace, kLookupTarget, kLookupFile, 5, "t");
  // The writer's level numbers do not follow severity: Warn arrives as 3 but Info as 4. The Trace
  // record is absent because the filter stands at 4, the level of Debug.
  const std::vector<CapturedRecord> expected = {
      {5, "src\\lib", 1, "e"},
      {3, "src\\lib", 2, "w"},
      {4, "src\\lib", 3, "i"},
      {1, "src\\lib", 4, "d"},
  };
  EXPECT_EQ(capture.take(), expected);
}

TEST(LoggerTest, ErrorRecordKeepsBackslashFileAndLine) {
  LogCapture capture;
  URLSKIP_LOG(LogLevel::Error, kPublicTarget, kPublicFile, 68, "Any { .. }");
  const std::vector<CapturedRecord> expected = {{5, "src\\public", 68, "Any { .. }"}};
  EXPECT_EQ(capture.take(), expected);
}

// Only '/' counts as a separator, so a backslash path passes whole. A file text that ends in '/'
// or is null arrives as an empty string.
TEST(LoggerTest, FileTextIsCutAfterTheLastSlash) {
  LogCapture capture;
  const struct {
    const char* file;
    const char* passed;
  } cases[] = {
      {"a/b/c", "c"}, {"a/", ""}, {"src\\lib", "src\\lib"}, {"x\\y/z", "z"}, {nullptr, ""}};
  for (const auto& c : cases) {
    InlineText<16> text("r");
    // Called directly rather than through the macro, with a text buffer built by hand.
    outputLogRecord(LogLevel::Error, kLookupTarget, c.file, 0, text);
    const auto records = capture.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].file, c.passed);
    EXPECT_EQ(records[0].line, 0u);  // no line passes 0
  }
}

TEST(LoggerTest, TextArrivesWholeAndUnformatted) {
  LogCapture capture;
  const std::string longText(5000, 'x');
  // Used as a format string, this would read arguments that do not exist and shrink "%%" to "%",
  // so an unchanged arrival shows it was passed as plain data.
  const std::string percent = "100% of %s and %n %d%%";
  URLSKIP_LOG(LogLevel::Warn, kLookupTarget, kLookupFile, 7, longText);
  URLSKIP_LOG(LogLevel::Warn, kLookupTarget, kLookupFile, 8, percent.c_str());
  const auto records = capture.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, longText);
  EXPECT_EQ(records[1].text, percent);
}

TEST(LoggerTest, PiecesJoinWithNothingBetweenAndIntegersInDecimal) {
  LogCapture capture;
  URLSKIP_LOG(LogLevel::Error, kLookupTarget, kLookupFile, 212,
              "Unknown combination id: ", uint32_t{3});
  // An 8-bit value has to come out as the number 255, not as a single character.
  URLSKIP_LOG(LogLevel::Warn, kLookupTarget, kLookupFile, 242,
              "Unknown bitflag value for a domain category: ", uint8_t{255});
  // A negative value keeps its sign, and the largest 64-bit unsigned value shows that the number
  // does not pass through a signed type.
  URLSKIP_LOG(LogLevel::Warn, kLookupTarget, kLookupFile, 1, "n", int64_t{-12}, "u",
              uint64_t{18446744073709551615u});
  const auto records = capture.take();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "Unknown combination id: 3");
  EXPECT_EQ(records[1].text, "Unknown bitflag value for a domain category: 255");
  EXPECT_EQ(records[2].text, "n-12u18446744073709551615");
}

int piecesBuilt = 0;
// Leaves a trace when it is called, which reveals whether the macro evaluated its arguments.
const char* countedPiece() {
  ++piecesBuilt;
  return "built";
}

// A record stopped by the filter must not even evaluate its pieces: the 3000-byte string would
// otherwise be built for nothing.
TEST(LoggerTest, FilteredRecordFormatsNothing) {
  LogCapture capture;
  AllocationCounter counter;
  piecesBuilt = 0;
  URLSKIP_LOG(LogLevel::Trace, kLookupTarget, kLookupFile, 1, countedPiece(),
              std::string(3000, 'x'));
  // At 0 even Error is stopped. The level goes back to 4 below, since the filter outlives this
  // test.
  maxLogLevel.store(0);
  URLSKIP_LOG(LogLevel::Error, kLookupTarget, kLookupFile, 1, countedPiece());
  maxLogLevel.store(4);
  EXPECT_EQ(piecesBuilt, 0);
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_TRUE(capture.take().empty());
}

// The text has 1024 bytes of inline room and the file text 64, each including its end mark. A text
// of 1023 bytes therefore just fits, and one more byte moves it to the heap.
TEST(LoggerTest, BuffersStayInlineUntilTheyOutgrowTheirFrame) {
  LogCapture capture;
  const struct {
    size_t textLength;
    size_t fileLength;
    bool allocates;
  } cases[] = {
      {1023, 63, false},  // both fit with their end marks
      {1024, 63, true},   // the text's end mark does not fit
      {1023, 64, true},   // the file text's end mark does not fit
      {5000, 0, true},
  };
  for (const auto& c : cases) {
    const std::string text(c.textLength, 't');
    const std::string file(c.fileLength, 'f');
    uint64_t allocations;
    {
      // Lives only around the log call, so building the strings before it and taking the records
      // after it are not counted.
      AllocationCounter counter;
      URLSKIP_LOG(LogLevel::Error, kLookupTarget, file.c_str(), 1, text);
      allocations = counter.allocations();
      // Whatever the call took from the heap is released again by the time it returns.
      EXPECT_EQ(counter.liveBlocks(), 0) << c.textLength << "/" << c.fileLength;
    }
    EXPECT_EQ(allocations != 0, c.allocates) << c.textLength << "/" << c.fileLength;
    const auto records = capture.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, text);
    EXPECT_EQ(records[0].file, file);
  }
}

// Atomic because all the threads below write records at the same time.
std::atomic<int> countedRecords{0};
void countingWriter(uint8_t, uint32_t, const char*, const char*, const char*, uint32_t, const char*,
                    ...) {
  countedRecords.fetch_add(1);
}

TEST(LoggerTest, ConcurrentRegistrationsAndRecordsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kRecordsPerThread = 200;
  // The counter is global, so a repeated run in the same process must start from 0 again.
  countedRecords = 0;
  // Holds the threads back until all have been created, so that their registrations overlap as
  // much as possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&go] {
      while (!go.load()) std::this_thread::yield();
      // Each thread registers before its first record, so none of its records can come before
      // there is a writer.
      registerLogger(&countingWriter);  // only the first registration is kept
      for (int i = 0; i < kRecordsPerThread; ++i) {
        URLSKIP_LOG(LogLevel::Info, kLookupTarget, kLookupFile, 1, "record ", i);
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  // 8 threads with 200 records each give 1600, and after the joins no record is still on its way.
  EXPECT_EQ(countedRecords.load(), kThreads * kRecordsPerThread);
  EXPECT_EQ(maxLogLevel.load(), 4);
  LogCapture capture;  // a later registration replaces the writer and keeps the logger
  URLSKIP_LOG(LogLevel::Info, kLookupTarget, kLookupFile, 2, "after");
  EXPECT_EQ(capture.take().size(), 1u);
  // Still 1600: the last record went to the capture alone.
  EXPECT_EQ(countedRecords.load(), kThreads * kRecordsPerThread);
}

}  // namespace
}  // namespace urlskip
