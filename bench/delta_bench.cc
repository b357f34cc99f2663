// Database deltas at 1M and 10M entries with 1% of the entries changed (a third removed, a
// third added, a third moved to another category): the delta's size against the full file, and
// the time to apply it (what `urlskip db fetch` does with a delta: hash the base, inflate it,
// merge, compress, hash the result) against `urlskip db build` of the same entries from lists.
//
// Both run at zlib level 6 (the default of `db build` for lists) and level 1: applying a delta
// compresses the domain section again at the file's own level, and at level 6 that deflate is
// most of the build's time as well, which bounds the ratio.
//
// Run: build/release/bin/delta_bench [ENTRIES...]   (default: 1000000 10000000)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_random.h"
#include "src/base/allocation_hooks.h"
#include "tools/dbtools/file_io.h"
#include "tools/publish/delta.h"
#include "tools/publish/digest.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds `lists` (FILE=CATS each) into `output` with the built tool at zlib `level`; the wall
// time.
double build(const std::vector<std::string>& lists, const std::string& output, int level) {
  std::fflush(stdout);  // the child must not write our buffered lines again
  const Clock::time_point start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    std::vector<std::string> words = {URLSKIP_TOOL_PATH, "db", "build"};
    for (const std::string& list : lists) {
      words.push_back("--list");
      words.push_back(list);
    }
    words.push_back("--level=" + std::to_string(level));
    words.push_back("-o");
    words.push_back(output);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(URLSKIP_TOOL_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "delta_bench: urlskip db build failed\n");
    std::exit(1);
  }
  return secondsSince(start);
}

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void run(size_t count, int level, const std::string& folder) {
  // Version A: every name in list one (category 30) or two (31); version B: 1% changed.
  urlskip::bench::Random random(count);
  std::ofstream a1(folder + "/a1.txt"), a2(folder + "/a2.txt");
  std::ofstream b1(folder + "/b1.txt"), b2(folder + "/b2.txt");
  size_t removed = 0, added = 0, moved = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string name = "site" + std::to_string(i) + (i % 3 == 0 ? ".com" : ".net");
    const bool second = random.percent(20);
    (second ? a2 : a1) << name << "\n";
    const size_t roll = random.below(300);
    if (roll == 0) {
      ++removed;
    } else if (roll == 1) {
      (second ? b1 : b2) << name << "\n";
      ++moved;
    } else {
      (second ? b2 : b1) << name << "\n";
    }
    if (roll == 2) {
      b1 << "new" << i << ".org\n";
      ++added;
    }
  }
  a1.close(), a2.close(), b1.close(), b2.close();
  const std::string baseFile = folder + "/a.db", targetFile = folder + "/b.db";
  build({folder + "/a1.txt=30", folder + "/a2.txt=31"}, baseFile, level);
  double buildSeconds = 1e9;
  for (int i = 0; i < 2; ++i) {
    buildSeconds = std::min(
        buildSeconds, build({folder + "/b1.txt=30", folder + "/b2.txt=31"}, targetFile, level));
  }

  std::string base, target, error;
  if (!urlskip::dbtools::readWholeFile(baseFile, &base, &error) ||
      !urlskip::dbtools::readWholeFile(targetFile, &target, &error)) {
    std::fprintf(stderr, "delta_bench: %s\n", error.c_str());
    std::exit(1);
  }
  urlskip::publish::DatabaseSections baseSections, targetSections;
  Clock::time_point start = Clock::now();
  if (!urlskip::publish::readDatabaseSections(bytesOf(base), &baseSections, &error) ||
      !urlskip::publish::readDatabaseSections(bytesOf(target), &targetSections, &error)) {
    std::fprintf(stderr, "delta_bench: %s\n", error.c_str());
    std::exit(1);
  }
  const int encoding = urlskip::publish::reproducingEncoding(targetSections);
  std::vector<uint8_t> delta;
  urlskip::publish::DeltaSummary summary;
  if (encoding < 0 ||
      !urlskip::publish::encodeDelta(bytesOf(base), baseSections, bytesOf(target), targetSections,
                                     encoding, &delta, &summary, &error)) {
    std::fprintf(stderr, "delta_bench: no delta: %s\n", error.c_str());
    std::exit(1);
  }
  const double encodeSeconds = secondsSince(start);

  double applySeconds = 1e9;
  for (int i = 0; i < 3; ++i) {
    urlskip::dbtools::EncodedFile rebuilt;
    start = Clock::now();
    if (!urlskip::publish::applyDelta(bytesOf(base), delta, target.size(), &rebuilt, &error)) {
      std::fprintf(stderr, "delta_bench: apply failed: %s\n", error.c_str());
      std::exit(1);
    }
    applySeconds = std::min(applySeconds, secondsSince(start));
  }
  const double deltaShare = static_cast<double>(delta.size()) / static_cast<double>(target.size());
  std::printf(
      "%zu names, zlib level %d: %zu entries, %zu removed, %zu added, %zu changed (%.2f%% of the "
      "entries)\n",
      count, level, targetSections.entries.size(), summary.removed, summary.added, summary.changed,
      100.0 * static_cast<double>(summary.removed + summary.added + summary.changed) /
          static_cast<double>(baseSections.entries.size()));
  std::printf("  full file %zu bytes, delta %zu bytes: %.2f%% of the full file (goal <= 5%%)\n",
              target.size(), delta.size(), 100 * deltaShare);
  std::printf(
      "  db build %.3f s, delta apply %.3f s: %.2f x the build (goal <= 0.5), "
      "delta encode at the publisher %.3f s (level %d)\n",
      buildSeconds, applySeconds, applySeconds / buildSeconds, encodeSeconds, encoding);
  (void)removed, (void)added, (void)moved;
}

}  // namespace

int main(int argc, char** argv) {
  urlskip::useCRuntimeHeap();
  if (!urlskip::publish::startSodium()) return 1;
  std::vector<size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (counts.empty()) counts = {1000000, 10000000};
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("urlskip-delta-bench-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(folder);
  // Level 6 is what `db build` uses for lists; level 1 compresses 2% worse and three times
  // faster, which is most of what a node spends applying a delta.
  for (size_t count : counts) {
    for (int level : {6, 1}) run(count, level, folder);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
