// Reload stress: checks on many threads while one thread reloads the database, again and again,
// from folders that hold a good database, a damaged one, or something that is not a database
// file at all; one more thread rewrites one folder's file in place all the while.
//
// Two good databases, A and B, give every probe name a different answer, so each check tells
// which database it ran against. The program fails (exit status 1) on:
//  - a wrong answer: a check whose outputs are neither A's nor B's answer;
//  - a corrupt file accepted or a good one rejected: after each reload the reloading thread
//    checks a probe itself and expects the new database, or the previous one after a rejection;
//  - a reload that blocked (a FIFO): a guard releases it, and it counts as a failure;
//  - statistics that differ from the counted checks: the tracked-domain counts taken meanwhile
//    and at the end add up to the checks of the tracked domain, and every rejected reload logged
//    exactly one error record;
//  - memory left allocated once the engine is destroyed.
//
// Usage: reload_stress [--seconds S] [--reloads N] [--threads T] [--rss-every K]
//   --seconds S    run for S seconds (default 5), or
//   --reloads N    run for N reloads (the soak mode; with --rss-every, say 10000, the resident
//                  set size is printed every K reloads).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "src/base/allocation_hooks.h"
#include "src/base/logger.h"
#include "src/engine/public_api.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/hostile_files.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/raw_database.h"

namespace {

using urlskip::testing_support::AllocationCounter;
using urlskip::testing_support::FifoReleaser;

constexpr int kProbeNames = 64;
constexpr uint32_t kReloadErrorLine = 116;

std::atomic<uint64_t> failures{0};

void fail(const char* what, const std::string& detail = {}) {
  // The first few are described; all are counted.
  if (failures.fetch_add(1) < 20) std::fprintf(stdout, "FAIL: %s %s\n", what, detail.c_str());
}

// The public operations' records, counted by line: each rejected reload logs one at line 116,
// and no other may appear (the parser's and the lookup's own records are not counted).
std::atomic<uint64_t> reloadErrorRecords{0};
std::atomic<uint64_t> otherErrorRecords{0};

void countRecord(uint8_t, uint32_t, const char* file, const char*, const char*, uint32_t line,
                 const char*, ...) {
  if (std::strcmp(file, "src\\public") != 0) return;
  (line == kReloadErrorLine ? reloadErrorRecords : otherErrorRecords).fetch_add(1);
}

struct Answer {
  bool answer = false;
  uint32_t domainValue = 0;
  uint32_t resultKind = 0;
  uint8_t valueFlag16 = 0;
  uint64_t maskLow = 0;
  uint64_t maskHigh = 0;
  bool operator==(const Answer&) const = default;
};

Answer check(LookupEngine* engine, const char* url) {
  Answer a;
  uint8_t reserved0 = 0;
  uint8_t reserved1 = 0;
  const CheckUrlRequest request{&a.domainValue, &a.resultKind, &a.valueFlag16, &reserved0,
                                &reserved1,     &a.maskLow,    &a.maskHigh,    url};
  a.answer = checkUrl(engine, &request);
  return a;
}

std::string probeUrl(int i) { return "http://www.probe" + std::to_string(i) + ".com/path"; }
const char* const kTrackedUrl = "https://google.com/search?q=1";

// Database `variant` (1 for A, 2 for B): every probe name and google.com get the value
// `variant`, whose combination holds category `variant`. B carries filler names, so its file is
// larger and its load takes longer.
std::vector<uint8_t> databaseBytes(uint32_t variant) {
  std::vector<std::pair<std::string, uint32_t>> names;
  for (int i = 0; i < kProbeNames; ++i)
    names.push_back({"probe" + std::to_string(i) + ".com", variant});
  names.push_back({"google.com", variant});
  if (variant == 2) {
    for (int i = 0; i < 20000; ++i) names.push_back({"filler" + std::to_string(i) + ".net", 1});
  }
  return urlskip::dbtools::encodeDatabaseFile(
      urlskip::dbtools::rawDatabaseFromNames(names, {1, 2}, {0, 1}));
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

uint64_t residentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// The folders the reloads cycle through.
enum class Kind {
  GoodA,
  GoodB,
  Truncated,
  BitFlipped,
  Empty,
  Missing,
  Directory,
  Fifo,
  DevZero,
  Dangling,
  PermissionDenied,
  RewrittenInPlace,
};
constexpr Kind kCycle[] = {Kind::GoodA,           Kind::Truncated,
                           Kind::GoodB,           Kind::BitFlipped,
                           Kind::Empty,           Kind::GoodA,
                           Kind::Missing,         Kind::Directory,
                           Kind::GoodB,           Kind::Fifo,
                           Kind::DevZero,         Kind::Dangling,
                           Kind::GoodA,           Kind::PermissionDenied,
                           Kind::RewrittenInPlace};

struct Options {
  double seconds = 5;
  uint64_t reloads = 0;  // 0: run for `seconds`
  int threads = 8;
  uint64_t rssEvery = 0;
};

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--seconds") {
      options.seconds = std::atof(value);
    } else if (flag == "--reloads") {
      options.reloads = std::strtoull(value, nullptr, 10);
    } else if (flag == "--threads") {
      options.threads = std::atoi(value);
    } else if (flag == "--rss-every") {
      options.rssEvery = std::strtoull(value, nullptr, 10);
    } else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      std::exit(2);
    }
  }
  return options;
}

