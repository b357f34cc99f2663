// urlskip squid-helper: an external ACL helper for a caching proxy. It reads the proxy's
// request lines on standard input, checks each URL through the module (loaded as
// `urlskip check` loads it) and writes one reply line per request on standard output; its
// messages go to standard error, which the proxy keeps in its cache log.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/exit_codes.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/platform.h"
#include "tools/cli/common/version.h"
#include "tools/cli/hosting/hosted_module.h"
#include "tools/cli/squid/squid_helper_io.h"
#include "tools/cli/squid/squid_helper_module.h"
#include "tools/cli/squid/squid_helper_pool.h"
#include "tools/cli/squid/squid_helper_reload.h"
#include "tools/cli/squid/squid_helper_request.h"
#include "tools/cli/squid/squid_helper_service.h"

namespace urlskip::cli {
namespace {

constexpr int kExitOk = kExitSuccess;
constexpr int kExitSetupFailed = kExitFailure;

constexpr unsigned kDefaultThreads = 4;
constexpr unsigned kMaxThreads = 64;
constexpr unsigned kMaxWatchSeconds = 86400;
constexpr size_t kQueuedLinesPerThread = 256;
constexpr size_t kMaxBatch = 256;
constexpr size_t kMaxPendingReplies = size_t{32} * 1024;
constexpr uint64_t kMaxReportMillis = uint64_t{3600} * 1000;

constexpr const char* kPrefix = "urlskip squid-helper: ";

struct Options {
  std::string data;
  std::string module;
  std::string block;
  std::string categories;
  std::string onError = "allow";
  unsigned watchSeconds = 0;
  unsigned threads = kDefaultThreads;
  bool help = false;
};

void printUsage() {
  printOut(
      "usage: urlskip squid-helper --data DIR [--module FILE] [--block CATS] [--categories FILE]\n"
      "                            [--on-error allow|deny] [--watch SECONDS] [--threads N]\n"
      "\n"
      "An external ACL helper for Squid: reads request lines \"[ID] URL [ARG...]\" on standard\n"
      "input, checks each URL's categories through the module and answers one line each:\n"
      "\"[ID] OK|ERR [urlskip_cats=N,...] tag=... log=... message=\\\"...\\\"\".\n"
      "\n"
      "Without a block list it only categorises: OK for every URL it checked, and squid.conf\n"
      "decides with note ACLs on urlskip_cats. With a block list (--block, or the ACL's own\n"
      "arguments, which replace --block for that ACL) it answers OK when the URL is in a\n"
      "blocked category and ERR otherwise.\n"
      "\n"
      "options:\n"
      "  --data DIR          the folder holding the database \"prsm.db\"\n"
      "  --module FILE       the module library (default: %s)\n"
      "  --block CATS        block these categories: a comma list of numbers or names\n"
      "  --categories FILE   category names (NUMBER NAME per line), for CATS and the messages\n"
      "  --on-error POLICY   allow (default) or deny a URL that cannot be checked: a malformed\n"
      "                      request, a URL that is not UTF-8, a lookup error, no database.\n"
      "                      allow answers ERR with a block list, OK without; deny the other\n"
      "  --watch SECONDS     also reload when prsm.db changes, looking every SECONDS (0: off)\n"
      "  --threads N         worker threads for requests with a channel ID (default %u;\n"
      "                      1 answers them on the reading thread)\n"
      "  -h, --help          show this text\n"
      "  --version           show the version\n"
      "\n"
      "SIGHUP reloads the database; a failed reload keeps the current one and says so on\n"
      "standard error. While no database is loaded, each reply's message says why, and\n"
      "standard error repeats it at most once a minute.\n"
      "\n"
      "Exit status: 0 at the end of the input, 1 when the module or the category names\n"
      "cannot be loaded, 2 for usage errors, 4 when a reply could not be written.\n",
      defaultModulePath().c_str(), kDefaultThreads);
}

// Parses the arguments; returns -1 when the run goes on, else the exit status.
int parseOptions(int argc, char** argv, Options* options) {
  bool dataGiven = false;
  ArgumentParser parser("squid-helper");
  parser
      .custom("data",
              [&](const std::string& value) {
                if (value.empty()) return std::string("a folder is needed");
                options->data = value;
                dataGiven = true;
                return std::string();
              })
      .value("module", &options->module)
      .value("block", &options->block)
      .value("categories", &options->categories)
      .custom("on-error",
              [&](const std::string& value) {
                if (value != "allow" && value != "deny") return std::string("allow or deny");
                options->onError = value;
                return std::string();
              })
      .custom("watch",
              [&](const std::string& value) {
                const std::optional<uint64_t> seconds = parseDecimal(value, 0, kMaxWatchSeconds);
                if (!seconds)
                  return "a number of seconds from 0 to " + std::to_string(kMaxWatchSeconds);
                options->watchSeconds = static_cast<unsigned>(*seconds);
                return std::string();
              })
      .custom("threads", [&](const std::string& value) {
        const std::optional<uint64_t> threads = parseDecimal(value, 1, kMaxThreads);
        if (!threads) return "a number from 1 to " + std::to_string(kMaxThreads);
        options->threads = static_cast<unsigned>(*threads);
        return std::string();
      });
  if (!parser.parse(argc, argv)) return kExitUsage;
  if (parser.versionRequested()) {
    writeOut(versionText());
    return kExitOk;
  }
  options->help = parser.helpRequested();
  if (options->help) return -1;
  if (!parser.operands().empty()) {
    return parser.usageError("unexpected argument '" + parser.operands().front() + "'");
  }
  if (!dataGiven) return parser.usageError("--data DIR is required");
  if (options->module.empty()) options->module = defaultModulePath();
  return -1;
}

// A line the reading thread hands to the pool: one that starts with a channel ID.
bool startsWithChannelId(std::string_view line) {
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  return digits > 0 && digits <= kMaxIdLength && digits < line.size() &&
         (line[digits] == ' ' || line[digits] == '\t');
}

void reportReload(ModuleSession& session, const char* reason) {
  std::string report;
  const bool ok = session.reload(&report);
  if (ok) {
    std::fprintf(stderr, "%s%s: reloaded the database of %s\n", kPrefix, reason,
                 session.dataFolder().c_str());
  } else if (!session.databaseLoaded()) {
    std::fprintf(stderr, "%s%s: loading the database of %s failed, still none is loaded: %s\n",
                 kPrefix, reason, session.dataFolder().c_str(),
                 session.missingDatabaseReason().c_str());
  } else {
    std::fprintf(stderr, "%s%s: reloading the database of %s failed, keeping the current one: %s\n",
                 kPrefix, reason, session.dataFolder().c_str(), report.c_str());
  }
}

// Answers every request of standard input; returns false when a reply could not be written.
bool serve(const HelperService& service, unsigned threads) {
  LineReader reader(0);
  ReplyWriter writer(1);
  std::unique_ptr<RequestPool> pool;
  if (threads > 1) {
    pool = std::make_unique<RequestPool>(
        threads, threads * kQueuedLinesPerThread, [&](std::vector<PendingLine>& lines) {
          // The replies of the lines one worker took go out together, each one whole.
          std::string replies;
          for (const PendingLine& line : lines) {
            replies += service.answer(parseRequestLine(line.text, line.truncated));
          }
          writer.write(replies);
        });
  }
  bool seenId = false;  // requests carry channel IDs: never answer one without
  bool warnedNoId = false;
  std::vector<PendingLine> batch;
  std::string replies;  // answered on this thread, written before it may block on a read
  std::string line;
  bool truncated = false;
  for (;;) {
    if (!replies.empty() && (!reader.hasBufferedLine() || replies.size() >= kMaxPendingReplies)) {
      writer.write(replies);
      replies.clear();
    }
    if (writer.failed() || !reader.next(&line, &truncated)) break;
    // Lines that arrive together go to the workers; a lone request is answered here, which
    // costs less than handing it over.
    if (pool && startsWithChannelId(line) && (!batch.empty() || reader.hasBufferedLine())) {
      seenId = true;
      batch.push_back({std::move(line), truncated});
      line.clear();
      if (batch.size() >= kMaxBatch || !reader.hasBufferedLine()) pool->submit(&batch);
      continue;
    }
    if (!batch.empty()) pool->submit(&batch);
    const HelperRequest request = parseRequestLine(line, truncated);
    if (request.hasId) {
      seenId = true;
    } else if (seenId) {
      // A reply without the ID would be taken for another request's (or crash the proxy).
      if (!warnedNoId) {
        std::fprintf(stderr, "%signoring a request line without a channel ID\n", kPrefix);
        warnedNoId = true;
      }
      continue;
    }
    replies += service.answer(request);
  }
  if (!replies.empty()) writer.write(replies);
  if (pool) {
    if (!batch.empty()) pool->submit(&batch);
    pool->finish();
  }
  return !writer.failed();
}

}  // namespace

int runSquidHelperCommand(int argc, char** argv) {
  Options options;
  if (const int status = parseOptions(argc, argv, &options); status >= 0) return status;
  if (options.help) {
    printUsage();
    return kExitOk;
  }

  HelperSettings settings;
  settings.onError = options.onError == "deny" ? FailurePolicy::Deny : FailurePolicy::Allow;
  std::string error;
  if (!options.categories.empty() && !settings.names.load(options.categories, &error)) {
    std::fprintf(stderr, "%scannot load the category names: %s\n", kPrefix, error.c_str());
    return kExitSetupFailed;
  }
  if (!options.block.empty() &&
      !settings.names.parseCategoryList(options.block, &settings.block, &error)) {
    return usageErrorOf("squid-helper", "invalid value for --block: " + error);
  }

  // Tests shorten the time between two reports of a missing database.
  if (const char* millis = std::getenv("URLSKIP_NO_DATABASE_REPORT_MS")) {
    if (const std::optional<uint64_t> value = parseDecimal(millis, 1, kMaxReportMillis)) {
      settings.noDatabaseReportMillis = *value;
    }
  }

  // Writing to a proxy that went away must end the helper with an error, not a signal. SIGHUP,
  // blocked since main began, gets its descriptor before any thread starts and before the
  // first load.
  signal(SIGPIPE, SIG_IGN);
  if (!ReloadWatcher::catchHangUp()) {
    std::fprintf(stderr, "%scannot catch SIGHUP\n", kPrefix);
    return kExitSetupFailed;
  }

  ModuleSession session;
  std::string loadReport;
  if (!session.start(options.module, options.data, &error, &loadReport)) {
    std::fprintf(stderr, "%scannot load the module: %s\n", kPrefix, error.c_str());
    return kExitSetupFailed;
  }
  const HelperService service(session, settings);
  if (!session.databaseLoaded()) service.reportNoDatabase();

  ReloadWatcher watcher([&](const char* reason) { reportReload(session, reason); },
                        (std::filesystem::path(options.data) / "prsm.db").string(),
                        options.watchSeconds);
  if (!watcher.start()) {
    std::fprintf(stderr, "%scannot watch for reloads\n", kPrefix);
    return kExitSetupFailed;
  }
  const bool written = serve(service, options.threads);
  watcher.stop();
  if (!written) {
    std::fprintf(stderr, "%scannot write a reply; standard output is gone\n", kPrefix);
    return kExitOutputLost;
  }
  return kExitOk;
}

}  // namespace urlskip::cli
