// RequestPool: a fixed set of worker threads that answer request lines.
//
// The reading thread hands over lines in batches; workers take them in order of arrival, a
// fair share at a time (at most kMaxTaken lines), and call the handler with what they took,
// each on its own thread, so replies may finish out of order (the proxy matches them by
// channel ID). The queue holds at most `maxQueued` lines: submit() blocks while
// it is full, so a proxy that sends faster than the module answers is slowed down rather than
// making the helper grow without bound. finish() answers every line already submitted, then
// stops and joins the workers; the destructor calls it.
//
// Thread-safety: submit() and finish() from one thread (the reader); the handler must be safe
// to call from all workers at once.
#ifndef URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_POOL_H_
#define URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace urlskip::cli {

struct PendingLine {
  std::string text;
  bool truncated = false;
};

class RequestPool {
 public:
  static constexpr size_t kMaxTaken = 32;
  // Called with the lines one worker took; it may consume them.
  using Handler = std::function<void(std::vector<PendingLine>& lines)>;

  RequestPool(size_t threads, size_t maxQueued, Handler handler);
  ~RequestPool();
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;

  // Moves the lines into the queue (emptying `batch`).
  void submit(std::vector<PendingLine>* batch);
  void finish();

 private:
  void work();

  const size_t threadCount_;
  const size_t maxQueued_;
  const Handler handler_;
  std::mutex mutex_;
  std::condition_variable hasWork_;
  std::condition_variable hasRoom_;
  std::deque<PendingLine> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_POOL_H_
