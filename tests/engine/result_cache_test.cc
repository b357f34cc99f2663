#include "src/engine/result_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "src/db/domain_value.h"
#include "src/engine/lookup_engine.h"
#include "src/engine/shared_database.h"
#include "src/url/url_host.h"
#include "tests/support/engine_fixtures.h"
#include "tests/support/log_capture.h"

namespace urlskip {
namespace {

using testing_support::CapturedRecord;
using testing_support::CheckOutputs;
using testing_support::checkThroughPublicApi;
using testing_support::EngineHolder;
using testing_support::LogCapture;
using testing_support::NamedValues;
using testing_support::TempFolder;
using testing_support::writeDatabase;

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t bound) { return static_cast<size_t>(next() % bound); }
  bool percent(unsigned chance) { return below(100) < chance; }

 private:
  uint64_t state_;
};

// Restores the process-wide switch whatever a test does with it.
class CacheSwitch {
 public:
  CacheSwitch() : saved_(resultCachesEnabled()) {}
  ~CacheSwitch() { setResultCachesEnabled(saved_); }
  CacheSwitch(const CacheSwitch&) = delete;
  CacheSwitch& operator=(const CacheSwitch&) = delete;

 private:
  bool saved_;
};

void reload(LookupEngine* engine, const TempFolder& folder, bool withCache) {
  setResultCachesEnabled(withCache);
  ASSERT_TRUE(reloadFromFolder(engine, folder.path().c_str()));
}

// Combination 1 = {1, 5}, 2 = {64, 90, 91} (91 logs a Warn record), 3 = {3}, 4 = {7, 8};
// ids 5 and above are unknown to the database (an Error record).
const std::vector<uint8_t> kCategories = {1, 5, 64, 90, 91, 3, 7, 8};
const std::vector<uint32_t> kOffsets = {0, 2, 5, 6};

const char* const kSuffixes[] = {"com", "net", "org", "co.uk", "de", "jp", "com.au"};
const char* const kSubdomains[] = {"www", "m", "api", "cdn", "a.b", "www1", "static"};

struct Corpus {
  std::vector<std::string> domains;
  std::vector<std::string> urls;
};

Corpus makeCorpus(Random& random) {
  Corpus corpus;
  corpus.domains = {"google.com", "google.com.au", "googlex.com", "example.com"};
  while (corpus.domains.size() < 600) {
    std::string label;
    const size_t length = 2 + random.below(12);
    for (size_t i = 0; i < length; ++i) label += static_cast<char>('a' + random.below(26));
    corpus.domains.push_back(label + "." + kSuffixes[random.below(std::size(kSuffixes))]);
  }
  // Hosts as URLs: subdomains, schemes, users, ports, paths, a query or fragment right after the
  // host (it stays part of the host), mixed case, hosts longer than the cache keeps, IPv4 hosts,
  // and URLs that fail.
  for (size_t i = 0; i < 3000; ++i) {
    std::string host = corpus.domains[random.below(corpus.domains.size())];
    if (random.percent(40))
      host = std::string(kSubdomains[random.below(std::size(kSubdomains))]) + "." + host;
    if (random.percent(5)) host = std::string(30, 'l') + "." + host;
    if (random.percent(3))
      host = std::to_string(random.below(256)) + ".0.0." + std::to_string(random.below(4));
    if (random.percent(2)) host = kSuffixes[random.below(std::size(kSuffixes))];  // only a suffix
    std::string url = random.percent(50) ? "https://" : "";
    if (random.percent(3)) url += "user@";
    url += host;
    if (random.percent(5)) url += ":8080";
    if (random.percent(5)) url += "?q=x.y";
    if (random.percent(50)) url += "/path/x.html";
    if (random.percent(20)) {
      for (char& c : url) {
        if (c >= 'a' && c <= 'z' && random.percent(30)) c = static_cast<char>(c - 32);
      }
    }
    if (random.percent(1)) url.clear();
    corpus.urls.push_back(url);
  }
  return corpus;
}