class StressRun {
 public:
  StressRun(const Options& options, const std::string& root)
      : options_(options), root_(root), a_(databaseBytes(1)), b_(databaseBytes(2)) {}

  int run() {
    if (!prepareFolders()) return 2;
    if (!createLookupEngine(&engine_)) return 2;
    {
      // The answers that tell the databases apart, as the engine gives them.
      if (!reloadFromFolder(&engine_, folder(Kind::GoodB).c_str())) return 2;
      answerB_ = check(&engine_, probeUrl(0).c_str());
      if (!reloadFromFolder(&engine_, folder(Kind::GoodA).c_str())) return 2;
      answerA_ = check(&engine_, probeUrl(0).c_str());
      if (answerA_ == answerB_ || !answerA_.answer || !answerB_.answer) {
        fail("the two databases give the same answer");
        return 1;
      }
      uint64_t ignored = 0;
      takeTrackedDomainCount(&engine_, &ignored);
    }

    std::vector<std::thread> checkers;
    for (int t = 0; t < options_.threads; ++t) checkers.emplace_back([this, t] { checkLoop(t); });
    std::thread statistics([this] { statisticsLoop(); });
    std::thread writer([this] { rewriteLoop(); });

    const auto started = std::chrono::steady_clock::now();
    reloadLoop(started);
    stop_ = true;
    for (std::thread& thread : checkers) thread.join();
    statistics.join();
    writer.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    uint64_t last = 0;
    takeTrackedDomainCount(&engine_, &last);
    takenCount_ += last;
    if (takenCount_.load() != trackedChecks_.load()) {
      fail("tracked-domain counts differ from the checks",
           std::to_string(takenCount_.load()) + " taken, " + std::to_string(trackedChecks_.load()) +
               " counted");
    }
    if (reloadErrorRecords.load() != rejected_) {
      fail("rejected reloads and their records differ",
           std::to_string(rejected_) + " rejected, " + std::to_string(reloadErrorRecords.load()) +
               " records");
    }
    if (otherErrorRecords.load() != 0) fail("unexpected error records");
    if (!destroyLookupEngine(&engine_)) fail("destroy failed");

    std::printf(
        "reload stress: %.1f s, %d checking threads, %llu checks (%llu wrong), %llu reloads "
        "(%llu accepted, %llu rejected), rss %llu KiB\n",
        elapsed, options_.threads, static_cast<unsigned long long>(checks_.load()),
        static_cast<unsigned long long>(wrongAnswers_.load()),
        static_cast<unsigned long long>(reloads_),
        static_cast<unsigned long long>(reloads_ - rejected_),
        static_cast<unsigned long long>(rejected_),
        static_cast<unsigned long long>(residentKilobytes()));
    return 0;
  }

