// Whole URL checks (checkUrl) over a realistic corpus against a database of 1,000,000 names
// (--database_entries=N for another size, e.g. 10000000).
//
// The corpus (100,000 URLs, fixed seed) mixes schemes, userinfo, www and other subdomains,
// ports, paths, queries, fragments, IPv4 hosts and mixed letter case; the database, built with
// the database tools' encoder and loaded from a temporary folder, holds most of the corpus'
// registrable domains, some of their subdomains, and random names up to the database's size.
// Two engines load it: one without result caches (the check itself) and one with them.
//
// Reported (ratios are of medians when run with --benchmark_repetitions, all from one run;
// BM_Paired gives the same ratios from lanes interleaved chunk by chunk, the figures to quote on
// a shared machine):
//  - BM_CheckUrl: ns per whole check on one thread without the cache, next to BM_Floor (one MD5
//    of each URL's registrable domain plus one dependent load from a table of the database's
//    size) and BM_LibpslRegistrableDomain (libpsl's psl_registrable_domain with its built-in
//    list) on the hosts of the same URLs. Goals: check / floor <= 1.6, check / libpsl <= 0.4.
//  - BM_ZipfStream/BM_UniformStream, cached and uncached: 1,000,000 URLs over the database's
//    first 1,000,000 names as hosts, drawn with Zipf (s = 1) or uniform popularity, next to libpsl
//    on the same hosts. Goals: Zipf with the cache <= 0.1 x libpsl; uniform with the cache
//    <= 1.05 x without.
//  - BM_Paired/warm, zipf_drawn, mixed, hotshare, miss: paired lanes (cached / uncached / libpsl)
//    over streams drawn while they run (see BM_PairedDrawn), with the cache's sampled hit rate,
//    break-even rate and measured costs. Goals: warm hit <= 35 ns and <= 0.09 x libpsl; endless
//    Zipf <= 0.25 x libpsl; mixed 50/50 Zipf/uniform <= 0.4 x libpsl; half on 1,000 hot hosts
//    >= 1.5 x faster cached; a miss while the cache serves <= 1.1 x uncached; uniform <= 1.03 x.
//  - BM_CpuPerCheckWhileReloading/threads:N, cached and uncached: CPU ns per check of the checking
//    threads (their own thread CPU clocks) on 1, 8 and all threads while one more thread reloads
//    the database every 10 ms, and the wall-clock rate. Goal: CPU ns per check at all threads
//    <= 1.1 x at one thread. Wall-clock efficiency is printed too; on a shared machine it says
//    as much about the neighbours as about the check. BM_CpuPerFloorItem measures the floor the
//    same way: how much the shared caches and memory alone add as threads are added.
//  - BM_LongHost: one check of a URL that is one host of 64 KiB to 1 MiB of dots or of "a."
//    labels: the cost grows linearly (goal: 1 MiB of dots well under 10 ms).
//  - BM_CheckUrlWhileReloading and the std::atomic<std::shared_ptr> variants as before.
#include <benchmark/benchmark.h>
#include <libpsl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include "src/base/allocation_hooks.h"
#include "src/base/text_buffer.h"
#include "src/base/utf8.h"
#include "src/db/category_database.h"
#include "src/db/md5.h"
#include "src/db/parser.h"
#include "src/engine/lookup_engine.h"
#include "src/engine/public_api.h"
#include "src/engine/result_cache.h"
#include "src/engine/shared_database.h"
#include "src/engine/url_lookup.h"
#include "src/port/platform_file.h"
#include "src/url/suffix_match.h"
#include "src/url/url_host.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/raw_database.h"

