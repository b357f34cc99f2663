/*
 * Runs a handler over queued lines on a fixed set of threads. One mutex guards the bounded queue
 * and the stop flag; submit() blocks while the queue is full, and finish() lets it drain before
 * joining. Lines may finish out of order, since the handler runs outside the lock.
 */
#include "tools/cli/squid_helper_pool.h"

#include <utility>

namespace urlskip::cli {

RequestPool::RequestPool(size_t threads, size_t maxQueued, Handler handler)
    : maxQueued_(maxQueued == 0 ? 1 : maxQueued), handler_(std::move(handler)) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

RequestPool::~RequestPool() { finish(); }

void RequestPool::submit(std::vector<PendingLine>* batch) {
  size_t next = 0;
  while (next < batch->size()) {
    std::unique_lock<std::mutex> lock(mutex_);
    hasRoom_.wait(lock, [this] { return queue_.size() < maxQueued_; });
    size_t added = 0;
    // A batch larger than the free room goes in by parts: with room for 2, a batch of 5 adds 2 and
    // waits again.
    while (next < batch->size() && queue_.size() < maxQueued_) {
      queue_.push_back(std::move((*batch)[next++]));
      ++added;
    }
    lock.unlock();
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
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && workers_.empty()) return;
    // Set under the lock, so a worker about to sleep cannot miss the wake-up.
    stopping_ = true;
  }
  hasWork_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void RequestPool::work() {
  for (;;) {
    PendingLine line;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      hasWork_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything answered
      line = std::move(queue_.front());
      queue_.pop_front();
    }
    hasRoom_.notify_one();
    handler_(line);
  }
}

}  // namespace urlskip::cli