// A database over the corpus' domains with values drawn from `seed`: most flag combinations, a
// few subdomains, known and unknown combination ids, and some public suffixes listed.
NamedValues databaseFor(const Corpus& corpus, uint64_t seed) {
  Random random(seed);
  const uint32_t flags[] = {0,
                            kMarkFlag,
                            kDescendFlag,
                            kDescendStrictFlag,
                            kDescendStrictFlag | kKeepParentFlag,
                            kDescendStrictFlag | kNoDescendFlag,
                            kHoldFlag,
                            kHoldFlag | kDescendStrictFlag,
                            kKind4Flag,
                            kCategory127Flag,
                            kDescendFlag | kHoldFlag | kMarkFlag};
  NamedValues names;
  for (const std::string& domain : corpus.domains) {
    if (random.percent(15)) continue;
    const auto id = static_cast<uint32_t>(random.below(7));  // 5 and 6 are unknown
    names.emplace_back(domain, id | flags[random.below(std::size(flags))]);
    for (const char* sub : kSubdomains) {
      if (random.percent(10)) {
        names.emplace_back(
            std::string(sub) + "." + domain,
            static_cast<uint32_t>(random.below(5)) | flags[random.below(std::size(flags))]);
      }
    }
  }
  names.emplace_back("org", 1);
  names.emplace_back("co.uk", 3);
  names.emplace_back("0.0.0.1", 4 | kMarkFlag);
  return names;
}

struct Observed {
  CheckOutputs outputs;
  std::vector<CapturedRecord> records;
};

Observed observe(LookupEngine* engine, const std::string& url, LogCapture& capture) {
  Observed observed;
  observed.outputs = checkThroughPublicApi(engine, url.c_str());
  observed.records = capture.take();
  return observed;
}

// A Zipf (s = 1) draw over n items by inverting the cumulative weights.
class Zipf {
 public:
  explicit Zipf(size_t n) : cumulative_(n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) cumulative_[i] = sum += 1.0 / static_cast<double>(i + 1);
  }
  size_t draw(Random& random) const {
    const double target = static_cast<double>(random.next() >> 11) * 0x1.0p-53 * cumulative_.back();
    size_t low = 0;
    size_t high = cumulative_.size() - 1;
    while (low < high) {
      const size_t mid = (low + high) / 2;
      if (cumulative_[mid] < target)
        low = mid + 1;
      else
        high = mid;
    }
    return low;
  }

 private:
  std::vector<double> cumulative_;
};

// The same uniform and Zipf streams through an engine with caches and one without, across
// reloads between two databases: every record, every log record and the counts agree.
TEST(ResultCacheTest, ChecksAnswerAlikeWithAndWithoutTheCacheAcrossReloads) {
  CacheSwitch restore;
  Random random(7);
  const Corpus corpus = makeCorpus(random);
  TempFolder first;
  TempFolder second;
  writeDatabase(first, databaseFor(corpus, 1), kCategories, kOffsets);
  writeDatabase(second, databaseFor(corpus, 2), kCategories, kOffsets);

  EngineHolder cached;
  EngineHolder uncached;
  LogCapture capture;
  const Zipf zipf(corpus.urls.size());
  size_t checks = 0;
  size_t found = 0;
  for (int phase = 0; phase < 8; ++phase) {
    const TempFolder& folder = phase % 2 == 0 ? first : second;
    reload(cached.get(), folder, true);
    reload(uncached.get(), folder, false);
    (void)capture.take();
    for (int i = 0; i < 6000; ++i) {
      const size_t pick = phase < 4 ? random.below(corpus.urls.size()) : zipf.draw(random);
      const std::string& url = corpus.urls[pick];
      const Observed withCache = observe(cached.get(), url, capture);
      const Observed without = observe(uncached.get(), url, capture);
      ASSERT_EQ(withCache.outputs.answer, without.outputs.answer) << url;
      ASSERT_TRUE(withCache.outputs.sameOutputsAs(without.outputs)) << url;
      ASSERT_EQ(withCache.records, without.records) << url;
      ++checks;
    }
    uint64_t cachedCount = 0;
    uint64_t uncachedCount = 0;
    ASSERT_TRUE(takeTrackedDomainCount(cached.get(), &cachedCount));
    ASSERT_TRUE(takeTrackedDomainCount(uncached.get(), &uncachedCount));
    EXPECT_EQ(cachedCount, uncachedCount) << "phase " << phase;
    EXPECT_GT(cachedCount, 0u);

    // The cache was in use: the last URL's host is cached exactly when its check may be.
    const DatabaseSnapshot snapshot = acquireSnapshot(*cached);
    ASSERT_NE(snapshot.block()->resultCache, nullptr);
    for (const std::string& url : corpus.urls) {
      InlineText<256> copy;
      const Result<HostView> host = extractHost(url, copy);
      ResultCache::Key key;
      if (!host.ok() || !ResultCache::keyOf(host->host, key)) continue;
      found += snapshot.block()->resultCache->holds(key);
    }
  }
  EXPECT_GT(found, checks / 20);
}

