// A fleet of 20 nodes polling every second (`urlskip db fetch --every 1` beside
// `urlskip squid-helper --watch 1`, tests/publish/fleet_harness.h) following a test nginx:
//  - convergence: seconds from the end of `urlskip db publish` (the manifest written) until
//    every node's helper answers with the new version, over five publications (goal <= 3 s);
//  - an unchanged poll: over ten idle seconds, the requests nginx logged per poll and the bytes
//    that crossed the wire per poll, both ways, headers included (goal: one conditional
//    request, <= 1 KiB).
//
// Run: build/release/bin/delta_fleet_bench
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/publish/fleet_harness.h"
#include "tests/support/nginx_origin.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ts = urlskip::testing_support;

constexpr int kNodes = 20;

// Runs the tool to its end; its exit status.
int run(const std::vector<std::string>& args) {
  // Any text still buffered here would be copied into the child by fork, and the child's freopen
  // flushes it, so earlier output would appear twice.
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<std::string> words = {URLSKIP_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    // execv wants writable char pointers, so they are taken from the local copy, and only once
    // `words` is complete: a later push_back could move the strings and leave the pointers
    // dangling.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    ::execv(URLSKIP_TOOL_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A tool killed by a signal gives -1, so callers that compare with 0 treat it as a failure too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The stream is closed when the function returns, so the text has been handed to the file before
// the tool is started on it.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

int main() {
  if (ts::NginxOrigin::program().empty()) {
    std::fprintf(stderr, "delta_fleet_bench: nginx is not installed\n");
    return 1;
  }
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("urlskip-fleet-bench-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(folder + "/pub");
  const std::string key = folder + "/k";
  if (run({"db", "keygen", "-o", key}) != 0) return 1;
  // Version 1 is the starting state; versions 2 to 6 are the five timed publications.
  constexpr int kVersions = 6;
  for (int v = 1; v <= kVersions; ++v) {
    // The number beside marker.com differs in each version, 11 in version 1 up to 16 in version 6.
    std::string input = "marker.com " + std::to_string(10 + v) + "\n";
    // Host numbers of one version share a remainder modulo 6: version 1 has host1, host7, host13,
    // version 2 has host2, host8, host14. No host is in two versions, so each publication replaces
    // all 20000.
    for (int i = 0; i < 20000; ++i)
      input += "host" + std::to_string(i * kVersions + v) + ".org 2\n";
    writeText(folder + "/v" + std::to_string(v) + ".txt", input);
    if (run({"db", "build", folder + "/v" + std::to_string(v) + ".txt", "-o",
             folder + "/v" + std::to_string(v) + ".db"}) != 0) {
      return 1;
    }
  }
  const auto publish = [&](int v) {
    return run({"db", "publish", folder + "/v" + std::to_string(v) + ".db", "--key", key + ".key",
                "-o", folder + "/pub"});
  };
  // Published before any node starts, so that the first fetch below has a version to load.
  if (publish(1) != 0) return 1;
  ts::NginxOrigin origin(folder + "/pub");
  std::string error;
  if (!origin.start(&error)) {
    std::fprintf(stderr, "delta_fleet_bench: %s\n", error.c_str());
    return 1;
  }
  // Nodes are given the relay's address and not nginx's, which is how their traffic gets counted
  // in both directions.
  ts::TcpRelay relay(origin.port());
  if (!relay.start(&error)) return 1;

  std::vector<std::unique_ptr<ts::ToolProcess>> helpers, fetchers;
  std::vector<std::unique_ptr<ts::NodeStream>> streams;
  for (int i = 0; i < kNodes; ++i) {
    const std::string node = folder + "/node" + std::to_string(i);
    std::filesystem::create_directories(node);
    // One fetch runs to its end first, so the node's folder is filled before the helper opens it
    // and the polling fetcher takes over.
    if (run({"db", "fetch", relay.url(), "--data", node, "--pubkey", key + ".pub"}) != 0) return 1;
    helpers.push_back(std::make_unique<ts::ToolProcess>(
        URLSKIP_TOOL_PATH, std::vector<std::string>{"squid-helper", "--data", node, "--watch", "1"},
        true));
    fetchers.push_back(std::make_unique<ts::ToolProcess>(
        URLSKIP_TOOL_PATH,
        std::vector<std::string>{"db", "fetch", relay.url(), "--data", node, "--pubkey",
                                 key + ".pub", "--every", "1"},
        false));
    // The stream keeps a plain pointer to the helper; it stays valid while `helpers` grows because
    // the vector moves only the unique_ptr.
    streams.push_back(std::make_unique<ts::NodeStream>(helpers.back().get()));
  }
  ::sleep(2);

  std::vector<double> times;
  for (int v = 2; v <= kVersions; ++v) {
    // Raised before publishing, since a polling node may already pick up the new version while the
    // publish command is still finishing.
    for (auto& stream : streams) stream->setHighestPublished(v);
    if (publish(v) != 0) return 1;
    const Clock::time_point written = Clock::now();
    for (;;) {
      bool all = true;
      // A single node on another version keeps the loop going, so the time recorded is that of the
      // slowest node, to within the 5 ms sleep.
      for (auto& stream : streams) all = all && stream->version() == v;
      if (all) break;
      if (Clock::now() - written > std::chrono::seconds(30)) {
        std::fprintf(stderr, "delta_fleet_bench: no convergence on version %d\n", v);
        return 1;
      }
      ::usleep(5000);
    }
    times.push_back(std::chrono::duration<double>(Clock::now() - written).count());
    ::sleep(1);
  }

  // Idle polls: nothing changes for ten seconds.
  ::sleep(2);
  // The request log is cumulative, so its present length marks where the idle window begins; the
  // byte counters are likewise turned into differences.
  const size_t requestsBefore = origin.requests().size();
  const uint64_t upBefore = relay.bytesToOrigin(), downBefore = relay.bytesFromOrigin();
  ::sleep(10);
  const std::vector<std::string> requests = origin.requests();
  const uint64_t up = relay.bytesToOrigin() - upBefore;
  const uint64_t down = relay.bytesFromOrigin() - downBefore;
  size_t polls = 0, other = 0;
  // Only an exact match, a 304 with an empty body, counts as a poll; a manifest sent in full lands
  // in `other`. Twenty nodes over ten seconds should give about 200 polls.
  for (size_t i = requestsBefore; i < requests.size(); ++i) {
    (requests[i] == "GET /manifest.json 304 0" ? polls : other)++;
  }

  // Readers finish before the helpers they read from, the relay and nginx stop after the fetchers
  // that use them, and the folder goes last.
  for (auto& stream : streams) stream->finish();
  for (auto& fetcher : fetchers) fetcher->stop();
  for (auto& helper : helpers) helper->stop();
  relay.stop();
  origin.stop();
  std::filesystem::remove_all(folder);

  // Sorting puts the median of the five times at index 2 and the slowest at the back.
  std::sort(times.begin(), times.end());
  std::printf("fleet of %d nodes polling every second, %zu publications:\n", kNodes, times.size());
  std::printf(
      "  converged %.2f s after the manifest was written (median), %.2f s at most "
      "(goal <= 3 s)\n",
      times[times.size() / 2], times.back());
  std::printf(
      "  unchanged polls in 10 s: %zu, each one conditional request answered 304; "
      "%zu other requests\n",
      polls, other);
  // Skips a division by zero. The byte totals cover all traffic in the window, so the average
  // describes a poll alone when `other` is 0.
  if (polls > 0) {
    std::printf(
        "  bytes per unchanged poll: %.0f to the origin + %.0f back = %.0f bytes "
        "(goal <= 1024), response body 0\n",
        static_cast<double>(up) / static_cast<double>(polls),
        static_cast<double>(down) / static_cast<double>(polls),
        static_cast<double>(up + down) / static_cast<double>(polls));
  }
  return 0;
}
