// urlskip db fetch: a node follows a publication folder (node_fetch.h), once or in a loop.
//
// The loop waits --every seconds with random jitter (plus or minus 20%) between fetches; after
// failures it backs off exponentially up to --max-backoff, and waits at least what a 429 or 503
// answer's Retry-After asks. SIGTERM and SIGINT end it between steps.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>

#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"
#include "tools/cli/publish/node_fetch.h"
#include "tools/cli/publish/publish_commands.h"
#include "tools/dbtools/file_io.h"
#include "tools/dbtools/text_escape.h"
#include "tools/publish/digest.h"
#include "tools/publish/json.h"
#include "tools/publish/manifest.h"

namespace urlskip::cli {
namespace {

const char kFetchUsage[] =
    "usage: urlskip db fetch URL --data DIR --pubkey NAME.pub [--every SECONDS]\n"
    "                        [--max-backoff SECONDS] [--max-bytes N] [--json]\n"
    "\n"
    "Installs the newest version that the publication folder at URL offers as DIR/prsm.db.\n"
    "URL/manifest.json is fetched with a conditional request and verified with the public\n"
    "key; a version not higher than the installed one is refused. Then the delta from the\n"
    "installed file is fetched when the manifest offers one, else the whole database; its\n"
    "size and SHA-256 are checked, it is test-loaded through the module and renamed into\n"
    "place, keeping the file it replaces as DIR/prsm.db.previous. DIR/fetch-state.json keeps\n"
    "the installed version. A failure at any step leaves the installed file as it was.\n"
    "URL is an https://, http:// or file:// address.\n"
    "\n"
    "options:\n"
    "  --data DIR             the node's data folder\n"
    "  --pubkey FILE          the publisher's public key (from 'urlskip db keygen')\n"
    "  --every SECONDS        fetch again and again, SECONDS apart (with random jitter of\n"
    "                         20%), until SIGTERM; failures back off exponentially\n"
    "  --max-backoff SECONDS  the longest wait after failures (default 10 x --every, at\n"
    "                         least 60)\n"
    "  --max-bytes N          the largest database or delta to download (default 1 GiB)\n"
    "  --module FILE          the module library for the test-load\n"
    "  --json                 one JSON object per fetch\n"
    "  -h, --help             show this text\n"
    "\n"
    "Exit status (without --every): 0 installed or up to date, 1 failure or refused (nothing\n"
    "installed), 2 usage error, 4 output lost. With --every: 0 once ended by a signal.\n";

// Written by the signal handler and read by the loop and by sleepFor. volatile sig_atomic_t is the
// type that a handler may store to while the interrupted code reads it. Nothing resets it, so one
// signal is enough to end the loop.
volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

bool validUrl(const std::string& url) {
  for (const char* scheme : {"https://", "http://", "file://"}) {
    if (url.size() > std::strlen(scheme) && url.compare(0, std::strlen(scheme), scheme) == 0) {
      return true;
    }
  }
  return false;
}

// Sleeps up to `seconds`, ending early when a stop was requested.
void sleepFor(double seconds) {
  // The steady clock keeps the wait's length right when the system time is set during it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!stopRequested && std::chrono::steady_clock::now() < until) {
    const double left =
        std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
    // A signal that lands after the loop's test but before nanosleep would not cut the sleep
    // short. Steps of at most 0.1 s bound that delay: a wait of 0.25 s sleeps about 0.1, 0.1 and
    // 0.05 s, testing the flag before each. A signal during nanosleep ends it early, and the loop
    // then sees the flag.
    const double step = std::min(left, 0.1);
    if (step <= 0) break;
    timespec pause{static_cast<time_t>(step), static_cast<long>((step - std::floor(step)) * 1e9)};
    nanosleep(&pause, nullptr);
  }
}

// Retry-After in seconds: a number, or an HTTP date. -1 when absent or unreadable.
double retryAfterSeconds(const std::string& text) {
  // The caller tells "no wait asked for" (-1) from "may retry at once" (0), so the two must stay
  // distinct.
  if (text.empty()) return -1;
  const std::optional<uint64_t> seconds = parseDecimal(text, 0, uint64_t{86400} * 7);
  if (seconds) return static_cast<double>(*seconds);
  std::tm parts{};
  if (strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts) == nullptr) return -1;
  // timegm reads the parts as UTC, which is what the header's GMT means; mktime would shift them
  // by the local zone. A date 90 seconds ahead gives 90, one already past gives 0, and one 30 days
  // ahead is cut to a week, 604800.
  const double wait = std::difftime(timegm(&parts), std::time(nullptr));
  return std::clamp(wait, 0.0, 86400.0 * 7);
}

