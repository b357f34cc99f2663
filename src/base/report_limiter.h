// ReportLimiter: decides which diagnostic lines may be written, so that a stream of failures
// cannot flood a stream that someone has to read.
//
// At most `burst` lines are admitted in each window of `windowMillis` milliseconds; the others
// are counted as suppressed, and the next admitted line is told how many were suppressed before
// it so it can say so. A line that was admitted but could not be written (the stream would have
// blocked) is handed back with notWritten() and counts as suppressed too.
//
// Thread-safety: lock-free; any number of threads may call admit() and notWritten() at once.
// Under contention the window may restart a little early or late and a few more than `burst`
// lines may pass in one window; no suppressed line goes uncounted.
#ifndef URLSKIP_SRC_BASE_REPORT_LIMITER_H_
#define URLSKIP_SRC_BASE_REPORT_LIMITER_H_

#include <atomic>
#include <cstdint>

namespace urlskip {

class ReportLimiter {
 public:
  struct Decision {
    bool write;                 // whether the line may be written now
    uint64_t suppressedBefore;  // lines suppressed since the last written one (when write)
  };

  constexpr ReportLimiter(uint32_t burst, uint64_t windowMillis)
      : burst_(burst), windowMillis_(windowMillis) {}
  ReportLimiter(const ReportLimiter&) = delete;
  ReportLimiter& operator=(const ReportLimiter&) = delete;

  // `nowMillis` is a monotonic clock reading.
  Decision admit(uint64_t nowMillis) {
    uint64_t start = windowStart_.load(std::memory_order_relaxed);
    if (!started_.load(std::memory_order_acquire) || nowMillis - start >= windowMillis_) {
      if (windowStart_.compare_exchange_strong(start, nowMillis, std::memory_order_relaxed)) {
        used_.store(0, std::memory_order_relaxed);
        started_.store(true, std::memory_order_release);
      }
    }
    if (used_.fetch_add(1, std::memory_order_relaxed) < burst_) {
      return {true, suppressed_.exchange(0, std::memory_order_relaxed)};
    }
    suppressed_.fetch_add(1, std::memory_order_relaxed);
    return {false, 0};
  }

  // An admitted line was not written; it and the count it carried stay suppressed.
  void notWritten(const Decision& decision) {
    suppressed_.fetch_add(1 + decision.suppressedBefore, std::memory_order_relaxed);
  }

  uint64_t suppressed() const { return suppressed_.load(std::memory_order_relaxed); }

  // Forgets every window and count: the next admit() opens a new window. Not meant to race
  // admit(); tests use it so that lines written before them do not use up their budget.
  void restart() {
    started_.store(false, std::memory_order_relaxed);
    used_.store(0, std::memory_order_relaxed);
    suppressed_.store(0, std::memory_order_relaxed);
  }

 private:
  const uint32_t burst_;
  const uint64_t windowMillis_;
  std::atomic<bool> started_{false};
  std::atomic<uint64_t> windowStart_{0};
  std::atomic<uint32_t> used_{0};
  std::atomic<uint64_t> suppressed_{0};
};

}  // namespace urlskip

#endif  // URLSKIP_SRC_BASE_REPORT_LIMITER_H_
