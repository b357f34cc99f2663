// Category database benchmarks: loading a file (against zlib's plain uncompress of the same
// payloads), the peak memory of a load, and lookups (against std::lower_bound and the reference
// probe order over a flat copy of the same entries, with the MD5 measured apart from the search,
// and as a chain of dependent lookups, each key chosen by the previous answer).
//
// The databases are generated reproducibly (names n<i>.example, a few thousand combinations,
// some flags) and cached in a temporary folder for the run only.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "src/base/allocation_hooks.h"
#include "src/db/category_database.h"
#include "src/db/format.h"
#include "src/db/parser.h"
#include "src/port/platform_file.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/file_io.h"

namespace urlskip {
namespace {

constexpr size_t kCombinations = 3000;
constexpr size_t kProbeCount = 1 << 20;

// Built by appending: g++ 12 warns falsely on "literal" + std::string temporaries.
std::string nameOf(size_t i) {
  return std::string("n").append(std::to_string(i)).append(".example");
}

// Live and peak bytes of the core's allocations (a size header in front of each block).
struct MemoryMeter {
  static inline size_t live = 0;
  static inline size_t peak = 0;
  static void* allocate(size_t size) {
    auto* raw = static_cast<size_t*>(std::malloc(size + 16));
    if (raw == nullptr) return nullptr;
    *raw = size;
    live += size;
    peak = std::max(peak, live);
    return reinterpret_cast<char*>(raw) + 16;
  }
  static void release(void* block) {
    if (block == nullptr) return;
    auto* raw = reinterpret_cast<size_t*>(static_cast<char*>(block) - 16);
    live -= *raw;
    std::free(raw);
  }
  static void* reallocate(void* block, size_t size) {
    if (block == nullptr) return allocate(size);
    auto* raw = reinterpret_cast<size_t*>(static_cast<char*>(block) - 16);
    const size_t old = *raw;
    auto* fresh = static_cast<size_t*>(std::realloc(raw, size + 16));
    if (fresh == nullptr) return nullptr;
    *fresh = size;
    live = live - old + size;
    peak = std::max(peak, live);
    return reinterpret_cast<char*>(fresh) + 16;
  }
};

struct Fixture {
  std::string path;
  std::vector<uint8_t> domainPayload;
  std::vector<uint8_t> combinationPayload;
  size_t domainSize = 0;
  size_t combinationSize = 0;
  size_t fileSize = 0;
  std::unique_ptr<CategoryDatabase> db;
  std::vector<DomainEntry> flat;  // the entries in file order
  std::vector<std::string> presentNames;
  std::vector<std::string> absentNames;
  std::vector<uint64_t> presentKeys;
  std::vector<uint64_t> absentKeys;
};

std::filesystem::path cacheFolder() {
  // Never destroyed, so the exit handler that removes the folder can still read it.
  static const std::filesystem::path* folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "urlskip-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* made = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(cacheFolder(), ignored);
    });
    return made;
  }();
  return *folder;
}

