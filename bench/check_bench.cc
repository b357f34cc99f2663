// Whole URL checks (checkUrl) over a realistic corpus against a database of 1,000,000 names.
//
// The corpus (100,000 URLs, fixed seed) mixes schemes, userinfo, www and other subdomains,
// ports, paths, queries, fragments, IPv4 hosts and mixed letter case; the database, built with
// the database tools' encoder and loaded from a temporary folder, holds most of the corpus'
// registrable domains, some of their subdomains, and random names up to 1,000,000 entries.
//
// Reported:
//  - BM_CheckUrl: ns per whole check on one thread, next to BM_LibpslRegistrableDomain (libpsl's
//    psl_registrable_domain with its built-in list) on the hosts of the same URLs; the ratio is
//    printed after the runs (goal: at most 0.35).
//  - BM_CheckUrlWhileReloading/threads:N: checks per second on N threads while one more thread
//    reloads the database from its file every 10 ms; the scaling efficiency against one thread
//    is printed after the runs (goal: at least 0.9 at all cores).
//  - The same two through a std::atomic<std::shared_ptr> snapshot instead of the engine's
//    shared reference, to show the margin.
#include <benchmark/benchmark.h>
#include <libpsl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bench/bench_random.h"
#include "src/db/category_database.h"
#include "src/db/parser.h"
#include "src/base/allocation_hooks.h"
#include "src/base/text_buffer.h"
#include "src/port/platform_file.h"
#include "src/engine/public_api.h"
#include "src/url/url_host.h"
#include "src/engine/url_lookup.h"
#include "src/base/utf8.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/raw_database.h"

namespace {

constexpr size_t kCorpusSize = 100000;
constexpr size_t kDatabaseSize = 1000000;
constexpr size_t kCorpusDomains = 60000;
constexpr auto kReloadInterval = std::chrono::milliseconds(10);

using urlskip::bench::Random;

const char* const kSuffixes[] = {
    "com", "com", "com", "com", "com", "com", "com", "net", "net", "org", "org", "de", "co.uk",
    "io",  "ru",  "jp",  "fr",  "it",  "nl",  "br",  "com.br", "com.au", "co.jp", "pl", "in",
    "cn",  "info", "edu", "gov", "ca", "es", "ch", "se", "org.uk", "ac.uk", "com.cn", "tv",
};
const char* const kSubdomains[] = {"m", "api", "cdn", "static", "mail", "shop", "news", "img2",
                                   "login", "docs", "blog", "video"};
const char* const kSchemes[] = {"https://", "https://", "https://", "http://", "http://",
                                "ftp://", "", ""};

std::string randomLabel(Random& random, size_t minLength, size_t maxLength) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const size_t length = minLength + random.below(maxLength - minLength + 1);
  std::string label;
  for (size_t i = 0; i < length; ++i) {
    label += kLetters[i == 0 ? random.below(26) : random.below(sizeof(kLetters) - 1)];
  }
  return label;
}

struct Fixture {
  std::vector<std::string> urls;
  std::vector<std::string> hosts;  // lower-cased, as the check sees them
  std::string folder;
  LookupEngine engine{};
  std::shared_ptr<const urlskip::CategoryDatabase> sharedPtrDatabase;
  std::atomic<std::shared_ptr<const urlskip::CategoryDatabase>> atomicShared;
  double parseMilliseconds = 0;
};

std::shared_ptr<const urlskip::CategoryDatabase> parseFile(const std::string& folder) {
  auto file = urlskip::PlatformFile::openForReading(folder + "/prsm.db");
  if (!file.ok()) return nullptr;
  auto database = urlskip::parseDatabase(std::move(file).value());
  if (!database.ok()) return nullptr;
  return std::make_shared<const urlskip::CategoryDatabase>(std::move(database).value());
}

