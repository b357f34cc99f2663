/*
 * Passes request lines through a bounded queue to worker threads. One mutex guards the queue and
 * the stop flag; hasRoom_ wakes the submitter and hasWork_ the workers. The handler runs outside
 * the lock, so a slow lookup holds up neither side. After finish() no worker is left, so submit()
 * must not follow it.
 */
#include "tools/cli/squid/squid_helper_pool.h"

#include <utility>

namespace urlskip::cli {

RequestPool::RequestPool(size_t threads, size_t maxQueued, Handler handler)
    : threadCount_(threads == 0 ? 1 : threads),
      maxQueued_(maxQueued == 0 ? 1 : maxQueued),
      handler_(std::move(handler)) {
  workers_.reserve(threadCount_);
  for (size_t i = 0; i < threadCount_; ++i) workers_.emplace_back([this] { work(); });
}

RequestPool::~RequestPool() { finish(); }

void RequestPool::submit(std::vector<PendingLine>* batch) {
  size_t next = 0;
  while (next < batch->size()) {
    std::unique_lock<std::mutex> lock(mutex_);
    hasRoom_.wait(lock, [this] { return queue_.size() < maxQueued_; });
    size_t added = 0;
    while (next < batch->size() && queue_.size() < maxQueued_) {
      queue_.push_back(std::move((*batch)[next++]));
      ++added;
    }
    lock.unlock();
    // Workers are woken after each refill, before the next wait for room: with a batch larger than
    // the queue, that wait ends only once they take lines.
    if (added > 1) {
      hasWork_.notify_all();
    } else {
      hasWork_.notify_one();
    }
  }
  batch->clear();
}

void RequestPool::finish() {
  {
    // Held only for the flag: workers need this mutex to drain the queue, so joining under it
    // would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
  }
  hasWork_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void RequestPool::work() {
  std::vector<PendingLine> taken;
  for (;;) {
    taken.clear();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      hasWork_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything answered
      // A fair share of what waits, so that a burst spreads over all workers.
      size_t share = (queue_.size() + threadCount_ - 1) / threadCount_;
      // The share is rounded up, so it is at least 1: 10 lines over 4 workers give 3, while 200
      // give 50, cut to 32.
      if (share > kMaxTaken) share = kMaxTaken;
      for (size_t i = 0; i < share; ++i) {
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    hasRoom_.notify_one();
    handler_(taken);
  }
}

}  // namespace urlskip::cli