Fixture& fixture(size_t count) {
  static std::map<size_t, std::unique_ptr<Fixture>> fixtures;
  auto& slot = fixtures[count];
  if (slot) return *slot;
  slot = std::make_unique<Fixture>();
  Fixture& f = *slot;

  std::mt19937_64 random(count);
  dbtools::RawDatabase raw;
  raw.entries.reserve(count);
  std::geometric_distribution<uint32_t> popularity(0.002);
  for (size_t i = 0; i < count; ++i) {
    uint32_t value = 1 + popularity(random) % kCombinations;
    const uint64_t r = random();
    if (r % 10 == 0) value |= 0x00800000;   // descend
    if (r % 37 == 0) value |= 0x00010000;   // mark
    if (r % 101 == 0) value |= 0x00200000;  // kind4
    raw.entries.push_back({domainKey(nameOf(i)), value});
  }
  dbtools::sortEntriesByKey(raw.entries);
  for (size_t c = 0; c < kCombinations; ++c) {
    raw.combinationOffsets.push_back(static_cast<uint32_t>(raw.categoryCombinations.size()));
    const size_t length = 1 + random() % 4;
    for (size_t k = 0; k < length; ++k) raw.categoryCombinations.push_back(random() % 91);
  }
  const dbtools::FileLayout layout =
      dbtools::layoutDatabaseFile(raw, {.level = 6, .stored = false});
  f.domainPayload = layout.domainPayload;
  f.combinationPayload = layout.combinationPayload;
  f.domainSize = layout.domainUncompressedSize;
  f.combinationSize = layout.combinationBytes + 2 * layout.combinationCount;
  const std::vector<uint8_t> bytes = dbtools::serializeLayout(layout);
  f.fileSize = bytes.size();
  f.path =
      (cacheFolder() / std::string("db-").append(std::to_string(count)).append(".db")).string();
  std::string error;
  if (!dbtools::writeFileAtomically(f.path, bytes, &error)) std::abort();

  auto parsed = parseDatabase(std::move(PlatformFile::openForReading(f.path)).value());
  if (!parsed.ok()) std::abort();
  f.db = std::make_unique<CategoryDatabase>(std::move(parsed).value());
  if (!f.db->usesIndexedSearch()) std::abort();
  f.flat.assign(f.db->domainEntries().begin(), f.db->domainEntries().end());
  if (f.flat.size() != count) std::abort();

  std::uniform_int_distribution<size_t> pick(0, count - 1);
  for (size_t i = 0; i < kProbeCount; ++i) {
    f.presentNames.push_back(nameOf(pick(random)));
    f.absentNames.push_back(std::string("absent").append(std::to_string(i)).append(".example"));
  }
  for (const std::string& name : f.presentNames) f.presentKeys.push_back(domainKey(name));
  for (const std::string& name : f.absentNames) f.absentKeys.push_back(domainKey(name));
  // The line table answers exactly as the reference probe order.
  for (size_t i = 0; i < 200000; ++i) {
    for (uint64_t key : {f.presentKeys[i], f.absentKeys[i]}) {
      auto fast = f.db->findKey(key);
      auto reference = searchByProbeOrder(f.flat.data(), f.flat.size(), key);
      if (fast.ok() != reference.ok() || (fast.ok() && *fast != *reference)) std::abort();
    }
  }
  return f;
}

void BM_Load(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto db = std::make_unique<Result<CategoryDatabase>>(
        parseDatabase(std::move(PlatformFile::openForReading(f.path)).value()));
    if (!db->ok()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(db.get());
    // Releasing the tables is not part of the load.
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(f.fileSize) / 1e6;
}

// Both payloads uncompressed into output buffers allocated for this run, as any loader must.
struct InflatedPayloads {
  std::unique_ptr<uint8_t[]> domains;
  std::unique_ptr<uint8_t[]> combinations;
};
InflatedPayloads inflateIntoFreshBuffers(const Fixture& f, benchmark::State& state) {
  InflatedPayloads out{std::unique_ptr<uint8_t[]>(new uint8_t[f.domainSize]),
                       std::unique_ptr<uint8_t[]>(new uint8_t[f.combinationSize])};
  uLongf size = f.domainSize;
  if (uncompress(out.domains.get(), &size, f.domainPayload.data(), f.domainPayload.size()) != Z_OK)
    state.SkipWithError("inflate failed");
  size = f.combinationSize;
  if (uncompress(out.combinations.get(), &size, f.combinationPayload.data(),
                 f.combinationPayload.size()) != Z_OK)
    state.SkipWithError("inflate failed");
  benchmark::DoNotOptimize(out.domains.get());
  return out;
}

// The same uncompress into output buffers allocated for each run, as any loader must.
void BM_RawInflateFreshBuffers(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    InflatedPayloads payloads = inflateIntoFreshBuffers(f, state);
    state.PauseTiming();
    payloads = {};
    state.ResumeTiming();
  }
}

// The load and the raw inflate into fresh buffers in turn, each pair in the same moment of a
// shared machine: the ratio of their sums moves far less with the neighbours' load than the
// two benchmarks above, run one after the other.
void BM_LoadPairedWithInflate(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  using Clock = std::chrono::steady_clock;
  double loadSeconds = 0;
  double inflateSeconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    auto db = std::make_unique<Result<CategoryDatabase>>(
        parseDatabase(std::move(PlatformFile::openForReading(f.path)).value()));
    const Clock::time_point loaded = Clock::now();
    if (!db->ok()) state.SkipWithError("load failed");
    db.reset();
    const Clock::time_point inflateStart = Clock::now();
    const InflatedPayloads payloads = inflateIntoFreshBuffers(f, state);
    const Clock::time_point inflated = Clock::now();
    loadSeconds += std::chrono::duration<double>(loaded - start).count();
    inflateSeconds += std::chrono::duration<double>(inflated - inflateStart).count();
    state.SetIterationTime(std::chrono::duration<double>(loaded - start).count());
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["load_ms"] = loadSeconds * 1e3 / runs;
  state.counters["inflate_ms"] = inflateSeconds * 1e3 / runs;
  state.counters["load_over_inflate"] = loadSeconds / inflateSeconds;
}