// Traffic of hosts seen once makes the cache stop serving; skewed traffic brings it back. Answers,
// log records and counts agree with an engine without caches all the way.
TEST(ResultCacheTest, ChecksAnswerAlikeWhileTheCacheStopsAndResumesServing) {
  CacheSwitch restore;
  Random random(11);
  const Corpus corpus = makeCorpus(random);
  TempFolder folder;
  writeDatabase(folder, databaseFor(corpus, 3), kCategories, kOffsets);
  EngineHolder cached;
  EngineHolder uncached;
  reload(cached.get(), folder, true);
  reload(uncached.get(), folder, false);
  LogCapture capture;
  auto checkBoth = [&](const std::string& url) {
    const Observed withCache = observe(cached.get(), url, capture);
    const Observed without = observe(uncached.get(), url, capture);
    ASSERT_EQ(withCache.outputs.answer, without.outputs.answer) << url;
    ASSERT_TRUE(withCache.outputs.sameOutputsAs(without.outputs)) << url;
    ASSERT_EQ(withCache.records, without.records) << url;
  };
  const DatabaseSnapshot snapshot = acquireSnapshot(*cached);
  const ResultCache* cache = snapshot.block()->resultCache;
  ASSERT_NE(cache, nullptr);
  ASSERT_TRUE(cache->serving());

  // Every host new: a subdomain of a corpus domain, some of them listed or tracked.
  size_t checks = 0;
  for (; cache->serving() && checks < 200000; ++checks) {
    const std::string& domain = corpus.domains[random.below(corpus.domains.size())];
    ASSERT_NO_FATAL_FAILURE(checkBoth("http://n" + std::to_string(checks) + "." + domain + "/"));
  }
  EXPECT_FALSE(cache->serving()) << checks;
  // Checks while it does not serve still fill the sampled lines, which bring it back.
  const Zipf zipf(corpus.urls.size());
  for (checks = 0; !cache->serving() && checks < 200000; ++checks) {
    ASSERT_NO_FATAL_FAILURE(checkBoth(corpus.urls[zipf.draw(random)]));
  }
  EXPECT_TRUE(cache->serving()) << checks;
  for (int i = 0; i < 5000; ++i) ASSERT_NO_FATAL_FAILURE(checkBoth(corpus.urls[zipf.draw(random)]));

  uint64_t cachedCount = 0;
  uint64_t uncachedCount = 0;
  ASSERT_TRUE(takeTrackedDomainCount(cached.get(), &cachedCount));
  ASSERT_TRUE(takeTrackedDomainCount(uncached.get(), &uncachedCount));
  EXPECT_EQ(cachedCount, uncachedCount);
  EXPECT_GT(cachedCount, 0u);
}

