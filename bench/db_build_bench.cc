// `urlskip db build` from large lists: wall time, CPU time and peak memory of the built tool
// building one database from a hosts file, a plain list and ad-blocking rules that together
// hold 1M or 10M names (10% of them listed twice, half of them subdomains, some with www or
// upper case). The tool runs as a child process, so the peak is its own resident set
// (ru_maxrss), set against the final domain table (12 bytes an entry).
//
// Run: build/release/bin/db_build_bench [--benchmark_filter=/1000000]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_random.h"
#include "src/base/allocation_hooks.h"
#include "src/db/category_database.h"
#include "src/db/parser.h"
#include "src/port/platform_file.h"

namespace urlskip {
namespace {

// The index draws in nameFor are written as below(8), so both arrays must keep eight elements
// unless those bounds change with them.
const char* const kSuffixes[] = {"com", "net", "org", "co.uk", "de", "io", "com.au", "fr"};
const char* const kLabels[] = {"ads", "cdn", "track", "pixel", "m", "static", "api", "img"};

std::string nameFor(bench::Random& random, size_t i) {
  std::string name;
  const size_t shape = random.below(100);
  if (shape < 5) {
    name = "www.";
  } else if (shape < 45) {
    name.append(kLabels[random.below(8)]).append(std::to_string(random.below(50))).append(".");
  } else if (shape < 55) {
    name.append(kLabels[random.below(8)]).append(".").append(kLabels[random.below(8)]).append(".");
  }
  // Three consecutive indexes share a number: 3, 4 and 5 all give "site1". Where the suffix also
  // agrees, they become a domain and its subdomains, or the same name again.
  name.append("site").append(std::to_string(i / 3)).append(".");
  name.append(kSuffixes[random.below(8)]);
  if (random.percent(2)) {
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return name;
}

struct Lists {
  std::string folder;
  // Counts the lines written, so a name listed twice adds two.
  size_t names = 0;
};

// Writes the three lists for `count` names (cached for the run).
const Lists& listsFor(size_t count) {
  // The returned reference points into this vector, so it holds only until a call with a new count
  // appends and may move the elements.
  static std::vector<std::pair<size_t, Lists>> cache;
  for (const auto& [size, lists] : cache) {
    if (size == count) return lists;
  }
  Lists lists;
  // The process ID keeps simultaneous runs apart, and cleanUp finds the folders by this same
  // prefix.
  lists.folder =
      (std::filesystem::temp_directory_path() /
       ("urlskip-build-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count)))
          .string();
  std::filesystem::create_directories(lists.folder);
  std::ofstream hosts(lists.folder + "/hosts");
  std::ofstream plain(lists.folder + "/list.txt");
  std::ofstream rules(lists.folder + "/rules.txt");
  hosts << "# generated\n127.0.0.1 localhost\n";
  rules << "[Adblock Plus 2.0]\n! generated\n";
  // Seeding with the count gives the same lists for a size on every run.
  bench::Random random(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string name = nameFor(random, i);
    const size_t target = random.below(10);
    const bool twice = random.percent(10);
    for (int copy = 0; copy < (twice ? 2 : 1); ++copy) {
      // Slots 0-3 go to hosts, 4-7 to the plain list, 8-9 to the rules. The second copy moves four
      // slots on, which always lands in another list: 1 becomes 5 (plain), 5 becomes 9 (rules), 7
      // becomes 1 (hosts).
      const size_t where = (target + static_cast<size_t>(copy) * 4) % 10;
      if (where < 4) {
        hosts << "0.0.0.0 " << name << "\n";
      } else if (where < 8) {
        plain << name << "\n";
      } else {
        rules << "||" << name << "^\n";
      }
      ++lists.names;
    }
  }
  cache.emplace_back(count, lists);
  return cache.back().second;
}

void cleanUp() {
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    // The closing dash stops process 12 from matching the folders of process 123.
    if (entry.path().filename().string().rfind(
            "urlskip-build-bench-" + std::to_string(::getpid()) + "-", 0) == 0) {
      std::filesystem::remove_all(entry.path());
    }
  }
}

void BM_BuildFromLists(benchmark::State& state) {
  const Lists& lists = listsFor(static_cast<size_t>(state.range(0)));
  const std::string output = lists.folder + "/prsm.db";
  double peakBytes = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Keeps the tool's output out of the benchmark report. Either _exit code below is nonzero,
      // so the parent reports a failed build.
      if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
      const std::string hosts = lists.folder + "/hosts=30";
      const std::string plain = lists.folder + "/list.txt=31";
      const std::string rules = lists.folder + "/rules.txt=30,31";
      ::execl(URLSKIP_TOOL_PATH, URLSKIP_TOOL_PATH, "db", "build", "--hosts", hosts.c_str(),
              "--list", plain.c_str(), "--adblock", rules.c_str(), "-o", output.c_str(),
              static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    // wait4 fills in the usage of this child alone; RUSAGE_CHILDREN would give the largest peak
    // among all children waited for so far.
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("urlskip db build failed");
      return;
    }
    // Linux reports ru_maxrss in KiB.
    peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
    cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  Result<PlatformFile> file = PlatformFile::openForReading(output);
  Result<CategoryDatabase> db = parseDatabase(std::move(file).value());
  // A database that fails to parse counts as 0 entries, which the peak_per_table counter checks
  // before dividing.
  const double entries = db.ok() ? static_cast<double>(db->domainEntries().size()) : 0;
  state.counters["names"] = static_cast<double>(lists.names);
  state.counters["entries"] = entries;
  state.counters["cpu_s"] = cpuSeconds;
  state.counters["peak_MiB"] = peakBytes / (1 << 20);
  state.counters["table_MiB"] = entries * 12 / (1 << 20);
  // With 1,000,000 entries the table is 12,000,000 bytes, so a peak of 24,000,000 bytes gives 2.0.
  state.counters["peak_per_table"] = entries == 0 ? 0 : peakBytes / (entries * 12);
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(output)) / (1 << 20);
}
// Real time is used because the work happens in the child, whose CPU time is not part of this
// process's own.
BENCHMARK(BM_BuildFromLists)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace urlskip

int main(int argc, char** argv) {
  urlskip::useCRuntimeHeap();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs last because the cached lists serve every run of their size.
  urlskip::cleanUp();
  return 0;
}
