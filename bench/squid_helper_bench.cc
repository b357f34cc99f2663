// Requests per second through `urlskip squid-helper` alone: the built tool with the sample
// database, fed through its pipes as the proxy feeds it.
//
//   squid_helper_bench [REQUESTS]
//
// Runs the helper in three ways and prints one line each:
//  - lock-step: one request without a channel ID, wait for its reply, the next one (the proxy
//    without concurrency, per helper process);
//  - pipelined with channel IDs and --threads 1, 2 and 4: a writer keeps up to 256 requests
//    in flight, as a proxy with concurrency does.
// The URLs are the sample database's names with a path, cycled.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child spawn(const std::vector<std::string>& args) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(URLSKIP_TOOL_PATH));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(URLSKIP_TOOL_PATH, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  child.in = in[1];
  child.out = out[0];
  return child;
}

void finish(Child& child) {
  close(child.in);
  close(child.out);
  waitpid(child.pid, nullptr, 0);
}

bool writeAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t put = write(fd, text.data() + sent, text.size() - sent);
    if (put <= 0) return false;
    sent += static_cast<size_t>(put);
  }
  return true;
}

// Reads until `lines` newlines have arrived; returns false at the end of the output.
class LineCounter {
 public:
  explicit LineCounter(int fd) : fd_(fd) {}
  bool await(size_t lines) {
    while (seen_ < lines) {
      char buffer[65536];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) return false;
      for (ssize_t i = 0; i < got; ++i) seen_ += buffer[i] == '\n';
    }
    return true;
  }
  size_t seen() const { return seen_; }

 private:
  int fd_;
  size_t seen_ = 0;
};

std::vector<std::string> sampleUrls() {
  std::ifstream input(URLSKIP_SAMPLE_INPUT);
  std::vector<std::string> urls;
  for (std::string line; std::getline(input, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (!name.empty()) urls.push_back("http://" + name + "/some/path?q=1");
  }
  return urls;
}

std::vector<std::string> helperArgs(unsigned threads) {
  return {"squid-helper", "--data", URLSKIP_SAMPLE_DATA, "--threads", std::to_string(threads)};
}

double lockStep(const std::vector<std::string>& urls, size_t requests) {
  Child child = spawn(helperArgs(1));
  LineCounter replies(child.out);
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < requests; ++i) {
    if (!writeAll(child.in, urls[i % urls.size()] + "\n") || !replies.await(i + 1)) break;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t answered = replies.seen();
  finish(child);
  return static_cast<double>(answered) / seconds;
}

double pipelined(const std::vector<std::string>& urls, size_t requests, unsigned threads) {
  constexpr size_t kInFlight = 256;
  constexpr size_t kChunk = 64;
  Child child = spawn(helperArgs(threads));
  std::mutex mutex;
  std::condition_variable progressed;
  size_t answered = 0;
  bool ended = false;
  std::thread reader([&] {
    LineCounter replies(child.out);
    for (size_t target = kChunk; target <= requests + kChunk - 1; target += kChunk) {
      const bool more = replies.await(std::min(target, requests));
      std::lock_guard<std::mutex> lock(mutex);
      answered = replies.seen();
      ended = !more || answered >= requests;
      progressed.notify_one();
      if (ended) return;
    }
  });
  const auto start = std::chrono::steady_clock::now();
  std::string batch;
  for (size_t sent = 0; sent < requests;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      progressed.wait(lock, [&] { return ended || sent - answered + kChunk <= kInFlight; });
      if (ended) break;
    }
    batch.clear();
    for (size_t i = 0; i < kChunk && sent < requests; ++i, ++sent) {
      batch += std::to_string(sent % 1000) + " " + urls[sent % urls.size()] + " -\n";
    }
    if (!writeAll(child.in, batch)) break;
  }
  reader.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  finish(child);
  return static_cast<double>(answered) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const size_t requests = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
  const std::vector<std::string> urls = sampleUrls();
  if (urls.empty()) {
    std::fprintf(stderr, "squid_helper_bench: no URLs from %s\n", URLSKIP_SAMPLE_INPUT);
    return 1;
  }
  std::printf("requests per second through urlskip squid-helper (%zu requests, %zu URLs)\n",
              requests, urls.size());
  std::printf("  lock-step, no channel ID:      %10.0f\n", lockStep(urls, requests / 4));
  for (const unsigned threads : {1u, 2u, 4u}) {
    std::printf("  pipelined, IDs, --threads %u:   %10.0f\n", threads,
                pipelined(urls, requests, threads));
  }
  return 0;
}