// The key of a host as it stands in a URL is that of its lower-cased copy: only A-Z change,
// whatever the neighbouring bytes (high bit set, '@', '[', '`', '{') and wherever they stand, and
// whatever follows the host in the URL. Hosts the zero padding cannot represent get no key.
TEST(ResultCacheTest, KeysOfAHostAndOfItsLowerCasedCopyAgree) {
  for (int first = 0; first < 256; ++first) {
    for (size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 22u, 23u}) {
      std::string raw;
      for (size_t i = 0; i < length; ++i) raw += static_cast<char>((first + 37 * i) & 0xFF);
      std::string lowered = raw;
      for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      const bool holdsNul = raw.find('\0') != std::string::npos;
      // The same host followed by more of a URL (read in whole words) and standing alone.
      const std::string url = raw + "/Path?Q=\x80\xFF" + std::string(24, 'Z');
      ResultCache::Key a;
      ResultCache::Key b;
      ResultCache::Key c;
      ASSERT_EQ(ResultCache::keyOf(raw, a), !holdsNul) << first << " " << length;
      ASSERT_EQ(ResultCache::keyOf(lowered, b), !holdsNul);
      ASSERT_EQ(ResultCache::keyOf(std::string_view(url).substr(0, length), url.size(), c),
                !holdsNul);
      if (holdsNul) continue;
      for (size_t w = 0; w < 3; ++w) {
        ASSERT_EQ(a.words[w], b.words[w]) << first << " " << length;
        ASSERT_EQ(c.words[w], b.words[w]) << first << " " << length;
      }
      ASSERT_EQ(a.line, b.line);
      ASSERT_EQ(c.line, b.line);
      // No byte other than A-Z moved, and the padding is zero.
      char bytes[24];
      std::memcpy(bytes, b.words, sizeof bytes);
      ASSERT_EQ(std::memcmp(bytes, lowered.data(), length), 0) << first << " " << length;
      for (size_t i = length; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0) << first;
    }
  }
  ResultCache::Key key;
  EXPECT_FALSE(ResultCache::keyOf("", key));
  EXPECT_FALSE(ResultCache::keyOf(std::string(ResultCache::kMaxHostLength + 1, 'a'), key));
  EXPECT_TRUE(ResultCache::keyOf(std::string(ResultCache::kMaxHostLength, 'a'), key));
}

// What is stored and what is not: a host is stored on its second check, but a check that logs,
// fails or has a host longer than the cache keeps leaves no entry; a stored check that counted
// the tracked domain counts it on every hit.
TEST(ResultCacheTest, StoresOnlyChecksWithoutLogRecordsOrFailures) {
  CacheSwitch restore;
  TempFolder folder;
  writeDatabase(folder,
                {{"example.com", 1},
                 {"logs.com", 2},                           // category 91: a Warn record
                 {"descends.com", 1 | kDescendStrictFlag},  // "No subdomain present"
                 {"google.com", 3},
                 {"abcdefghijklmnopq.co.uk", 4},
                 {"xabcdefghijklmnopq.co.uk", 4}},
                kCategories, kOffsets);
  EngineHolder engine;
  reload(engine.get(), folder, true);
  LogCapture capture;
  const struct {
    const char* url;
    bool stored;
  } cases[] = {
      {"https://www.Example.com/x", true},
      {"logs.com", false},
      {"descends.com", false},
      {"com", false},  // TLDLabelsNotEqual
      {"nowhere.invalid", false},
      {"a-host-name-longer-than-the-cache-keeps.example.com", false},
      {"www.google.com", true},
      // At the size limit (23 bytes) and one past it, alone and with more URL behind them.
      {"abcdefghijklmnopq.co.uk", true},
      {"http://Abcdefghijklmnopq.co.uk:80/a/long/path/behind/the/host", true},
      {"xabcdefghijklmnopq.co.uk", false},
      {"https://xabcdefghijklmnopq.co.uk/a/long/path/behind/the/host", false},
  };
  const DatabaseSnapshot snapshot = acquireSnapshot(*engine);
  ResultCache* cache = snapshot.block()->resultCache;
  ASSERT_NE(cache, nullptr);
  for (const auto& c : cases) {
    const CheckOutputs first = checkThroughPublicApi(engine.get(), c.url);
    InlineText<256> copy;
    const CheckOutputs second = checkThroughPublicApi(engine.get(), c.url);
    EXPECT_TRUE(second.sameOutputsAs(first)) << c.url;
    const Result<HostView> host = extractHost(c.url, copy);
    ASSERT_TRUE(host.ok());
    ResultCache::Key key;
    const bool stored = ResultCache::keyOf(host->host, key) && cache->holds(key);
    EXPECT_EQ(stored, c.stored) << c.url;
    const CheckOutputs again = checkThroughPublicApi(engine.get(), c.url);
    EXPECT_TRUE(again.sameOutputsAs(first)) << c.url;
    EXPECT_EQ(again.answer, first.answer) << c.url;
  }
  (void)capture.take();
  uint64_t count = 0;
  ASSERT_TRUE(takeTrackedDomainCount(engine.get(), &count));
  EXPECT_EQ(count, 3u);  // www.google.com, checked three times, the third time from the cache
  for (int i = 0; i < 5; ++i) (void)checkThroughPublicApi(engine.get(), "www.google.com");
  ASSERT_TRUE(takeTrackedDomainCount(engine.get(), &count));
  EXPECT_EQ(count, 5u);
}

