// chooseDomain against libpsl's psl_registrable_domain over the same corpus of hosts, in one run.
//
// The corpus is generated reproducibly (fixed seed): two to five labels under common and
// long-tail suffixes, "www" prefixes, IPv4 literals and unknown top-level domains. The goal is
// at most a tenth of libpsl's time per host; the ratio is printed after the runs. The
// "allocations" counters count the core's allocation hooks and the global operator new during
// the timed loops; both must stay 0.
#include <benchmark/benchmark.h>
#include <libpsl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_random.h"
#include "src/base/allocation_hooks.h"
#include "src/url/suffix_match.h"
#include "src/url/url_host.h"
#include "tests/support/global_new_counter.h"

using urlskip::testing_support::globalNewCount;

namespace {

constexpr size_t kCorpusSize = 100000;

std::atomic<size_t> hookAllocationCount{0};
void* countingAllocate(size_t size) {
  hookAllocationCount.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}
void* countingReallocate(void* block, size_t size) {
  hookAllocationCount.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(block, size);
}

using urlskip::bench::Random;

const char* const kCommonSuffixes[] = {
    "com",   "com", "com", "com", "com",  "com", "net", "org", "org",    "de",
    "co.uk", "io",  "ru",  "jp",  "fr",   "it",  "nl",  "br",  "com.br", "com.au",
    "co.jp", "pl",  "in",  "cn",  "info", "edu", "gov", "ca",  "es",     "ch",
};
const char* const kLongTailSuffixes[] = {
    "ac.uk",
    "gov.uk",
    "org.uk",
    "ltd.uk",
    "edu.au",
    "net.au",
    "gov.in",
    "co.in",
    "ac.jp",
    "ne.jp",
    "kawasaki.jp",
    "city.kobe.jp",
    "k12.ca.us",
    "pvt.k12.ma.us",
    "lib.ny.us",
    "com.mx",
    "gob.mx",
    "co.za",
    "org.za",
    "com.tr",
    "gen.tr",
    "com.cn",
    "xn--55qx5d.cn",
    "xn--p1ai",
    "co.kr",
    "or.kr",
    "nom.br",
    "blog.br",
    "ck",
    "www.ck",
    "github.io",
    "blogspot.com",
    "herokuapp.com",
    "pages.dev",
    "web.app",
    "bo.nordland.no",
    "nordland.no",
    "hedmark.no",
    "museum",
    "travel",
    "photography",
    "xn--fiqs8s",
    "com.sg",
    "edu.sg",
    "co.nz",
    "govt.nz",
    "cloudfront.net",
    "azurewebsites.net",
    "sch.uk",
    "police.uk",
};
const char* const kUnknownTlds[] = {"lan",     "local",   "internal", "corp",        "home",
                                    "invalid", "example", "test",     "localdomain", "intranet"};
const char* const kSyllables[] = {"ka",   "ro",  "mi",  "shop", "net",   "web",  "tech", "data",
                                  "blue", "sun", "go",  "app",  "cloud", "news", "zen",  "lo",
                                  "max",  "pro", "top", "bit",  "star",  "line", "hub",  "box"};

std::string randomLabel(Random& random) {
  std::string label;
  const size_t parts = 1 + random.below(3);
  for (size_t i = 0; i < parts; ++i) {
    if (i > 0 && random.percent(20)) label += '-';
    label += kSyllables[random.below(std::size(kSyllables))];
  }
  if (random.percent(15)) label += std::to_string(random.below(100));
  return label;
}

std::string randomHost(Random& random) {
  const unsigned roll = static_cast<unsigned>(random.below(100));
  if (roll < 5) {  // IPv4 literals
    std::string host;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) host += '.';
      host += std::to_string(random.below(256));
    }
    return host;
  }
  std::string suffix;
  if (roll < 10) {
    suffix = kUnknownTlds[random.below(std::size(kUnknownTlds))];
  } else if (roll < 30) {
    suffix = kLongTailSuffixes[random.below(std::size(kLongTailSuffixes))];
  } else {
    suffix = kCommonSuffixes[random.below(std::size(kCommonSuffixes))];
  }
  // Two to five labels in all, counting the suffix's own.
  size_t suffixLabels = 1;
  for (const char c : suffix) suffixLabels += c == '.';
  const size_t labels = 2 + random.below(4);
  std::string host = suffix;
  for (size_t i = suffixLabels; i < labels || i == suffixLabels; ++i) {
    host = randomLabel(random) + "." + host;
  }
  if (random.percent(30)) host = "www." + host;
  return host;
}

struct Corpus {
  std::vector<std::string> hosts;
  std::vector<urlskip::HostView> views;  // into `hosts`
  std::vector<std::string> urls;
  std::vector<std::string> longUrls;  // the same URLs with a path and query of about 200 bytes
};

const Corpus& corpus() {
  static const Corpus built = [] {
    Corpus c;
    Random random(20230209);
    c.hosts.reserve(kCorpusSize);
    for (size_t i = 0; i < kCorpusSize; ++i) c.hosts.push_back(randomHost(random));
    for (const std::string& host : c.hosts) {
      urlskip::InlineText<256> workingCopy;
      const urlskip::Result<urlskip::HostView> view = urlskip::extractHost(host, workingCopy);
      c.views.push_back({host, view->labelCount, view->wwwLength});
      c.urls.push_back("https://" + host + "/index.html?q=" + std::to_string(host.size()));
    }
    // Allocated after the short URLs, so that each list's texts lie in allocation order.
    for (const std::string& url : c.urls) {
      c.longUrls.push_back(url + "&path=/A/Long/Mixed/Case/Path/" + std::string(150, 'X') +
                           "/end.html");
    }
    return c;
  }();
  return built;
}

