// ThreadBarrier: a reusable barrier for tests, with std::barrier's arrive_and_wait.
//
// Why not std::barrier: libstdc++ 12 builds its waiting on platforms without a futex (Windows)
// on a shared mutex and condition variable, and the notifying side neither takes that mutex nor
// rechecks under it. A waiter that has checked the value but not yet blocked misses the
// notification and sleeps for good; with a hundred threads at one barrier that happens within
// a few runs. Here the count and the generation change under the mutex the waiters block on,
// so no wake-up is lost. Thread-safe; not copyable.
#ifndef URLSKIP_TESTS_SUPPORT_THREAD_BARRIER_H_
#define URLSKIP_TESTS_SUPPORT_THREAD_BARRIER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace urlskip::testing_support {

class ThreadBarrier {
 public:
  explicit ThreadBarrier(std::ptrdiff_t participants) : participants_(participants) {}
  ThreadBarrier(const ThreadBarrier&) = delete;
  ThreadBarrier& operator=(const ThreadBarrier&) = delete;

  // Blocks until all participants of the current phase have arrived; then the next phase
  // begins with the full count.
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t phase = phase_;
    if (++arrived_ == participants_) {
      arrived_ = 0;
      ++phase_;
      lock.unlock();
      changed_.notify_all();
      return;
    }
    changed_.wait(lock, [&] { return phase_ != phase; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::ptrdiff_t participants_;
  std::ptrdiff_t arrived_ = 0;
  uint64_t phase_ = 0;
};

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_SUPPORT_THREAD_BARRIER_H_