// Hosts that share one line: each answers as without the cache whichever entry it lands in or
// is pushed out of, and a popular host keeps its place against a run of one-off hosts.
TEST(ResultCacheTest, HostsSharingALineAnswerAloneAndPopularOnesStay) {
  CacheSwitch restore;
  std::vector<std::string> hosts;
  ResultCache::Key key;
  ASSERT_TRUE(ResultCache::keyOf("popular.com", key));
  const size_t line = key.line;
  hosts.push_back("popular.com");
  for (uint64_t i = 0; hosts.size() < 14; ++i) {
    const std::string host = "h" + std::to_string(i) + ".com";
    ASSERT_TRUE(ResultCache::keyOf(host, key));
    if (key.line == line) hosts.push_back(host);
  }
  NamedValues names;
  for (size_t i = 0; i < hosts.size(); ++i) {
    // Category combinations (the second one logs), a hold and a marked unknown-kind value; the
    // returning host below (the next to last) holds.
    const uint32_t values[] = {1, 2 | kMarkFlag, kHoldFlag, 3 | kKind4Flag, 4 | kCategory127Flag};
    names.emplace_back(hosts[i], values[i % std::size(values)]);
  }
  TempFolder folder;
  writeDatabase(folder, names, kCategories, kOffsets);
  EngineHolder cached;
  EngineHolder uncached;
  reload(cached.get(), folder, true);
  reload(uncached.get(), folder, false);
  LogCapture capture;

  auto checkBoth = [&](const std::string& host) {
    const Observed withCache = observe(cached.get(), host, capture);
    const Observed without = observe(uncached.get(), host, capture);
    EXPECT_EQ(withCache.outputs.answer, without.outputs.answer) << host;
    EXPECT_TRUE(withCache.outputs.sameOutputsAs(without.outputs)) << host;
    EXPECT_EQ(withCache.records, without.records) << host;
  };
  for (int round = 0; round < 4; ++round) checkBoth(hosts[0]);
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t i = 1; i < hosts.size(); ++i) checkBoth(hosts[i]);
  }
  // Every check missed or hit in the same line; the popular host is still there.
  const DatabaseSnapshot snapshot = acquireSnapshot(*cached);
  ASSERT_TRUE(ResultCache::keyOf(hosts[0], key));
  EXPECT_TRUE(snapshot.block()->resultCache->holds(key));
  // A host that keeps coming back wears the other entry down and gets in within a few checks,
  // and the popular one stays.
  const std::string& returning = hosts[hosts.size() - 2];
  ASSERT_TRUE(ResultCache::keyOf(returning, key));
  int misses = 0;
  for (; misses < 10 && !snapshot.block()->resultCache->holds(key); ++misses) checkBoth(returning);
  EXPECT_TRUE(snapshot.block()->resultCache->holds(key));
  EXPECT_LE(misses, 4);
  checkBoth(returning);
  ASSERT_TRUE(ResultCache::keyOf(hosts[0], key));
  EXPECT_TRUE(snapshot.block()->resultCache->holds(key));
}