namespace {

constexpr size_t kCorpusSize = 100000;
constexpr size_t kCorpusDomains = 60000;
constexpr size_t kStreamHosts = 1000000;
constexpr size_t kStreamLength = 1000000;
size_t databaseEntries = 1000000;  // --database_entries=N
constexpr auto kReloadInterval = std::chrono::milliseconds(10);

using urlskip::bench::Random;

const char* const kSuffixes[] = {
    "com",    "com",    "com",   "com",    "com",   "com",    "com",  "net", "net", "org",
    "org",    "de",     "co.uk", "io",     "ru",    "jp",     "fr",   "it",  "nl",  "br",
    "com.br", "com.au", "co.jp", "pl",     "in",    "cn",     "info", "edu", "gov", "ca",
    "es",     "ch",     "se",    "org.uk", "ac.uk", "com.cn", "tv",
};
const char* const kSubdomains[] = {"m",    "api",  "cdn",   "static", "mail", "shop",
                                   "news", "img2", "login", "docs",   "blog", "video"};
const char* const kSchemes[] = {"https://", "https://", "https://", "http://",
                                "http://",  "ftp://",   "",         ""};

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
  std::vector<std::string> hosts;     // lower-cased, as the check sees them
  std::vector<std::string> domains;   // the registrable domains of the URLs that have one
  std::vector<std::string> domainOf;  // per URL: its registrable domain, or empty
  std::vector<uint8_t> floorTable;    // as many 12-byte entries as the database has
  std::vector<std::string> zipfUrls;
  std::vector<std::string> zipfHosts;
  std::vector<std::string> uniformUrls;
  std::vector<std::string> uniformHosts;
  // The drawn streams' material: a URL and a host for each of the database's first names, the
  // Zipf cumulative weights of their ranks and the name of each rank.
  std::vector<std::string> nameUrls;
  std::vector<std::string> nameHosts;
  std::vector<double> zipfCumulative;
  std::vector<size_t> rankToName;
  std::string folder;
  LookupEngine engine{};        // its databases have no result cache
  LookupEngine cachedEngine{};  // its databases have one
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
    names.reserve(databaseEntries);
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
    while (names.size() < databaseEntries) {
      add(randomLabel(random, 4, 16) + "." + kSuffixes[random.below(std::size(kSuffixes))],
          1 + static_cast<uint32_t>(random.below(200)));
    }
    std::vector<uint8_t> categories;
    std::vector<uint32_t> offsets;
    for (int c = 0; c < 200; ++c) {
      offsets.push_back(static_cast<uint32_t>(categories.size()));
      const size_t count = 1 + random.below(3);
      for (size_t k = 0; k < count; ++k)
        categories.push_back(static_cast<uint8_t>(random.below(91)));
    }
    const auto bytes = urlskip::dbtools::encodeDatabaseFile(
        urlskip::dbtools::rawDatabaseFromNames(names, categories, offsets), {6, false});
    std::string pattern =
        (std::filesystem::temp_directory_path() / "urlskip-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    f->folder = pattern;
    std::ofstream(f->folder + "/prsm.db", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    // The URLs: domains drawn with a skew towards the popular ones.
    for (size_t i = 0; i < kCorpusSize; ++i) {
      std::string host;
      if (random.percent(2)) {
        host = std::to_string(random.below(223) + 1) + "." + std::to_string(random.below(256)) +
               "." + std::to_string(random.below(256)) + "." + std::to_string(random.below(256));
      } else {
        const size_t r = random.below(kCorpusDomains);
        const size_t index = random.percent(50) ? r % 500 : r;
        if (random.percent(30))
          host = "www.";
        else if (random.percent(15))
          host = std::string(kSubdomains[random.below(std::size(kSubdomains))]) + ".";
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
          if (random.percent(40) && url[k] >= 'a' && url[k] <= 'z')
            url[k] = static_cast<char>(url[k] - 32);
        }
      }
      f->urls.push_back(std::move(url));
    }
    for (const std::string& url : f->urls) {
      urlskip::InlineText<256> copy;
      const auto view = urlskip::extractHost(url, copy);
      f->hosts.emplace_back(view.ok() ? std::string(view->host) : std::string());
      f->domainOf.emplace_back();
      if (!view.ok()) continue;
      const auto choice = urlskip::chooseDomain(*view);
      if (choice.ok()) {
        f->domains.emplace_back(choice->domain);
        f->domainOf.back() = choice->domain;
      }
    }
    f->floorTable.resize(databaseEntries * 12);
    for (size_t i = 0; i < f->floorTable.size(); i += 8) {
      const uint64_t word = random.next();
      std::memcpy(f->floorTable.data() + i, &word, std::min<size_t>(8, f->floorTable.size() - i));
    }

    // The streams: the database's first names as hosts, Zipf (s = 1) or uniform popularity.
    const size_t hostCount = std::min(kStreamHosts, names.size());
    std::vector<double> cumulative(hostCount);
    double sum = 0;
    for (size_t i = 0; i < hostCount; ++i) cumulative[i] = sum += 1.0 / static_cast<double>(i + 1);
    std::vector<size_t> rankToName(hostCount);
    for (size_t i = 0; i < hostCount; ++i) rankToName[i] = i;
    for (size_t i = hostCount; i > 1; --i)
      std::swap(rankToName[i - 1], rankToName[random.below(i)]);
    auto addUrl = [&names](std::vector<std::string>& urls, std::vector<std::string>& hosts,
                           size_t name) {
      hosts.push_back(names[name].first);
      // Built by appending: g++ 12 warns falsely on "literal" + std::string temporaries.
      urls.push_back(std::string("https://").append(names[name].first).append("/index.html"));
    };
    for (size_t i = 0; i < hostCount; ++i) addUrl(f->nameUrls, f->nameHosts, i);
    f->zipfCumulative = cumulative;
    f->rankToName = rankToName;
    for (size_t i = 0; i < kStreamLength; ++i) {
      const double target = static_cast<double>(random.next() >> 11) * 0x1.0p-53 * sum;
      const size_t rank = static_cast<size_t>(
          std::lower_bound(cumulative.begin(), cumulative.end(), target) - cumulative.begin());
      addUrl(f->zipfUrls, f->zipfHosts, rankToName[std::min(rank, hostCount - 1)]);
      addUrl(f->uniformUrls, f->uniformHosts, random.below(hostCount));
    }

    urlskip::setResultCachesEnabled(false);
    if (!createLookupEngine(&f->engine)) std::abort();
    const auto start = std::chrono::steady_clock::now();
    if (!reloadFromFolder(&f->engine, f->folder.c_str())) std::abort();
    f->parseMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    urlskip::setResultCachesEnabled(true);
    if (!createLookupEngine(&f->cachedEngine)) std::abort();
    if (!reloadFromFolder(&f->cachedEngine, f->folder.c_str())) std::abort();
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
  const CheckUrlRequest request{&domainValue, &resultKind, &flag, &reserved0,
                                &reserved1,   &low,        &high, url.c_str()};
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
      static_cast<double>(f.urls.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
  state.counters["ns_per_item"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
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
      static_cast<double>(f.urls.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
      static_cast<double>(f.hosts.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["domains"] = static_cast<double>(found / state.iterations());
}
BENCHMARK(BM_LibpslRegistrableDomain)->Unit(benchmark::kMillisecond);

// The floor of a check: one MD5 of the registrable domain and one load that depends on it from
// a table of the database's size.
void BM_Floor(benchmark::State& state) {
  Fixture& f = fixture();
  const uint8_t* table = f.floorTable.data();
  const size_t entries = f.floorTable.size() / 12;
  uint64_t sink = 0;
  for (auto _ : state) {
    for (const std::string& domain : f.domains) {
      const uint64_t key = urlskip::md5Low64(domain.data(), domain.size());
      const auto index = static_cast<size_t>(((key >> 32) * entries) >> 32);
      uint32_t value;
      std::memcpy(&value, table + index * 12 + 8, sizeof value);
      sink += value;
    }
  }
  benchmark::DoNotOptimize(sink);
  state.counters["ns_per_item"] = benchmark::Counter(
      static_cast<double>(f.domains.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

void runStream(benchmark::State& state, LookupEngine* engine,
               const std::vector<std::string>& urls) {
  uint64_t sink = 0;
  for (auto _ : state) {
    for (const std::string& url : urls) checkOne(engine, url, sink);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["ns_per_item"] = benchmark::Counter(
      static_cast<double>(urls.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void runLibpsl(benchmark::State& state, const std::vector<std::string>& hosts) {
  const psl_ctx_t* psl = psl_builtin();
  size_t found = 0;
  for (auto _ : state) {
    for (const std::string& host : hosts) {
      const char* domain = psl_registrable_domain(psl, host.c_str());
      benchmark::DoNotOptimize(domain);
      found += domain != nullptr;
    }
  }
  state.counters["ns_per_item"] = benchmark::Counter(
      static_cast<double>(hosts.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["domains"] = static_cast<double>(found / state.iterations());
}

template <bool kZipf, bool kCached>
void BM_Stream(benchmark::State& state) {
  Fixture& f = fixture();
  runStream(state, kCached ? &f.cachedEngine : &f.engine, kZipf ? f.zipfUrls : f.uniformUrls);
}
template <bool kZipf>
void BM_StreamLibpsl(benchmark::State& state) {
  Fixture& f = fixture();
  runLibpsl(state, kZipf ? f.zipfHosts : f.uniformHosts);
}
BENCHMARK_TEMPLATE(BM_Stream, true, true)
    ->Name("BM_ZipfStream/cached")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Stream, true, false)
    ->Name("BM_ZipfStream/uncached")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_StreamLibpsl, true)
    ->Name("BM_ZipfStream/libpsl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Stream, false, true)
    ->Name("BM_UniformStream/cached")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Stream, false, false)
    ->Name("BM_UniformStream/uncached")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_StreamLibpsl, false)
    ->Name("BM_UniformStream/libpsl")
    ->Unit(benchmark::kMillisecond);

// The share of the stream's checks whose host the engine's result cache holds (untimed, after the
// timed loop): after a pass or more over the stream, about its hit rate.
double heldShare(const LookupEngine& engine, const std::vector<std::string>& urls) {
  const urlskip::DatabaseSnapshot snapshot = urlskip::acquireSnapshot(engine);
  const urlskip::ResultCache* cache = snapshot.block()->resultCache;
  if (cache == nullptr || urls.empty()) return 0;
  size_t held = 0;
  for (const std::string& url : urls) {
    urlskip::InlineText<256> copy;
    const auto view = urlskip::extractHost(url, copy);
    urlskip::ResultCache::Key key;
    held += view.ok() && urlskip::ResultCache::keyOf(view->host, key) && cache->holds(key);
  }
  return static_cast<double>(held) / static_cast<double>(urls.size());
}

// Whether the engine's result cache serves at this moment (1) or not (0), after the timed loop.
double servingShare(const LookupEngine& engine) {
  const urlskip::DatabaseSnapshot snapshot = urlskip::acquireSnapshot(engine);
  const urlskip::ResultCache* cache = snapshot.block()->resultCache;
  return cache != nullptr && cache->serving() ? 1 : 0;
}

// Paired runs: three lanes over the same stream, chunk by chunk, each lane on a different chunk
// at any moment (half and a quarter of the stream apart, so no lane finds another's data in the
// caches), all three within a few milliseconds of each other, so that neighbours on a shared
// machine slow them alike. The ratios of their totals are the figures to quote.
//   stream 0 (the corpus): check without cache / floor / libpsl
//   stream 1 (Zipf) and 2 (uniform): check with cache / check without / libpsl
template <int kStream>
void BM_Paired(benchmark::State& state) {
  Fixture& f = fixture();
  const std::vector<std::string>& urls = kStream == 0   ? f.urls
                                         : kStream == 1 ? f.zipfUrls
                                                        : f.uniformUrls;
  const std::vector<std::string>& hosts = kStream == 0   ? f.hosts
                                          : kStream == 1 ? f.zipfHosts
                                                         : f.uniformHosts;
  const psl_ctx_t* psl = psl_builtin();
  const uint8_t* table = f.floorTable.data();
  const size_t entries = f.floorTable.size() / 12;
  constexpr size_t kChunk = 2048;
  const size_t chunks = (urls.size() + kChunk - 1) / kChunk;
  double laneNs[3] = {0, 0, 0};
  size_t laneItems[3] = {0, 0, 0};
  uint64_t sink = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    for (size_t c = 0; c < chunks; ++c) {
      for (int lane = 0; lane < 3; ++lane) {
        const size_t chunk = (c + (lane == 1 ? chunks / 2 : lane == 2 ? chunks / 4 : 0)) % chunks;
        const size_t begin = chunk * kChunk;
        const size_t end = std::min(urls.size(), begin + kChunk);
        const auto start = Clock::now();
        if (lane == 2) {
          for (size_t i = begin; i < end; ++i) {
            sink += psl_registrable_domain(psl, hosts[i].c_str()) != nullptr;
          }
          laneItems[2] += end - begin;
        } else if (kStream == 0 && lane == 1) {
          for (size_t i = begin; i < end; ++i) {
            const std::string& domain = f.domainOf[i];
            if (domain.empty()) continue;
            const uint64_t key = urlskip::md5Low64(domain.data(), domain.size());
            uint32_t value;
            std::memcpy(&value, table + (((key >> 32) * entries) >> 32) * 12 + 8, sizeof value);
            sink += value;
            ++laneItems[1];
          }
        } else {
          LookupEngine* engine = kStream != 0 && lane == 0 ? &f.cachedEngine : &f.engine;
          for (size_t i = begin; i < end; ++i) checkOne(engine, urls[i], sink);
          laneItems[lane] += end - begin;
        }
        laneNs[lane] += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  const char* names[3][3] = {{"check_ns", "floor_ns", "libpsl_ns"},
                             {"cached_ns", "uncached_ns", "libpsl_ns"},
                             {"cached_ns", "uncached_ns", "libpsl_ns"}};
  for (int lane = 0; lane < 3; ++lane) {
    state.counters[names[kStream][lane]] = laneNs[lane] / static_cast<double>(laneItems[lane]);
  }
  const double per[3] = {laneNs[0] / static_cast<double>(laneItems[0]),
                         laneNs[1] / static_cast<double>(laneItems[1]),
                         laneNs[2] / static_cast<double>(laneItems[2])};
  state.counters["first_over_second"] = per[0] / per[1];
  state.counters["first_over_libpsl"] = per[0] / per[2];
  state.counters["second_over_libpsl"] = per[1] / per[2];
  if (kStream != 0) {
    state.counters["held_share"] = heldShare(f.cachedEngine, urls);
    state.counters["serving"] = servingShare(f.cachedEngine);
  }
}
BENCHMARK_TEMPLATE(BM_Paired, 0)->Name("BM_Paired/corpus")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Paired, 1)->Name("BM_Paired/zipf")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Paired, 2)->Name("BM_Paired/uniform")->Unit(benchmark::kMillisecond);

// Paired lanes over streams drawn afresh while they run (never a replayed array): each round
// draws a chunk of host indices (untimed) into a ring, and the three lanes (check with cache,
// check without, libpsl on the same hosts) each take a different chunk of the ring at any
// moment, so that no lane finds the data of another in the processor's caches; every chunk is
// run by all three. The streams:
//   warm:     the same 1,000 hot hosts over and over, URL texts reused (a hit at its cheapest)
//   zipf:     Zipf (s = 1) over the database's first 1,000,000 names, drawn without end
//   mixed:    half Zipf, half uniform over the same names
//   hotshare: half on 1,000 hot hosts (uniform among them), half uniform over all names
//   miss:     names never checked before (a cursor through the names), with hot chunks run
//             untimed on the cached engine in between, so that its cache serves: what a miss
//             costs while the cache serves
enum class Drawn { kWarm, kZipf, kMixed, kHotShare, kMiss };

class StreamDrawer {
 public:
  StreamDrawer(const Fixture& f, Drawn kind) : f_(f), kind_(kind), random_(20260102) {}
  size_t next() {
    const size_t names = f_.nameUrls.size();
    switch (kind_) {
      case Drawn::kWarm: return f_.rankToName[random_.below(kHot)];
      case Drawn::kZipf: return zipf();
      case Drawn::kMixed: return random_.percent(50) ? zipf() : random_.below(names);
      case Drawn::kHotShare:
        return random_.percent(50) ? f_.rankToName[random_.below(kHot)] : random_.below(names);
      case Drawn::kMiss: cursor_ = (cursor_ + 1) % names; return cursor_;
    }
    return 0;
  }
  size_t hot() { return f_.rankToName[random_.below(kHot)]; }

 private:
  static constexpr size_t kHot = 1000;
  size_t zipf() {
    const std::vector<double>& cumulative = f_.zipfCumulative;
    const double target = static_cast<double>(random_.next() >> 11) * 0x1.0p-53 * cumulative.back();
    const size_t rank = static_cast<size_t>(
        std::lower_bound(cumulative.begin(), cumulative.end(), target) - cumulative.begin());
    return f_.rankToName[std::min(rank, cumulative.size() - 1)];
  }
  const Fixture& f_;
  Drawn kind_;
  Random random_;
  size_t cursor_ = 0;
};

// A chunk holds copies of its URL texts and hosts, as a proxy holds the requests it has just
// received: the lanes do not pay for reading a million scattered strings.
struct DrawnChunk {
  explicit DrawnChunk(size_t size) : urls(size), hosts(size) {}
  std::vector<std::string> urls;
  std::vector<std::string> hosts;
};

template <Drawn kKind>
void BM_PairedDrawn(benchmark::State& state) {
  Fixture& f = fixture();
  const psl_ctx_t* psl = psl_builtin();
  constexpr size_t kChunk = 2048;
  constexpr size_t kRing = 8;  // lanes 0, 1, 2 run chunks c, c - 4, c - 2
  constexpr size_t kChunksPerIteration = 128;
  std::vector<DrawnChunk> ring(kRing, DrawnChunk(kChunk));
  StreamDrawer drawer(f, kKind);
  std::vector<size_t> hot(kChunk);
  double laneNs[3] = {0, 0, 0};
  size_t laneItems[3] = {0, 0, 0};
  uint64_t sink = 0;
  size_t drawn = 0;
  using Clock = std::chrono::steady_clock;
  const auto fill = [&](DrawnChunk& chunk) {
    for (size_t i = 0; i < kChunk; ++i) {
      const size_t index = drawer.next();
      chunk.urls[i].assign(f.nameUrls[index]);
      chunk.hosts[i].assign(f.nameHosts[index]);
    }
  };
  for (size_t c = 0; c < kRing; ++c) fill(ring[c]);
  for (auto _ : state) {
    for (size_t round = 0; round < kChunksPerIteration; ++round, ++drawn) {
      for (int lane = 0; lane < 3; ++lane) {
        if (kKind == Drawn::kMiss) {
          // Hot checks on the cached engine keep its cache serving (not timed); they run before
          // every lane, so that each finds the processor's caches alike.
          for (size_t& index : hot) index = drawer.hot();
          for (const size_t index : hot) checkOne(&f.cachedEngine, f.nameUrls[index], sink);
        }
        const size_t behind = lane == 1 ? 4 : lane == 2 ? 2 : 0;
        const DrawnChunk& chunk = ring[(drawn + kRing - behind) % kRing];
        const auto start = Clock::now();
        if (lane == 2) {
          for (const std::string& host : chunk.hosts) {
            sink += psl_registrable_domain(psl, host.c_str()) != nullptr;
          }
        } else {
          LookupEngine* engine = lane == 0 ? &f.cachedEngine : &f.engine;
          for (const std::string& url : chunk.urls) checkOne(engine, url, sink);
        }
        laneNs[lane] += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        laneItems[lane] += kChunk;
      }
      // The chunk every lane has run is drawn afresh.
      fill(ring[(drawn + kRing - 4) % kRing]);
    }
  }
  benchmark::DoNotOptimize(sink);
  const double per[3] = {laneNs[0] / static_cast<double>(laneItems[0]),
                         laneNs[1] / static_cast<double>(laneItems[1]),
                         laneNs[2] / static_cast<double>(laneItems[2])};
  state.counters["cached_ns"] = per[0];
  state.counters["uncached_ns"] = per[1];
  state.counters["libpsl_ns"] = per[2];
  state.counters["first_over_second"] = per[0] / per[1];
  state.counters["first_over_libpsl"] = per[0] / per[2];
  state.counters["second_over_libpsl"] = per[1] / per[2];
  state.counters["serving"] = servingShare(f.cachedEngine);
  const urlskip::DatabaseSnapshot snapshot = urlskip::acquireSnapshot(f.cachedEngine);
  if (const urlskip::ResultCache* cache = snapshot.block()->resultCache) {
    state.counters["hit_rate"] = cache->hitRate() / 65536.0;
    state.counters["break_even"] = cache->breakEvenRate() / 65536.0;
    const urlskip::ResultCache::CostAverages costs = cache->costAverages();
    state.counters["hit_ticks"] = costs.hit;
    state.counters["check_ticks"] = costs.check;
    state.counters["extra_ticks"] = costs.extra;
  }
}
BENCHMARK_TEMPLATE(BM_PairedDrawn, Drawn::kWarm)
    ->Name("BM_Paired/warm")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PairedDrawn, Drawn::kZipf)
    ->Name("BM_Paired/zipf_drawn")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PairedDrawn, Drawn::kMixed)
    ->Name("BM_Paired/mixed")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PairedDrawn, Drawn::kHotShare)
    ->Name("BM_Paired/hotshare")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PairedDrawn, Drawn::kMiss)
    ->Name("BM_Paired/miss")
    ->Unit(benchmark::kMillisecond);

// One check of a URL that is a single host of many labels and no matching suffix.
void BM_LongHost(benchmark::State& state) {
  Fixture& f = fixture();
  const auto size = static_cast<size_t>(state.range(1));
  std::string url;
  if (state.range(0) == 0) {
    url.assign(size, '.');
  } else {
    while (url.size() < size) url += "a.";
  }
  uint64_t sink = 0;
  for (auto _ : state) checkOne(&f.engine, url, sink);
  benchmark::DoNotOptimize(sink);
  state.SetLabel(state.range(0) == 0 ? "dots" : "a. labels");
}
BENCHMARK(BM_LongHost)
    ->ArgsProduct({{0, 1}, {64 << 10, 256 << 10, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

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
      activeReloader = std::make_unique<Reloader>([&f] {
        urlskip::setResultCachesEnabled(false);
        (void)reloadFromFolder(&f.engine, f.folder.c_str());
      });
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
double threadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// CPU time per check of the checking threads alone (each thread's own CPU clock), with the
// database reloaded every 10 ms by one more thread: contention shows as CPU time, whatever the
// neighbours on the machine do to the wall clock.
template <bool kCached>
void BM_CpuPerCheckWhileReloading(benchmark::State& state) {
  Fixture& f = fixture();
  LookupEngine* engine = kCached ? &f.cachedEngine : &f.engine;
  if (state.thread_index() == 0) {
    activeReloader = std::make_unique<Reloader>([&f, engine] {
      urlskip::setResultCachesEnabled(kCached);
      (void)reloadFromFolder(engine, f.folder.c_str());
    });
  }
  uint64_t sink = 0;
  size_t next = static_cast<size_t>(state.thread_index()) * 7919 % f.urls.size();
  double cpu = 0;
  for (auto _ : state) {
    const double start = threadCpuNanoseconds();
    for (int i = 0; i < 256; ++i) {
      checkOne(engine, f.urls[next], sink);
      if (++next == f.urls.size()) next = 0;
    }
    cpu += threadCpuNanoseconds() - start;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * 256);
  state.counters["cpu_ns_per_check"] = benchmark::Counter(
      cpu / static_cast<double>(state.iterations() * 256), benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) {
    state.counters["reloads"] = static_cast<double>(activeReloader->reloads());
    activeReloader.reset();
  }
}

// The floor on N threads at once, in CPU ns per item: what the machine's shared caches and
// memory do to a check's cost as threads are added, with no shared state in the software.
void BM_CpuPerFloorItem(benchmark::State& state) {
  Fixture& f = fixture();
  const uint8_t* table = f.floorTable.data();
  const size_t entries = f.floorTable.size() / 12;
  uint64_t sink = 0;
  size_t next = static_cast<size_t>(state.thread_index()) * 7919 % f.domains.size();
  double cpu = 0;
  for (auto _ : state) {
    const double start = threadCpuNanoseconds();
    for (int i = 0; i < 256; ++i) {
      const std::string& domain = f.domains[next];
      const uint64_t key = urlskip::md5Low64(domain.data(), domain.size());
      uint32_t value;
      std::memcpy(&value, table + (((key >> 32) * entries) >> 32) * 12 + 8, sizeof value);
      sink += value;
      if (++next == f.domains.size()) next = 0;
    }
    cpu += threadCpuNanoseconds() - start;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * 256);
  state.counters["cpu_ns_per_check"] = benchmark::Counter(
      cpu / static_cast<double>(state.iterations() * 256), benchmark::Counter::kAvgThreads);
}

void contentionThreadCounts(benchmark::internal::Benchmark* benchmark) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  benchmark->Threads(1);
  if (cores > 8) benchmark->Threads(8);
  benchmark->Threads(cores);
  benchmark->UseRealTime()->MinTime(1.0);
}
BENCHMARK(BM_CpuPerFloorItem)->Apply(contentionThreadCounts);
BENCHMARK_TEMPLATE(BM_CpuPerCheckWhileReloading, false)
    ->Name("BM_CpuPerCheckWhileReloading/uncached")
    ->Apply(contentionThreadCounts);
BENCHMARK_TEMPLATE(BM_CpuPerCheckWhileReloading, true)
    ->Name("BM_CpuPerCheckWhileReloading/cached")
    ->Apply(contentionThreadCounts);

BENCHMARK(BM_CheckUrlSharedPtrWhileReloading)->Apply(threadCounts);

// Keeps the console output and prints the ratios and the scaling figures after the runs, from
// the medians when the runs were repeated.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const std::string name = run.run_name.args.empty()
                                   ? run.run_name.function_name
                                   : run.run_name.function_name + "/" + run.run_name.args;
      const int threads = static_cast<int>(run.threads);
      // Medians are reported after the repetitions they summarise, so they overwrite them.
      if (const auto counter = run.counters.find("ns_per_item"); counter != run.counters.end()) {
        nsPerItem_[name] = counter->second.value * 1e9;
      }
      if (const auto rate = run.counters.find("items_per_second"); rate != run.counters.end()) {
        rates_[name][threads] = rate->second.value;
      }
      if (const auto cpu = run.counters.find("cpu_ns_per_check"); cpu != run.counters.end()) {
        cpuPerCheck_[name][threads] = cpu->second.value;
      }
      if (name.starts_with("BM_LongHost")) longHostMs_[name] = run.GetAdjustedRealTime();
      if (name.starts_with("BM_Paired")) {
        for (const char* counter :
             {"first_over_second", "first_over_libpsl", "second_over_libpsl", "check_ns",
              "floor_ns", "cached_ns", "uncached_ns", "libpsl_ns", "serving", "hit_rate",
              "break_even", "hit_ticks", "check_ticks", "extra_ticks"}) {
          if (const auto found = run.counters.find(counter); found != run.counters.end()) {
            paired_[name][counter] = found->second.value;
          }
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void ratio(const char* what, const char* numerator, const char* denominator,
             const char* goal) const {
    const auto top = nsPerItem_.find(numerator);
    const auto bottom = nsPerItem_.find(denominator);
    if (top == nsPerItem_.end() || bottom == nsPerItem_.end()) return;
    std::printf("%-34s %8.1f / %8.1f ns = %.3f  (goal %s)\n", what, top->second, bottom->second,
                top->second / bottom->second, goal);
  }

  void printSummary(double parseMilliseconds, bool indexed) const {
    std::printf("\nDatabase of %zu names (%s search) parsed and published in %.1f ms.\n",
                databaseEntries, indexed ? "indexed" : "binary", parseMilliseconds);
    ratio("check / floor", "BM_CheckUrl", "BM_Floor", "<= 1.6");
    ratio("check / libpsl", "BM_CheckUrl", "BM_LibpslRegistrableDomain", "<= 0.4");
    ratio("Zipf stream, cached / libpsl", "BM_ZipfStream/cached", "BM_ZipfStream/libpsl", "<= 0.1");
    ratio("Zipf stream, uncached / libpsl", "BM_ZipfStream/uncached", "BM_ZipfStream/libpsl", "-");
    ratio("uniform stream, cached / uncached", "BM_UniformStream/cached",
          "BM_UniformStream/uncached", "<= 1.05");
    ratio("uniform stream, uncached / libpsl", "BM_UniformStream/uncached",
          "BM_UniformStream/libpsl", "-");
    ratio("std::atomic<std::shared_ptr> / ours", "BM_CheckUrlSharedPtr", "BM_CheckUrl", "-");
    for (const auto& entry : paired_) {
      const std::string& name = entry.first;
      const std::map<std::string, double>& values = entry.second;
      auto value = [&values](const char* key) {
        const auto found = values.find(key);
        return found == values.end() ? 0.0 : found->second;
      };
      if (name == "BM_Paired/corpus") {
        std::printf(
            "paired, corpus: check %.1f ns, floor %.1f ns, libpsl %.1f ns: check / floor "
            "%.3f (goal <= 1.6), check / libpsl %.3f (goal <= 0.4)\n",
            value("check_ns"), value("floor_ns"), value("libpsl_ns"), value("first_over_second"),
            value("first_over_libpsl"));
      } else {
        const std::string stream = name.substr(std::strlen("BM_Paired/"));
        const std::map<std::string, const char*> goals = {
            {"warm", "cached <= 35 ns, cached / libpsl <= 0.09"},
            {"zipf_drawn", "cached / libpsl <= 0.25"},
            {"mixed", "cached / libpsl <= 0.4"},
            {"hotshare", "cached / uncached <= 0.667"},
            {"miss", "cached / uncached <= 1.1"},
            {"uniform", "cached / uncached <= 1.03"},
        };
        const auto goal = goals.find(stream);
        std::printf(
            "paired, %s: cached %.1f ns, uncached %.1f ns, libpsl %.1f ns: cached / "
            "uncached %.3f, cached / libpsl %.3f, uncached / libpsl %.3f, serving %.0f (sampled "
            "hit rate %.2f, break-even %.2f; ticks: hit %.0f, check %.0f, miss adds %.0f) (goal "
            "%s)\n",
            stream.c_str(), value("cached_ns"), value("uncached_ns"), value("libpsl_ns"),
            value("first_over_second"), value("first_over_libpsl"), value("second_over_libpsl"),
            value("serving"), value("hit_rate"), value("break_even"), value("hit_ticks"),
            value("check_ticks"), value("extra_ticks"), goal == goals.end() ? "-" : goal->second);
      }
    }
    for (const auto& [name, byThreads] : cpuPerCheck_) {
      const auto single = byThreads.find(1);
      if (single == byThreads.end()) continue;
      std::printf("%s (CPU ns per item; goal for checks at all threads <= 1.1 x one thread):\n",
                  name.c_str());
      const auto rates = rates_.find(name);
      for (const auto& [threads, cpu] : byThreads) {
        double wall = 0;
        if (rates != rates_.end() && rates->second.count(threads) && rates->second.count(1)) {
          wall = rates->second.at(threads) / (threads * rates->second.at(1));
        }
        std::printf("  %2d threads: %7.1f CPU ns/item, %.3f x one thread; wall efficiency %.3f\n",
                    threads, cpu, cpu / single->second, wall);
      }
    }
    for (const auto& [name, byThreads] : rates_) {
      if (cpuPerCheck_.count(name) != 0) continue;
      const auto single = byThreads.find(1);
      if (single == byThreads.end()) continue;
      std::printf("%s (wall clock):\n", name.c_str());
      for (const auto& [threads, rate] : byThreads) {
        std::printf("  %2d threads: %12.0f checks/s, efficiency %.3f\n", threads, rate,
                    rate / (threads * single->second));
      }
    }
    for (const auto& [name, ms] : longHostMs_) {
      std::printf("%-34s %8.3f ms per check\n", name.c_str(), ms);
    }
  }

 private:
  std::map<std::string, double> nsPerItem_;
  std::map<std::string, std::map<int, double>> rates_;
  std::map<std::string, std::map<int, double>> cpuPerCheck_;
  std::map<std::string, double> longHostMs_;
  std::map<std::string, std::map<std::string, double>> paired_;
};

}  // namespace

int main(int argc, char** argv) {
  urlskip::useCRuntimeHeap();
  // Our own option, taken out before the benchmark library reads the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--database_entries=")) {
      databaseEntries = std::strtoull(argv[i] + std::strlen("--database_entries="), nullptr, 10);
      if (databaseEntries < kCorpusDomains * 2) databaseEntries = kCorpusDomains * 2;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture& f = fixture();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary(f.parseMilliseconds, f.sharedPtrDatabase->usesIndexedSearch());
  benchmark::Shutdown();
  destroyLookupEngine(&f.engine);
  destroyLookupEngine(&f.cachedEngine);
  std::error_code ignored;
  std::filesystem::remove_all(f.folder, ignored);
  return 0;
}