 private:
  std::string folder(Kind kind) const {
    return root_ + "/kind" + std::to_string(static_cast<int>(kind));
  }
  std::string file(Kind kind) const { return folder(kind) + "/prsm.db"; }

  bool prepareFolders() {
    for (const Kind kind : kCycle) {
      if (kind != Kind::Missing) std::filesystem::create_directories(folder(kind));
    }
    bool ok = writeFile(file(Kind::GoodA), a_) && writeFile(file(Kind::GoodB), b_) &&
              writeFile(file(Kind::Empty), {}) && writeFile(file(Kind::PermissionDenied), b_) &&
              writeFile(file(Kind::RewrittenInPlace), a_);
    std::filesystem::create_directories(file(Kind::Directory));
    ok = ok && urlskip::testing_support::makeFifo(file(Kind::Fifo));
    ok = ok && ::symlink("/dev/zero", file(Kind::DevZero).c_str()) == 0;
    ok = ok && ::symlink("no-such-file", file(Kind::Dangling).c_str()) == 0;
    ok = ok && ::chmod(folder(Kind::PermissionDenied).c_str(), 0) == 0;
    if (!ok) std::fprintf(stderr, "cannot prepare the folders under %s\n", root_.c_str());
    // Where permissions are not enforced (a privileged user), that folder loads as B.
    permissionsEnforced_ = ::access(file(Kind::PermissionDenied).c_str(), R_OK) != 0;
    return ok;
  }