// zlib's plain uncompress of the same two payloads into buffers allocated once.
void BM_RawInflate(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> domains(f.domainSize);
  std::vector<uint8_t> combinations(f.combinationSize);
  for (auto _ : state) {
    uLongf size = domains.size();
    if (uncompress(domains.data(), &size, f.domainPayload.data(), f.domainPayload.size()) != Z_OK)
      state.SkipWithError("inflate failed");
    size = combinations.size();
    if (uncompress(combinations.data(), &size, f.combinationPayload.data(),
                   f.combinationPayload.size()) != Z_OK)
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(domains.data());
    benchmark::ClobberMemory();
  }
}

// One load with the core's allocations metered: peak live bytes against the ideal of
// compressed payloads + final tables.
void BM_LoadPeakMemory(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  const AllocationHooks saved = allocationHooks;
  size_t peak = 0;
  size_t tables = 0;
  for (auto _ : state) {
    allocationHooks = {&MemoryMeter::allocate, &MemoryMeter::release, &MemoryMeter::reallocate};
    MemoryMeter::live = 0;
    MemoryMeter::peak = 0;
    {
      auto db = parseDatabase(std::move(PlatformFile::openForReading(f.path)).value());
      if (!db.ok()) state.SkipWithError("load failed");
      tables = MemoryMeter::live;
      peak = MemoryMeter::peak;
    }
    allocationHooks = saved;
  }
  const double ideal =
      static_cast<double>(f.domainPayload.size() + f.combinationPayload.size()) +
      static_cast<double>(f.db->domainBytes() + f.db->categoryCombinations().size_bytes() +
                          f.db->combinationOffsets().size_bytes());
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["tables_with_index_MB"] = static_cast<double>(tables) / 1e6;
  state.counters["payload_plus_tables_MB"] = ideal / 1e6;
  state.counters["peak_over_ideal"] = static_cast<double>(peak) / ideal;
  state.counters["payload_MB"] =
      static_cast<double>(f.domainPayload.size() + f.combinationPayload.size()) / 1e6;
}

template <bool kPresent>
void BM_FindDomain(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  const std::vector<std::string>& names = kPresent ? f.presentNames : f.absentNames;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.db->findDomain(names[i]));
    i = (i + 1) & (kProbeCount - 1);
  }
}

template <bool kPresent>
void BM_SearchKey(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  const std::vector<uint64_t>& keys = kPresent ? f.presentKeys : f.absentKeys;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.db->findKey(keys[i]));
    i = (i + 1) & (kProbeCount - 1);
  }
}

template <bool kPresent>
void BM_ProbeOrderSearch(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  const std::vector<uint64_t>& keys = kPresent ? f.presentKeys : f.absentKeys;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(searchByProbeOrder(f.flat.data(), f.flat.size(), keys[i]));
    i = (i + 1) & (kProbeCount - 1);
  }
}

template <bool kPresent>
void BM_StdLowerBound(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  const std::vector<uint64_t>& keys = kPresent ? f.presentKeys : f.absentKeys;
  const std::vector<DomainEntry>& entries = f.flat;
  size_t i = 0;
  for (auto _ : state) {
    const uint64_t key = keys[i];
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const DomainEntry& e, uint64_t k) { return e.key < k; });
    const bool found = it != entries.end() && it->key == key;
    benchmark::DoNotOptimize(found ? it->value : 0u);
    i = (i + 1) & (kProbeCount - 1);
  }
}