// Hits rebuild the record from the stored value: values that share a combination but differ in
// their flags answer as without the cache however their checks interleave.
TEST(ResultCacheTest, ValuesSharingACombinationAnswerAlike) {
  CacheSwitch restore;
  std::vector<uint8_t> categories;
  std::vector<uint32_t> offsets;
  for (uint32_t id = 1; id <= 70; ++id) {  // two categories each, in either mask
    offsets.push_back(static_cast<uint32_t>(categories.size()));
    categories.push_back(static_cast<uint8_t>(id % 90));
    categories.push_back(static_cast<uint8_t>((id * 7) % 90 + (id % 2)));
  }
  const uint32_t ids[] = {5, 63, 64, 1};
  const uint32_t flags[] = {0, kCategory127Flag, kMarkFlag, kKind4Flag, kMarkFlag | kKind4Flag};
  NamedValues names;
  std::vector<std::string> hosts;
  for (uint32_t id : ids) {
    for (uint32_t flag : flags) {
      // Built by appending: g++ 12 warns falsely on "literal" + std::string temporaries.
      hosts.push_back(std::string("c").append(std::to_string(id)).append("f"));
      hosts.back().append(std::to_string(flag >> 16)).append(".com");
      names.emplace_back(hosts.back(), id | flag);
    }
  }
  TempFolder folder;
  writeDatabase(folder, names, categories, offsets);
  EngineHolder cached;
  EngineHolder uncached;
  reload(cached.get(), folder, true);
  reload(uncached.get(), folder, false);
  LogCapture capture;
  Random random(3);
  for (int i = 0; i < 2000; ++i) {
    const std::string& host = hosts[random.below(hosts.size())];
    const Observed withCache = observe(cached.get(), host, capture);
    const Observed without = observe(uncached.get(), host, capture);
    ASSERT_EQ(withCache.outputs.answer, without.outputs.answer) << host;
    ASSERT_TRUE(withCache.outputs.sameOutputsAs(without.outputs)) << host;
    ASSERT_EQ(withCache.records, without.records) << host;
  }
}

// Checking threads share one cache while a reloader swaps two databases that answer differently:
// every answer is one database's whole answer, never a mixture (a torn entry would show as one).
TEST(ResultCacheTest, ThreadsShareTheCacheWhileReloadsReplaceIt) {
  CacheSwitch restore;
  setResultCachesEnabled(true);
  std::vector<std::string> urls;
  NamedValues firstNames;
  NamedValues secondNames;
  for (int i = 0; i < 64; ++i) {
    const std::string domain = "host" + std::to_string(i) + ".com";
    urls.push_back("http://www." + domain + "/");
    firstNames.emplace_back(domain, static_cast<uint32_t>(1 + i % 4));
    secondNames.emplace_back(domain, static_cast<uint32_t>(1 + (i + 1) % 4) | kMarkFlag);
  }
  TempFolder first;
  TempFolder second;
  writeDatabase(first, firstNames, kCategories, kOffsets);
  writeDatabase(second, secondNames, kCategories, kOffsets);

  EngineHolder engine;
  std::vector<CheckOutputs> expected[2];
  for (int d = 0; d < 2; ++d) {
    reload(engine.get(), d == 0 ? first : second, false);
    for (const std::string& url : urls)
      expected[d].push_back(checkThroughPublicApi(engine.get(), url.c_str()));
  }
  reload(engine.get(), first, true);

  std::atomic<bool> stop{false};
  std::atomic<size_t> mixed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        const size_t u = static_cast<size_t>(i * 7 + t) % urls.size();
        const CheckOutputs out = checkThroughPublicApi(engine.get(), urls[u].c_str());
        if (!out.sameOutputsAs(expected[0][u]) && !out.sameOutputsAs(expected[1][u])) ++mixed;
      }
    });
  }
  std::thread reloader([&] {
    for (int r = 0; !stop.load(); ++r) {
      if (!reloadFromFolder(engine.get(), (r % 2 == 0 ? second : first).path().c_str())) ++mixed;
    }
  });
  for (std::thread& thread : threads) thread.join();
  stop = true;
  reloader.join();
  EXPECT_EQ(mixed.load(), 0u);
}

}  // namespace
}  // namespace urlskip