std::string reportJson(const NodeFetchReport& r) {
  std::string out = "{\"result\":";
  publish::appendJsonQuoted(out, verdictName(r.verdict));
  // Version 0 stands for "no offer known" and is written as null. fetchOnce sets offeredVersion
  // only after a manifest was verified and parsed, so a 304 answer or an earlier failure shows
  // null here.
  out += ",\"installedVersion\":" + std::to_string(r.installedVersion) +
         ",\"offeredVersion\":" + (r.offeredVersion ? std::to_string(r.offeredVersion) : "null") +
         ",\"via\":";
  if (r.via.empty()) {
    out += "null";
  } else {
    publish::appendJsonQuoted(out, r.via);
  }
  out += ",\"deltaFellBack\":";
  out += r.deltaFellBack ? "true" : "false";
  out += ",\"bytes\":" + std::to_string(r.bytes) +
         ",\"httpStatus\":" + std::to_string(r.httpStatus) + ",\"reason\":";
  if (r.reason.empty()) {
    out += "null";
  } else {
    publish::appendJsonQuoted(out, r.reason);
  }
  out += ",\"time\":";
  publish::appendJsonQuoted(out, publish::utcTimestamp());
  out += "}\n";
  return out;
}

std::string reportText(const NodeFetchReport& r) {
  std::string out = "urlskip db fetch: ";
  switch (r.verdict) {
    case FetchVerdict::kInstalled:
      out += "installed version " + std::to_string(r.installedVersion) + " (" + r.via + ", " +
             std::to_string(r.bytes) + " bytes received)";
      if (r.deltaFellBack) out += "; the delta failed (" + dbtools::escapeText(r.reason) + ")";
      break;
    case FetchVerdict::kUpToDate:
      out += "up to date at version " + std::to_string(r.installedVersion);
      break;
    case FetchVerdict::kRefused:
    case FetchVerdict::kFailed:
      out += std::string(verdictName(r.verdict)) + ": " + dbtools::escapeText(r.reason) +
             "; version " + std::to_string(r.installedVersion) + " stays installed";
      break;
  }
  return out + "\n";
}

}  // namespace