// Each lookup's key depends on the value the previous one found, so the memory accesses cannot
// overlap: the latency of one search. Present keys only: a miss is known through branches alone,
// which the processor predicts past.
void BM_SearchKeyDependent(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  const std::vector<uint64_t>& keys = f.presentKeys;
  size_t i = 0;
  for (auto _ : state) {
    const Result<uint32_t> found = f.db->findKey(keys[i]);
    // The fixture's values stay below 2^31: the step is always 1, but only known once found.
    const uint32_t value = found.ok() ? *found : 0;
    i = (i + 1 + (value >> 31)) & (kProbeCount - 1);
  }
  benchmark::DoNotOptimize(i);
}

void BM_DomainKey(benchmark::State& state) {
  Fixture& f = fixture(1000000);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(domainKey(f.presentNames[i]));
    i = (i + 1) & (kProbeCount - 1);
  }
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(1000000)->Arg(10000000); }

BENCHMARK(BM_Load)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawInflate)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawInflateFreshBuffers)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPairedWithInflate)
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(4);
BENCHMARK(BM_LoadPeakMemory)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DomainKey);
BENCHMARK_TEMPLATE(BM_FindDomain, true)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_FindDomain, false)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_SearchKey, true)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_SearchKey, false)->Apply(sizes);
BENCHMARK(BM_SearchKeyDependent)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_StdLowerBound, true)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_StdLowerBound, false)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_ProbeOrderSearch, true)->Apply(sizes);
BENCHMARK_TEMPLATE(BM_ProbeOrderSearch, false)->Apply(sizes);

}  // namespace
}  // namespace urlskip

namespace {

// Keeps the console output and prints, per database size, the load against the raw inflate of
// the same payloads and the load's peak memory against payloads + final tables (from the medians
// when the runs were repeated).
class LoadSummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const std::string& name = run.run_name.function_name;
      const std::string& size = run.run_name.args;
      if (name == "BM_Load") load_[size] = run.GetAdjustedRealTime();
      if (name == "BM_RawInflateFreshBuffers") inflate_[size] = run.GetAdjustedRealTime();
      if (name == "BM_LoadPairedWithInflate") {
        const auto load = run.counters.find("load_ms");
        const auto inflate = run.counters.find("inflate_ms");
        if (load != run.counters.end() && inflate != run.counters.end()) {
          paired_[size] = {load->second.value, inflate->second.value};
        }
      }
      if (name == "BM_LoadPeakMemory") {
        const auto peak = run.counters.find("peak_MB");
        const auto payload = run.counters.find("payload_MB");
        const auto tables = run.counters.find("tables_with_index_MB");
        if (peak != run.counters.end() && payload != run.counters.end() &&
            tables != run.counters.end()) {
          memory_[size] = {peak->second.value, payload->second.value, tables->second.value};
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printSummary() const {
    std::printf("\n");
    for (const auto& [size, load] : load_) {
      const auto inflate = inflate_.find(size);
      if (inflate == inflate_.end()) continue;
      std::printf(
          "entries%s: load %.1f ms, raw inflate into fresh buffers %.1f ms: ratio %.3f "
          "(goal <= 1.15)\n",
          size.c_str(), load, inflate->second, load / inflate->second);
    }
    for (const auto& [size, p] : paired_) {
      std::printf(
          "entries%s, paired: load %.1f ms, raw inflate into fresh buffers %.1f ms: ratio %.3f "
          "(goal <= 1.15)\n",
          size.c_str(), p.first, p.second, p.first / p.second);
    }
    for (const auto& [size, m] : memory_) {
      // The final tables are what the database holds after the load: the line table when the
      // keys ascend, the combination tables.
      const double bound = m.payload + m.tables + 1.048576;
      std::printf(
          "entries%s: peak %.1f MB against compressed payloads %.1f MB + final tables "
          "%.1f MB + 1 MiB = %.1f MB: ratio %.3f (goal <= 1)\n",
          size.c_str(), m.peak, m.payload, m.tables, bound, m.peak / bound);
    }
  }

 private:
  struct Memory {
    double peak;
    double payload;
    double tables;
  };

  std::map<std::string, double> load_;
  std::map<std::string, double> inflate_;
  std::map<std::string, std::pair<double, double>> paired_;  // load, inflate (ms)
  std::map<std::string, Memory> memory_;
};

}  // namespace

int main(int argc, char** argv) {
  urlskip::useCRuntimeHeap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  LoadSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printSummary();
  benchmark::Shutdown();
  return 0;
}