namespace urlskip {
namespace {

// A cache of its own, freed at the end.
struct CacheHolder {
  CacheHolder() : cache(ResultCache::create()) {}
  ~CacheHolder() { ResultCache::destroy(cache); }
  CacheHolder(const CacheHolder&) = delete;
  CacheHolder& operator=(const CacheHolder&) = delete;
  ResultCache* cache;
};

// Keys of distinct hosts that fall in sampled lines.
std::vector<ResultCache::Key> sampledKeys(size_t count, const std::string& prefix) {
  std::vector<ResultCache::Key> keys;
  for (uint64_t i = 0; keys.size() < count; ++i) {
    ResultCache::Key key;
    if (ResultCache::keyOf(prefix + std::to_string(i) + ".com", key) &&
        ResultCache::isSampled(key)) {
      keys.push_back(key);
    }
  }
  return keys;
}

// The rate above which serving pays follows the measured costs: a miss that adds as much as a
// hit saves puts it at one half; costs that cannot be right are bounded.
TEST(ResultCacheServingTest, TheBreakEvenRateComesFromTheMeasuredCosts) {
  const struct {
    uint64_t hit, check, extra;
    double breakEven;
  } cases[] = {
      {100, 1100, 1000, 0.5},                             // extra / (extra + check - hit)
      {100, 1000, 300, 0.25}, {100, 1000, 10, 1.0 / 16},  // bounded below
      {900, 1000, 900, 0.75},                             // bounded above
      {1000, 500, 300, 0.75},  // a hit dearer than the check: never worth it
  };
  for (const auto& c : cases) {
    CacheHolder holder;
    ASSERT_NE(holder.cache, nullptr);
    EXPECT_EQ(holder.cache->breakEvenRate(), ResultCache::kDefaultBreakEven);
    for (int i = 0; i < 200; ++i) {
      holder.cache->noteHitCost(c.hit);
      holder.cache->noteMissCosts(c.check, c.extra);
    }
    EXPECT_NEAR(holder.cache->breakEvenRate() / 65536.0, c.breakEven, 0.01)
        << c.hit << " " << c.check << " " << c.extra;
    // A check preempted while timed moves the rate only a little.
    holder.cache->noteMissCosts(c.check, c.extra * 1000);
    EXPECT_LT(holder.cache->breakEvenRate() / 65536.0, c.breakEven + 0.1);
  }
}

// Half the sampled checks on a few hot hosts, half on hosts seen once: the pooled hit rate stays
// near one half, so a cache whose hits save more than its misses add keeps serving, however the
// hot hosts fall among the lines; the same traffic with costs that make it lose turns it off.
TEST(ResultCacheServingTest, ServesWhereItPaysAndStopsWhereItLoses) {
  for (const bool pays : {true, false}) {
    CacheHolder holder;
    ResultCache& cache = *holder.cache;
    for (int i = 0; i < 100; ++i) {
      cache.noteHitCost(100);
      cache.noteMissCosts(1000, pays ? 300 : 3000);  // break-even 0.25 or 0.75
    }
    const std::vector<ResultCache::Key> hot = sampledKeys(8, "hot");
    const std::vector<ResultCache::Key> cold = sampledKeys(20000, "cold");
    const ResultCache::Entry stored{1, ResultCache::Outcome::kValue, false};
    for (const ResultCache::Key& key : hot) {
      ASSERT_FALSE(cache.admit(key));  // the first miss only leaves the admission bit
      ASSERT_TRUE(cache.admit(key));
      cache.store(key, stored);
    }
    ResultCache::Entry entry;
    for (size_t i = 0; i < cold.size(); ++i) {
      // A hot host takes every other check, each of the eight a run of its own in turn, as a
      // few sampled lines see traffic on 1,000 hot hosts.
      EXPECT_TRUE(cache.find(hot[(i / 500) % hot.size()], entry));
      EXPECT_FALSE(cache.find(cold[i], entry));
      if (i >= 1000) {  // after the rate has settled
        ASSERT_EQ(cache.serving(), pays) << i;
      }
    }
  }
}

}  // namespace
}  // namespace urlskip