// Works in three stages: the arguments are checked first, and mistakes there exit as usage errors
// before any file is read; then libsodium is started and the public key loaded; then one
// NodeFetcher runs either once or in the loop. Only a single fetch turns its verdict into the exit
// status.
int runDbFetchCommand(int argc, char** argv) {
  NodeFetchOptions options;
  std::string pubkeyPath, every, maxBackoff, maxBytes;
  bool json = false;
  ArgumentParser parser("db fetch");
  parser.value("data", &options.folder)
      .value("pubkey", &pubkeyPath)
      .value("every", &every)
      .value("max-backoff", &maxBackoff)
      .value("max-bytes", &maxBytes)
      .value("module", &options.modulePath)
      .flag("json", &json);
  if (!parser.parse(argc, argv)) return kExitUsage;
  if (parser.helpRequested()) {
    writeOut(kFetchUsage);
    return 0;
  }
  if (parser.versionRequested()) {
    writeOut(versionText());
    return 0;
  }
  if (parser.operands().size() != 1) return parser.usageError("give exactly one URL");
  options.url = parser.operands()[0];
  if (!validUrl(options.url)) {
    return parser.usageError("the URL must be an https://, http:// or file:// address");
  }
  if (options.folder.empty()) return parser.usageError("no data folder given (--data DIR)");
  if (pubkeyPath.empty()) return parser.usageError("no public key given (--pubkey FILE)");
  // 0 means a single fetch. It cannot be asked for with --every, whose range starts at 1.
  double interval = 0;
  if (!every.empty()) {
    const std::optional<uint64_t> seconds = parseDecimal(every, 1, 86400);
    if (!seconds) return parser.usageError("--every takes a number of seconds from 1 to 86400");
    interval = static_cast<double>(*seconds);
  }
  // The default cap follows the interval but has a floor: --every 5 gives max(60, 50) = 60
  // seconds, --every 30 gives 300.
  double backoffCap = std::max(60.0, 10 * interval);
  if (!maxBackoff.empty()) {
    const std::optional<uint64_t> seconds = parseDecimal(maxBackoff, 1, 86400);
    if (!seconds) return parser.usageError("--max-backoff takes a number of seconds");
    backoffCap = static_cast<double>(*seconds);
  }
  if (!maxBytes.empty()) {
    // The upper bound is 2^40 bytes, 1 TiB. Without the option, the default in NodeFetchOptions
    // stands.
    const std::optional<uint64_t> bytes = parseDecimal(maxBytes, 1, uint64_t{1} << 40);
    if (!bytes) return parser.usageError("--max-bytes takes a number of bytes");
    options.maxBytes = *bytes;
  }

  // libsodium has to be initialised before its functions are used, so this comes ahead of the key
  // and the fetcher.
  if (!publish::startSodium()) {
    std::fprintf(stderr, "urlskip db fetch: cannot start libsodium\n");
    return kExitFailure;
  }
  std::string text, error;
  publish::PublicKey key;
  if (!dbtools::readWholeFile(pubkeyPath, &text, &error, 4096)) {
    std::fprintf(stderr, "urlskip db fetch: %s\n", error.c_str());
    return kExitFailure;
  }
  if (!publish::parsePublicKey(text, &key, &error)) {
    std::fprintf(stderr, "urlskip db fetch: %s: %s\n", dbtools::quoteText(pubkeyPath).c_str(),
                 error.c_str());
    return kExitFailure;
  }

  NodeFetcher fetcher(options, key);
  // With --json each fetch gives one object on standard output, whatever its verdict. As text,
  // successes go to standard output and refusals and failures to stderr; the loop passes
  // quietWhenCurrent, so that polls that find nothing new print nothing. Output is flushed after
  // each report because the loop may then sleep for hours while a reader waits for the line.
  const auto show = [json](const NodeFetchReport& report, bool quietWhenCurrent) {
    if (json) {
      writeOut(reportJson(report));
      flushOut();
    } else if (report.verdict == FetchVerdict::kInstalled ||
               (report.verdict == FetchVerdict::kUpToDate && !quietWhenCurrent)) {
      writeOut(reportText(report));
      flushOut();
    } else if (report.verdict != FetchVerdict::kUpToDate) {
      std::fputs(reportText(report).c_str(), stderr);
    }
  };
  if (interval == 0) {
    const NodeFetchReport report = fetcher.fetchOnce();
    show(report, false);
    return report.verdict == FetchVerdict::kInstalled || report.verdict == FetchVerdict::kUpToDate
               ? 0
               : kExitFailure;
  }

  // The handlers are installed for the loop only, where a running fetch is allowed to finish
  // before the flag is tested. A single fetch leaves signal handling as it was; if it is killed
  // midway, the next fetch's removeLeftovers deletes the partial file.
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::mt19937_64 random(std::random_device{}());
  std::uniform_real_distribution<double> jitter(0.8, 1.2);
  unsigned failures = 0;
  while (!stopRequested) {
    const NodeFetchReport report = fetcher.fetchOnce();
    show(report, true);
    // Once standard output has failed, later reports would be lost as well, so the loop ends
    // instead of fetching unseen.
    if (outputFailed()) break;
    double wait = interval;
    // Only kFailed backs off. A refusal means that the origin answered, so it resets the count and
    // the next poll comes after the ordinary interval.
    if (report.verdict == FetchVerdict::kFailed) {
      ++failures;
      // Doubles per failure in a row: with --every 60 and the default cap of 600, the waits before
      // jitter are 120, 240, 480, then 600. The exponent stops at 30, which keeps the power finite
      // however long an outage lasts.
      wait = std::min(backoffCap, interval * std::pow(2.0, std::min(failures, 30u)));
    } else {
      failures = 0;
    }
    // The random factor spreads out nodes that were started together. It is applied before
    // Retry-After is considered, so jitter cannot shorten the time a server asked for.
    wait *= jitter(random);
    const double retryAfter = retryAfterSeconds(report.retryAfter);
    if (retryAfter >= 0) wait = std::max(wait, retryAfter);
    sleepFor(wait);
  }
  return 0;
}

}  // namespace urlskip::cli