Fixture& fixture() {
  static Fixture* instance = [] {
    auto* f = new Fixture;
    Random random(20240611);

    // The corpus' registrable domains; the first one is the tracked domain.
    std::vector<std::string> domains = {"google.com"};
    while (domains.size() < kCorpusDomains) {
      domains.push_back(randomLabel(random, 3, 14) + "." +
                        kSuffixes[random.below(std::size(kSuffixes))]);
    }

    // The database: 92% of the corpus' domains, some subdomains, and random names.
    std::vector<std::pair<std::string, uint32_t>> names;
    std::unordered_set<std::string> seen;  // a repeated name would repeat a key
    names.reserve(kDatabaseSize);
    auto add = [&names, &seen](std::string name, uint32_t value) {
      if (seen.insert(name).second) names.emplace_back(std::move(name), value);
    };
    for (const std::string& domain : domains) {
      if (!random.percent(92)) continue;
      uint32_t value = 1 + static_cast<uint32_t>(random.below(200));
      if (random.percent(8)) {
        value |= urlskip::kDescendFlag;
        for (const char* sub : kSubdomains) {
          if (random.percent(25)) {
            add(std::string(sub) + "." + domain, 1 + static_cast<uint32_t>(random.below(200)));
          }
        }
      }
      if (random.percent(5)) value |= urlskip::kMarkFlag;
      add(domain, value);
    }
    while (names.size() < kDatabaseSize) {
      add(randomLabel(random, 4, 16) + "." + kSuffixes[random.below(std::size(kSuffixes))],
          1 + static_cast<uint32_t>(random.below(200)));
    }
    std::vector<uint8_t> categories;
    std::vector<uint32_t> offsets;
    for (int c = 0; c < 200; ++c) {
      offsets.push_back(static_cast<uint32_t>(categories.size()));
      const size_t count = 1 + random.below(3);
      for (size_t k = 0; k < count; ++k) categories.push_back(static_cast<uint8_t>(random.below(91)));
    }
    const auto bytes = urlskip::dbtools::encodeDatabaseFile(
        urlskip::dbtools::rawDatabaseFromNames(names, categories, offsets), {6, false});
    std::string pattern = (std::filesystem::temp_directory_path() / "urlskip-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    f->folder = pattern;
    std::ofstream(f->folder + "/prsm.db", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    // The URLs: domains drawn with a skew towards the popular ones.
    for (size_t i = 0; i < kCorpusSize; ++i) {
      std::string host;
      if (random.percent(2)) {
        host = std::to_string(random.below(223) + 1) + "." + std::to_string(random.below(256)) + "." +
               std::to_string(random.below(256)) + "." + std::to_string(random.below(256));
      } else {
        const size_t r = random.below(kCorpusDomains);
        const size_t index = random.percent(50) ? r % 500 : r;
        if (random.percent(30)) host = "www.";
        else if (random.percent(15)) host = std::string(kSubdomains[random.below(std::size(kSubdomains))]) + ".";
        host += domains[index];
      }
      std::string url = kSchemes[random.below(std::size(kSchemes))];
      if (random.percent(3)) url += "user:secret@";
      const size_t hostStart = url.size();
      url += host;
      if (random.percent(5)) url += ":" + std::to_string(1024 + random.below(60000));
      if (random.percent(75)) {
        const size_t segments = 1 + random.below(4);
        for (size_t s = 0; s < segments; ++s) url += "/" + randomLabel(random, 2, 12);
        if (random.percent(30)) url += ".html";
      }
      if (random.percent(30)) url += "?q=" + randomLabel(random, 3, 20) + "&lang=en";
      if (random.percent(5)) url += "#section-" + randomLabel(random, 1, 6);
      if (random.percent(12)) {
        for (size_t k = hostStart; k < url.size(); ++k) {
          if (random.percent(40) && url[k] >= 'a' && url[k] <= 'z') url[k] = static_cast<char>(url[k] - 32);
        }
      }
      f->urls.push_back(std::move(url));
    }
    for (const std::string& url : f->urls) {
      urlskip::InlineText<256> copy;
      const auto view = urlskip::extractHost(url, copy);
      f->hosts.emplace_back(view.ok() ? std::string(view->host) : std::string());
    }

    if (!createLookupEngine(&f->engine)) std::abort();
    const auto start = std::chrono::steady_clock::now();
    if (!reloadFromFolder(&f->engine, f->folder.c_str())) std::abort();
    f->parseMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    f->sharedPtrDatabase = parseFile(f->folder);
    if (f->sharedPtrDatabase == nullptr) std::abort();
    f->atomicShared.store(f->sharedPtrDatabase);
    return f;
  }();
  return *instance;
}

// One whole check through the public operation, outputs included.
inline bool checkOne(LookupEngine* engine, const std::string& url, uint64_t& sink) {
  uint32_t domainValue, resultKind;
  uint8_t flag, reserved0, reserved1;
  uint64_t low, high;
  const CheckUrlRequest request{&domainValue, &resultKind, &flag, &reserved0, &reserved1,
                                &low,         &high,       url.c_str()};
  const bool answer = checkUrl(engine, &request);
  sink += domainValue + low;
  return answer;
}

// The same check with the snapshot taken from a std::atomic<std::shared_ptr>.
inline bool checkOneThroughSharedPtr(Fixture& f, const std::string& url, uint64_t& sink) {
  const std::string_view text(url.c_str(), std::strlen(url.c_str()));
  if (!urlskip::isWellFormedUtf8(text)) return false;
  const std::shared_ptr<const urlskip::CategoryDatabase> snapshot = f.atomicShared.load();
  urlskip::LookupResult result;
  const urlskip::Status status = urlskip::lookupUrlIn(*snapshot, f.engine, text, result);
  sink += result.domainValue + result.categoryMaskLow;
  return status.ok();
}

void BM_CheckUrl(benchmark::State& state) {
  Fixture& f = fixture();
  uint64_t sink = 0;
  size_t succeeded = 0;
  for (auto _ : state) {
    for (const std::string& url : f.urls) succeeded += checkOne(&f.engine, url, sink);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["ns_per_item"] = benchmark::Counter(
      static_cast<double>(f.urls.size()), benchmark::Counter::kIsIterationInvariantRate |
                                              benchmark::Counter::kInvert);
  state.counters["succeeded"] = static_cast<double>(succeeded / state.iterations());
}
BENCHMARK(BM_CheckUrl)->Unit(benchmark::kMillisecond);

// The same checks over the first 1,000 URLs only: their names stay in the caches, so this is
// the check's own cost without the memory latency of a 1,000,000-name table.
void BM_CheckUrlCached(benchmark::State& state) {
  Fixture& f = fixture();
  uint64_t sink = 0;
  const size_t count = 1000;
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) checkOne(&f.engine, f.urls[i], sink);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["ns_per_item"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckUrlCached)->Unit(benchmark::kMicrosecond);

void BM_CheckUrlSharedPtr(benchmark::State& state) {
  Fixture& f = fixture();
  uint64_t sink = 0;
  for (auto _ : state) {
    for (const std::string& url : f.urls) checkOneThroughSharedPtr(f, url, sink);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["ns_per_item"] = benchmark::Counter(
      static_cast<double>(f.urls.size()), benchmark::Counter::kIsIterationInvariantRate |
                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckUrlSharedPtr)->Unit(benchmark::kMillisecond);

void BM_LibpslRegistrableDomain(benchmark::State& state) {
  Fixture& f = fixture();
  const psl_ctx_t* psl = psl_builtin();
  if (psl == nullptr) {
    state.SkipWithError("libpsl has no built-in list");
    return;
  }
  size_t found = 0;
  for (auto _ : state) {
    for (const std::string& host : f.hosts) {
      const char* domain = psl_registrable_domain(psl, host.c_str());
      benchmark::DoNotOptimize(domain);
      found += domain != nullptr;
    }
  }
  state.counters["ns_per_item"] = benchmark::Counter(
      static_cast<double>(f.hosts.size()), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
  state.counters["domains"] = static_cast<double>(found / state.iterations());
}
BENCHMARK(BM_LibpslRegistrableDomain)->Unit(benchmark::kMillisecond);

// A thread that reloads the database from its file every 10 ms while the benchmark runs.
class Reloader {
 public:
  template <typename Reload>
  explicit Reloader(Reload reload)
      : thread_([this, reload] {
          while (!stop_.load()) {
            reload();
            reloads_.fetch_add(1);
            std::this_thread::sleep_for(kReloadInterval);
          }
        }) {}
  ~Reloader() {
    stop_ = true;
    thread_.join();
  }
  uint64_t reloads() const { return reloads_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> reloads_{0};
  std::thread thread_;
};

std::unique_ptr<Reloader> activeReloader;

template <bool kSharedPtr>
void checksWhileReloading(benchmark::State& state) {
  Fixture& f = fixture();
  if (state.thread_index() == 0) {
    if constexpr (kSharedPtr) {
      activeReloader = std::make_unique<Reloader>([&f] {
        if (auto fresh = parseFile(f.folder)) f.atomicShared.store(std::move(fresh));
      });
    } else {
      activeReloader = std::make_unique<Reloader>(
          [&f] { (void)reloadFromFolder(&f.engine, f.folder.c_str()); });
    }
  }
  uint64_t sink = 0;
  size_t next = static_cast<size_t>(state.thread_index()) * 7919 % f.urls.size();
  for (auto _ : state) {
    if constexpr (kSharedPtr) {
      checkOneThroughSharedPtr(f, f.urls[next], sink);
    } else {
      checkOne(&f.engine, f.urls[next], sink);
    }
    if (++next == f.urls.size()) next = 0;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["reloads"] = static_cast<double>(activeReloader->reloads());
    activeReloader.reset();
  }
}

void BM_CheckUrlWhileReloading(benchmark::State& state) { checksWhileReloading<false>(state); }
void BM_CheckUrlSharedPtrWhileReloading(benchmark::State& state) {
  checksWhileReloading<true>(state);
}

void threadCounts(benchmark::internal::Benchmark* benchmark) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int threads : {1, 2, 4, 8}) {
    if (threads < cores) benchmark->Threads(threads);
  }
  benchmark->Threads(cores);
  benchmark->UseRealTime()->MinTime(2.0);
}
BENCHMARK(BM_CheckUrlWhileReloading)->Apply(threadCounts);
BENCHMARK(BM_CheckUrlSharedPtrWhileReloading)->Apply(threadCounts);

// Keeps the console output and prints the ratio and the scaling efficiencies after the runs.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.run_name.function_name;
      if (const auto counter = run.counters.find("ns_per_item"); counter != run.counters.end()) {
        nsPerItem_[name] = counter->second.value * 1e9;
      }
      if (const auto rate = run.counters.find("items_per_second"); rate != run.counters.end()) {
        rates_[name][static_cast<int>(run.threads)] = rate->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printSummary(double parseMilliseconds, bool indexed) const {
    std::printf("\nDatabase of %zu names (%s search) parsed and published in %.1f ms.\n",
                kDatabaseSize, indexed ? "indexed" : "binary", parseMilliseconds);
    const auto ours = nsPerItem_.find("BM_CheckUrl");
    const auto sharedPtr = nsPerItem_.find("BM_CheckUrlSharedPtr");
    const auto reference = nsPerItem_.find("BM_LibpslRegistrableDomain");
    if (ours != nsPerItem_.end() && reference != nsPerItem_.end()) {
      std::printf("checkUrl %.1f ns/check, libpsl %.1f ns/host: ratio %.3f (goal <= 0.35)\n",
                  ours->second, reference->second, ours->second / reference->second);
    }
    if (sharedPtr != nsPerItem_.end() && reference != nsPerItem_.end()) {
      std::printf("std::atomic<std::shared_ptr> check %.1f ns/check: ratio %.3f\n",
                  sharedPtr->second, sharedPtr->second / reference->second);
    }
    for (const auto& [name, byThreads] : rates_) {
      const auto single = byThreads.find(1);
      if (single == byThreads.end()) continue;
      std::printf("%s:\n", name.c_str());
      for (const auto& [threads, rate] : byThreads) {
        std::printf("  %2d threads: %12.0f checks/s, efficiency %.3f\n", threads, rate,
                    rate / (threads * single->second));
      }
    }
  }

 private:
  std::map<std::string, double> nsPerItem_;
  std::map<std::string, std::map<int, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  urlskip::useCRuntimeHeap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture& f = fixture();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary(f.parseMilliseconds, f.sharedPtrDatabase->usesIndexedSearch());
  benchmark::Shutdown();
  destroyLookupEngine(&f.engine);
  std::error_code ignored;
  std::filesystem::remove_all(f.folder, ignored);
  return 0;
}
