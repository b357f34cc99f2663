#include "src/port/standard_error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/support/standard_error_redirect.h"

namespace urlskip {
namespace {

using testing_support::StandardErrorRedirect;

// A write to a full channel returns at once without writing; once there is room, the line
// arrives whole. Guarded: a write that blocks is released by draining, and the test fails.
TEST(StandardErrorTest, WritesOnlyWhenTheStreamCanTakeTheLine) {
  for (const auto channel :
       {StandardErrorRedirect::Channel::Pipe, StandardErrorRedirect::Channel::Socket}) {
    const char* what = channel == StandardErrorRedirect::Channel::Pipe ? "pipe" : "socket";
    StandardErrorRedirect redirect(channel);
    ASSERT_TRUE(redirect.ok()) << what;
    const size_t filled = redirect.fill();
    ASSERT_GT(filled, 0u) << what;

    auto attempt =
        std::async(std::launch::async, [] { return writeStandardErrorNow("urlskip: a line\n"); });
    if (attempt.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      while (attempt.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        (void)redirect.drain();
      }
      FAIL() << what << ": the write blocked on a full stream";
    }
    EXPECT_FALSE(attempt.get()) << what;
    EXPECT_EQ(redirect.drain(), std::string(filled, 'f')) << what;

    EXPECT_TRUE(writeStandardErrorNow("urlskip: a line\n")) << what;
    EXPECT_EQ(redirect.drain(), "urlskip: a line\n") << what;
  }
}

}  // namespace
}  // namespace urlskip
