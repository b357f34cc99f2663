#include "src/base/report_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace urlskip {
namespace {

TEST(ReportLimiterTest, AdmitsABurstPerWindowAndCountsTheRest) {
  ReportLimiter limiter(3, 1000);
  // The first window starts at the first report, whatever the clock reads.
  for (int i = 0; i < 3; ++i) {
    const auto decision = limiter.admit(50 + i);
    EXPECT_TRUE(decision.write) << i;
    EXPECT_EQ(decision.suppressedBefore, 0u) << i;
  }
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(limiter.admit(100 + i).write) << i;
  EXPECT_EQ(limiter.suppressed(), 10u);
  EXPECT_FALSE(limiter.admit(1049).write);  // still the same window

  // A new window: the first line carries the count of those left out.
  const auto next = limiter.admit(1050);
  EXPECT_TRUE(next.write);
  EXPECT_EQ(next.suppressedBefore, 11u);
  EXPECT_EQ(limiter.suppressed(), 0u);

  // A line that could not be written is counted with what it carried.
  limiter.notWritten(next);
  EXPECT_EQ(limiter.suppressed(), 12u);
  const auto after = limiter.admit(1051);
  EXPECT_TRUE(after.write);
  EXPECT_EQ(after.suppressedBefore, 12u);
}

TEST(ReportLimiterTest, NoReportIsLostBetweenThreads) {
  ReportLimiter limiter(4, 10);
  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> carried{0};
  std::atomic<uint64_t> clock{0};
  constexpr int kThreads = 8;
  constexpr int kReports = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kReports; ++i) {
        const auto decision = limiter.admit(clock.fetch_add(1) / 64);
        if (decision.write) {
          written.fetch_add(1);
          carried.fetch_add(decision.suppressedBefore);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(written.load() + carried.load() + limiter.suppressed(), uint64_t{kThreads} * kReports);
  EXPECT_LT(written.load(), uint64_t{kThreads} * kReports / 10);
}

}  // namespace
}  // namespace urlskip