  void checkLoop(int thread) {
    std::mt19937 random(static_cast<uint32_t>(thread) * 7919u + 1);
    std::vector<std::string> urls;
    for (int i = 0; i < kProbeNames; ++i) urls.push_back(probeUrl(i));
    uint64_t tracked = 0;
    uint64_t count = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      const bool isTracked = random() % 8 == 0;
      const Answer answer =
          check(&engine_, isTracked ? kTrackedUrl : urls[random() % urls.size()].c_str());
      tracked += isTracked;
      ++count;
      if (!(answer == answerA_) && !(answer == answerB_)) {
        wrongAnswers_.fetch_add(1);
        fail("wrong answer", "domainValue " + std::to_string(answer.domainValue));
      }
    }
    trackedChecks_.fetch_add(tracked);
    checks_.fetch_add(count);
  }

  void statisticsLoop() {
    while (!stop_.load(std::memory_order_relaxed)) {
      uint64_t count = 0;
      takeTrackedDomainCount(&engine_, &count);
      takenCount_.fetch_add(count);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  // Rewrites one folder's file in place, A and B in turn, in small writes.
  void rewriteLoop() {
    bool useB = false;
    while (!stop_.load(std::memory_order_relaxed)) {
      const std::vector<uint8_t>& bytes = useB ? b_ : a_;
      const int fd = ::open(file(Kind::RewrittenInPlace).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0) {
        fail("cannot rewrite the in-place file");
        return;
      }
      for (size_t done = 0; done < bytes.size();) {
        const size_t chunk = std::min<size_t>(4096, bytes.size() - done);
        const ssize_t wrote = ::write(fd, bytes.data() + done, chunk);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
        std::this_thread::yield();
      }
      ::close(fd);
      useB = !useB;
    }
  }

  // What a reload of `kind` must do: Some(answer) to accept with that answer, or reject.
  enum class Expect { AcceptA, AcceptB, AcceptEither, Reject };
  Expect expectationOf(Kind kind) const {
    switch (kind) {
      case Kind::GoodA: return Expect::AcceptA;
      case Kind::GoodB: return Expect::AcceptB;
      case Kind::PermissionDenied: return permissionsEnforced_ ? Expect::Reject : Expect::AcceptB;
      case Kind::RewrittenInPlace: return Expect::AcceptEither;  // or a rejection
      default: return Expect::Reject;
    }
  }

  // Damages a copy of A or B for this reload.
  void damage(Kind kind, std::mt19937_64& random) {
    const std::vector<uint8_t>& source = random() % 2 ? b_ : a_;
    std::vector<uint8_t> bytes = source;
    if (kind == Kind::Truncated) {
      bytes.resize(random() % bytes.size());
    } else {
      const size_t bit = random() % (bytes.size() * 8);
      bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    }
    if (!writeFile(file(kind), bytes)) fail("cannot write a damaged file");
  }

  void reloadLoop(std::chrono::steady_clock::time_point started) {
    std::mt19937_64 random(12345);
    Answer current = answerA_;
    for (uint64_t n = 0;; ++n) {
      if (options_.reloads != 0
              ? n >= options_.reloads
              : std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >=
                    options_.seconds) {
        break;
      }
      const Kind kind = kCycle[n % std::size(kCycle)];
      if (kind == Kind::Truncated || kind == Kind::BitFlipped) damage(kind, random);

      FifoReleaser releaser(file(Kind::Fifo), std::chrono::seconds(10));
      const bool accepted = reloadFromFolder(&engine_, folder(kind).c_str());
      releaser.done();
      if (releaser.hadToRelease()) fail("a reload blocked", folder(kind));
      ++reloads_;
      if (!accepted) ++rejected_;

      const Answer now = check(&engine_, probeUrl(static_cast<int>(n % kProbeNames)).c_str());
      const Expect expect = expectationOf(kind);
      if (!accepted) {
        if (expect == Expect::AcceptA || expect == Expect::AcceptB)
          fail("good file rejected", folder(kind));
        if (!(now == current)) fail("a rejected reload changed the database", folder(kind));
      } else {
        if (expect == Expect::Reject) fail("corrupt file accepted", folder(kind));
        if (expect == Expect::AcceptA && !(now == answerA_)) fail("A loaded wrongly");
        if (expect == Expect::AcceptB && !(now == answerB_)) fail("B loaded wrongly");
        if (expect == Expect::AcceptEither && !(now == answerA_) && !(now == answerB_)) {
          fail("in-place file loaded wrongly");
        }
        current = now;
      }
      if (options_.rssEvery != 0 && (n + 1) % options_.rssEvery == 0) {
        std::printf("reloads %llu: rss %llu KiB\n", static_cast<unsigned long long>(n + 1),
                    static_cast<unsigned long long>(residentKilobytes()));
        std::fflush(stdout);
      }
    }
  }

  const Options options_;
  const std::string root_;
  const std::vector<uint8_t> a_;
  const std::vector<uint8_t> b_;
  LookupEngine engine_;
  Answer answerA_;
  Answer answerB_;
  bool permissionsEnforced_ = true;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> checks_{0};
  std::atomic<uint64_t> wrongAnswers_{0};
  std::atomic<uint64_t> trackedChecks_{0};
  std::atomic<uint64_t> takenCount_{0};
  uint64_t reloads_ = 0;
  uint64_t rejected_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  std::string root = (std::filesystem::temp_directory_path() / "urlskip-stress-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  int status;
  int64_t liveBlocks;
  {
    // Counts only: a long run must not grow the counter's own bookkeeping.
    urlskip::useCRuntimeHeap();
    AllocationCounter counter(AllocationCounter::Tracking::CountsOnly);
    urlskip::registerLogger(&countRecord);
    status = StressRun(options, root).run();
    liveBlocks = counter.liveBlocks();
  }
  // The folder denied to everyone must be opened up again to be removed.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
    ::chmod(entry.path().c_str(), 0700);
  }
  std::filesystem::remove_all(root, ignored);

  if (status == 0 && liveBlocks != 0) fail("blocks left allocated", std::to_string(liveBlocks));
  if (status == 0 && failures.load() != 0) status = 1;
  if (status != 0)
    std::printf("reload stress FAILED: %llu failures\n",
                static_cast<unsigned long long>(failures.load()));
  return status;
}