// Installs the counting hooks for the lifetime of the object and reports what was counted.
class AllocationCount {
 public:
  AllocationCount() : saved_(urlskip::allocationHooks) {
    urlskip::allocationHooks = {countingAllocate, std::free, countingReallocate};
    hooks_ = hookAllocationCount.load();
    news_ = globalNewCount.load();
  }
  ~AllocationCount() { urlskip::allocationHooks = saved_; }
  void report(benchmark::State& state) const {
    state.counters["allocations"] =
        static_cast<double>(hookAllocationCount.load() - hooks_ + globalNewCount.load() - news_);
  }

 private:
  urlskip::AllocationHooks saved_;
  size_t hooks_;
  size_t news_;
};

void BM_ChooseDomain(benchmark::State& state) {
  const Corpus& c = corpus();
  (void)urlskip::chooseDomain(c.views[0]);  // builds the lookup index
  size_t found = 0;
  AllocationCount count;
  for (auto _ : state) {
    for (const urlskip::HostView& view : c.views) {
      const urlskip::Result<urlskip::DomainChoice> choice = urlskip::chooseDomain(view);
      found += choice.ok();
      benchmark::DoNotOptimize(choice);
    }
  }
  count.report(state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.views.size()));
  state.counters["ns_per_host"] =
      benchmark::Counter(static_cast<double>(state.iterations() * c.views.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["domains"] = static_cast<double>(found / state.iterations());
}
BENCHMARK(BM_ChooseDomain);

// The host extraction alone, on the same URLs (Arg 0) and on them with a path and query that make
// them longer than the working copy's 256 inline bytes (Arg 1): only the host is copied, so the
// allocations counter stays 0 there too. Arg 1's time is mostly that of reading a larger corpus.
void BM_ExtractHost(benchmark::State& state) {
  const Corpus& c = corpus();
  const std::vector<std::string>& urls = state.range(0) == 0 ? c.urls : c.longUrls;
  AllocationCount count;
  for (auto _ : state) {
    for (const std::string& url : urls) {
      urlskip::InlineText<256> workingCopy;
      const urlskip::Result<urlskip::HostView> host = urlskip::extractHost(url, workingCopy);
      benchmark::DoNotOptimize(host);
    }
  }
  count.report(state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * urls.size()));
  state.counters["ns_per_url"] =
      benchmark::Counter(static_cast<double>(state.iterations() * urls.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExtractHost)->Arg(0)->Arg(1);

void BM_ExtractHostAndChooseDomain(benchmark::State& state) {
  const Corpus& c = corpus();
  AllocationCount count;
  for (auto _ : state) {
    for (const std::string& url : c.urls) {
      urlskip::InlineText<256> workingCopy;
      const urlskip::Result<urlskip::HostView> host = urlskip::extractHost(url, workingCopy);
      const urlskip::Result<urlskip::DomainChoice> choice = urlskip::chooseDomain(*host);
      benchmark::DoNotOptimize(choice);
    }
  }
  count.report(state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.urls.size()));
  state.counters["ns_per_url"] =
      benchmark::Counter(static_cast<double>(state.iterations() * c.urls.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExtractHostAndChooseDomain);

void BM_LibpslRegistrableDomain(benchmark::State& state) {
  const Corpus& c = corpus();
  const psl_ctx_t* psl = psl_builtin();
  if (psl == nullptr) {
    state.SkipWithError("libpsl has no built-in list");
    return;
  }
  size_t found = 0;
  for (auto _ : state) {
    for (const std::string& host : c.hosts) {
      const char* domain = psl_registrable_domain(psl, host.c_str());
      found += domain != nullptr;
      benchmark::DoNotOptimize(domain);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.hosts.size()));
  state.counters["ns_per_host"] =
      benchmark::Counter(static_cast<double>(state.iterations() * c.hosts.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["domains"] = static_cast<double>(found / state.iterations());
}
BENCHMARK(BM_LibpslRegistrableDomain);

// Keeps the console output and remembers the CPU time per host of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto counter = run.counters.find("ns_per_host");
      if (counter != run.counters.end() && run.run_type == Run::RT_Iteration) {
        nsPerHost_[run.run_name.function_name] = counter->second.value * 1e9;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio() const {
    const auto ours = nsPerHost_.find("BM_ChooseDomain");
    const auto reference = nsPerHost_.find("BM_LibpslRegistrableDomain");
    if (ours == nsPerHost_.end() || reference == nsPerHost_.end()) return;
    std::printf("\nchooseDomain %.1f ns/host, libpsl %.1f ns/host: ratio %.3f (goal <= 0.100)\n",
                ours->second, reference->second, ours->second / reference->second);
  }

 private:
  std::map<std::string, double> nsPerHost_;
};

}  // namespace

int main(int argc, char** argv) {
  urlskip::useCRuntimeHeap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio();
  benchmark::Shutdown();
  return 0;
}
