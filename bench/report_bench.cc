// `urlskip report` on long logs: time against `urlskip check --format squid --summary` on the
// same log, peak memory, and memory against log length.
//
//   report_bench [--lines N] [--hosts N] [--folder DIR] [--scale M,M,...] [--keep]
//
// 1. Writes an access.log of --lines lines (default 10,000,000) over --hosts distinct hosts
//    (default 1,000,000) into --folder (default: a new folder under the temporary directory),
//    then runs check and report on it with the sample database and prints wall time, peak
//    resident memory and the ratio report/check. The log is removed at the end unless --keep.
// 2. For each M of --scale (default 10,30: millions of lines) feeds a log of M million lines
//    over the same hosts through a pipe to `urlskip report -` and prints its peak memory: it
//    must not grow with M.
// The traffic is skewed as proxy traffic is (half the requests go to a few thousand hosts),
// one host in twenty is a name of the sample database, one request in twenty is denied, and
// the times run over one day. Peak memory is the child's ru_maxrss from wait4.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Names of the sample database, so that the report has categories to show.
const char* const kListed[] = {"www.google.com",          "mail.google.com",    "maps.google.com",
                               "news.bbc.co.uk",          "www.example.com",    "youtube.com",
                               "ads.tracker-metrics.com", "bad-downloads.net",  "en.wikipedia.org",
                               "old.reddit.com",          "smile.amazon.co.uk", "docs.github.io"};

struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Writes `lines` access.log lines to `out` (a FILE).
void writeLog(std::FILE* out, uint64_t lines, uint64_t hosts) {
  Random random;
  std::vector<char> buffer(1 << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  const int64_t start = 1700000000;
  char host[64];
  for (uint64_t i = 0; i < lines; ++i) {
    const uint64_t r = random.next();
    // Half the requests go to the first few thousand hosts, half anywhere.
    uint64_t index = (r & 1) != 0 ? (r >> 8) % 4096 : (r >> 8) % hosts;
    // Every host appears once early on, so all of them are met whatever the length.
    if (i < hosts) index = i;
    if (index % 20 == 0) {
      std::snprintf(host, sizeof host, "%s", kListed[(index / 20) % std::size(kListed)]);
    } else {
      std::snprintf(host, sizeof host, "h%" PRIu64 ".site%" PRIu64 ".com", index, index / 5);
    }
    const bool denied = (r >> 40) % 20 == 0;
    const int64_t time = start + static_cast<int64_t>(i * 86400 / lines);
    std::fprintf(out,
                 "%" PRId64
                 ".%03u %5u 10.%u.%u.%u %s %u GET http://%s/p/%u - HIER_DIRECT/1.2.3.4 "
                 "text/html\n",
                 time, static_cast<unsigned>(r % 1000), static_cast<unsigned>((r >> 10) % 3000),
                 static_cast<unsigned>((r >> 20) % 4), static_cast<unsigned>((r >> 22) % 16),
                 static_cast<unsigned>((r >> 26) % 250), denied ? "TCP_DENIED/403" : "TCP_MISS/200",
                 static_cast<unsigned>((r >> 30) % 50000), host, static_cast<unsigned>(r >> 50));
  }
  std::fflush(out);
}

struct Run {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = -1;
};

// Runs the tool; standard input from `inputFd` (or /dev/null), standard output to /dev/null.
Run runTool(const std::vector<std::string>& args, int inputFd = -1, pid_t feeder = -1) {
  const auto begin = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    dup2(inputFd >= 0 ? inputFd : devNull, 0);
    dup2(devNull, 1);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(URLSKIP_TOOL_PATH, argv.data());
    _exit(127);
  }
  if (inputFd >= 0) close(inputFd);
  int status = 0;
  struct rusage usage;
  wait4(child, &status, 0, &usage);
  if (feeder > 0) waitpid(feeder, nullptr, 0);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  run.maxRssKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> checkArgs(const std::string& log) {
  return {"urlskip", "check",     "--data", URLSKIP_SAMPLE_DATA, "--format",
          "squid",   "--summary", "-q",     "--input",           log};
}

std::vector<std::string> reportArgs(const std::string& log, const std::string& out) {
  return {"urlskip",
          "report",
          log,
          "--data",
          URLSKIP_SAMPLE_DATA,
          "--categories",
          URLSKIP_SAMPLE_CATEGORIES,
          "-o",
          out};
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t lines = 10000000, hosts = 1000000;
  std::string folder;
  std::vector<uint64_t> scale = {10, 30};
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--lines" && hasValue) {
      lines = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--hosts" && hasValue) {
      hosts = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--folder" && hasValue) {
      folder = argv[++i];
    } else if (arg == "--scale" && hasValue) {
      scale.clear();
      for (char* part = std::strtok(argv[++i], ","); part != nullptr;
           part = std::strtok(nullptr, ",")) {
        scale.push_back(std::strtoull(part, nullptr, 10));
      }
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: report_bench [--lines N] [--hosts N] [--folder DIR] "
                   "[--scale M,M,...] [--keep]\n");
      return 2;
    }
  }
  bool madeFolder = false;
  if (folder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "report-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    folder = pattern;
    madeFolder = true;
  }
  const std::string log = folder + "/access.log";
  const std::string page = folder + "/report.html";

  const auto writeStart = std::chrono::steady_clock::now();
  std::FILE* out = std::fopen(log.c_str(), "wb");
  if (out == nullptr) return 1;
  writeLog(out, lines, hosts);
  std::fclose(out);
  std::printf("log: %" PRIu64 " lines over %" PRIu64 " hosts, %.1f MiB, written in %.1f s\n", lines,
              hosts, double(std::filesystem::file_size(log)) / (1 << 20),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count());

  // Warm the page cache, then alternate the two commands.
  runTool(checkArgs(log));
  Run check{1e30, 0, 0}, report{1e30, 0, 0};
  for (int round = 0; round < 3; ++round) {
    const Run c = runTool(checkArgs(log));
    const Run r = runTool(reportArgs(log, page));
    if (c.status != 0 || r.status != 0) {
      std::fprintf(stderr, "a run failed: check %d, report %d\n", c.status, r.status);
      return 1;
    }
    if (c.seconds < check.seconds) check = c;
    if (r.seconds < report.seconds) report = r;
  }
  std::printf("check --format squid --summary: %.2f s, peak RSS %.1f MiB\n", check.seconds,
              double(check.maxRssKiB) / 1024);
  std::printf("report -o page:                 %.2f s, peak RSS %.1f MiB (page %.1f KiB)\n",
              report.seconds, double(report.maxRssKiB) / 1024,
              double(std::filesystem::file_size(page)) / 1024);
  std::printf("time report / check: %.2f (best of 3 each)\n", report.seconds / check.seconds);
  if (!keep) std::filesystem::remove(log);

  for (const uint64_t millions : scale) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    const pid_t feeder = fork();
    if (feeder == 0) {
      close(pipeFds[0]);
      std::FILE* stream = fdopen(pipeFds[1], "wb");
      writeLog(stream, millions * 1000000, hosts);
      std::fclose(stream);
      _exit(0);
    }
    close(pipeFds[1]);
    const Run run = runTool(reportArgs("-", page), pipeFds[0], feeder);
    std::printf("report of %" PRIu64 "M lines from a pipe: %.1f s, peak RSS %.1f MiB (status %d)\n",
                millions, run.seconds, double(run.maxRssKiB) / 1024, run.status);
  }
  std::filesystem::remove(page);
  if (madeFolder && !keep) std::filesystem::remove_all(folder);
  return 0;
}
