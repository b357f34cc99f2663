// urlskip report: what a proxy's log came to, by category, as one HTML page (or one JSON
// object). Each URL is checked through the module as `urlskip check --format squid` checks it;
// the requests fold into counters per host, client, category and hour.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "src/base/allocation_hooks.h"
#include "tools/cli/commands.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/exit_codes.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"
#include "tools/cli/hosting/hosted_module.h"
#include "tools/cli/report/log_reader.h"
#include "tools/cli/report/log_record.h"
#include "tools/cli/report/report_aggregator.h"
#include "tools/cli/report/report_html.h"
#include "tools/cli/report/report_json.h"
#include "tools/cli/report/report_module.h"
#include "tools/cli/report/report_time.h"
#include "tools/dbtools/category_names.h"
#include "tools/dbtools/file_io.h"

namespace urlskip::cli {
namespace {

constexpr size_t kDefaultTop = 20;
constexpr size_t kProgressEvery = 1 << 16;  // lines between looks at the clock

// The parsed command line. An empty data, module or output means it was not given, and
// parseOptions() fills in the default before it reports success.
struct Options {
  std::vector<std::string> logs;
  std::string data;
  std::string module;
  std::string categories;
  std::string output;
  LineSelector lines{LineFormat::Squid, 0};
  // `since` is the first second included, `until` the first one left out.
  std::optional<int64_t> since, until;
  size_t top = kDefaultTop;
  bool json = false;
  bool clients = false;
};

// The text is a printf format with three placeholders, filled in order by the data folder, the
// module path and kDefaultTop, so a literal percent sign would have to be doubled. The "first 10"
// it promises repeats kMaxProblems by hand and must change with it.
void printUsage() {
  printOut(
      "usage: urlskip report [LOG...] [--data DIR] [--module FILE] [--categories FILE]\n"
      "                      [--format squid|lines] [--field N] [--since TIME] [--until TIME]\n"
      "                      [--top N] [--clients] [--json] -o REPORT.html\n"
      "\n"
      "Reads proxy logs and writes what their requests came to, by category, as one HTML page\n"
      "that needs nothing else (styles, charts and a small table-sorting script are inline;\n"
      "it loads nothing from anywhere), or with --json as one JSON object.\n"
      "\n"
      "Each LOG is Squid's native access.log (also gzip-compressed; '-' or no LOG: standard\n"
      "input) or, with --format lines, one URL a line. URLs are taken from the lines as\n"
      "'urlskip check --format squid' takes them and checked through the module as check\n"
      "checks them, with the database of --data.\n"
      "\n"
      "The page: totals (lines, requests, distinct hosts and registrable domains, the share\n"
      "categorized, the share blocked when the log shows denials: TCP_DENIED, status 403 or\n"
      "451, and the time span); requests and bytes per category; requests per hour stacked by\n"
      "the top categories; the top domains of each category; the top blocked domains; the top\n"
      "uncategorized registrable domains (what the lists miss); with --clients the clients with\n"
      "the most blocked requests. Each chart has its numbers in a table.\n"
      "\n"
      "options:\n"
      "  -o, --output FILE  where the report goes ('-': standard output; the default with\n"
      "                  --json). A file is replaced atomically, so a failed run leaves none\n"
      "                  half-written\n"
      "  --json          the aggregates as one JSON object instead of the page\n"
      "  --data DIR      the data folder named to AttachHost (default: %s)\n"
      "  --module FILE   the module library (default: %s)\n"
      "  --categories FILE  category names (NUMBER NAME per line)\n"
      "  --format F      squid (the default): Squid's native access.log, URL in field 7;\n"
      "                  lines: one URL a line (or the URL in the field of --field)\n"
      "  --field N       the URL is the N-th whitespace-separated field of each line\n"
      "  --since TIME, --until TIME  only requests from TIME on, or before TIME: seconds since\n"
      "                  1970 or YYYY-MM-DD[THH:MM[:SS]], in UTC (squid format only)\n"
      "  --top N         rows of each ranked table (default %zu)\n"
      "  --clients       add the clients with the most blocked requests (left out by default:\n"
      "                  the page then names no client)\n"
      "  -h, --help      show this text\n"
      "  --version       show the versions of the tool and its data\n"
      "\n"
      "Lines that hold no request (not an access.log line, or longer than 1 MiB) are counted;\n"
      "the first 10 are named with their line numbers on standard error and in the report.\n"
      "On a terminal a progress line shows how far the reading is. Memory grows with the\n"
      "distinct hosts and clients of the logs, not with their length.\n"
      "\n"
      "Exit status: 0 when the report was written; 1 when the module, a log or the categories\n"
      "file cannot be read; 2 for usage errors; 3 when the database cannot be loaded; 4 when\n"
      "the report could not be written.\n",
      defaultDataFolder().c_str(), defaultModulePath().c_str(), kDefaultTop);
}

// Returns an exit status and tells through *done whether to stop with it. *done is set before
// parsing and cleared at the very end, so each early return, whether help, version or a usage
// error, ends the command.
int parseOptions(int argc, char** argv, Options* options, bool* done) {
  ArgumentParser parser("report");
  std::string since, until;
  parser.value("data", &options->data)
      .value("module", &options->module)
      .value("categories", &options->categories)
      .value("output", &options->output, 'o')
      .flag("json", &options->json)
      .flag("clients", &options->clients)
      .value("since", &since)
      .value("until", &until)
      .custom("top", [&](const std::string& value) {
        // The handler answers with a description of what was expected, or with an empty string
        // when the value is accepted.
        const std::optional<uint64_t> number = parseDecimal(value, 1, 100000);
        if (!number) return std::string("a number of rows from 1 to 100000");
        options->top = static_cast<size_t>(*number);
        return std::string();
      });
  addLineSelectorOptions(parser, &options->lines, "lines");
  *done = true;
  if (!parser.parse(argc, argv)) return kExitUsage;
  if (parser.versionRequested()) {
    writeOut(versionText());
    return kExitSuccess;
  }
  if (parser.helpRequested()) {
    printUsage();
    return kExitSuccess;
  }
  // Both options go through the same steps, each text paired with the field it fills. An empty
  // text counts as not given and leaves the field unset.
  for (const auto& [text, target] :
       {std::pair{&since, &options->since}, {&until, &options->until}}) {
    if (text->empty()) continue;
    *target = report::parseTime(*text);
    if (!*target) {
      std::string message = "not a time: '";
      appendDisplayText(message, *text);
      return parser.usageError(message + "' (seconds since 1970 or YYYY-MM-DD[THH:MM[:SS]])");
    }
  }
  // Times come from the squid format alone; with plain lines no record has one, so the range test
  // would let every line through.
  if ((options->since || options->until) && options->lines.format != LineFormat::Squid) {
    return parser.usageError("--since and --until need times: --format squid");
  }
  // JSON falls back to standard output, while the page needs a named target; '-' still sends it to
  // standard output when asked for.
  if (options->output.empty()) {
    if (!options->json) {
      return parser.usageError("name the page with -o REPORT.html ('-': standard output)");
    }
    options->output.assign(1, '-');
  }
  options->logs = parser.operands();
  // Builds the one-character name "-", so the reading loop treats standard input as one more log.
  if (options->logs.empty()) options->logs.emplace_back(1, '-');
  if (options->data.empty()) options->data = defaultDataFolder();
  if (options->module.empty()) options->module = defaultModulePath();
  *done = false;
  return kExitSuccess;
}

// A progress line on standard error, when it is a terminal.
class Progress {
 public:
  // Decided once; without a terminal update() returns at once and nothing is drawn or cleared.
  Progress() : shown_(dbtools::standardErrorIsTerminal()) {}
  ~Progress() { clear(); }

  // Draws at most every half second. Callers also limit how often they ask, because even this
  // check reads the clock.
  void update(const std::string& log, uint64_t lines, size_t hosts) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(500)) return;
    last_ = now;
    // The carriage return without a newline puts each update over the previous one.
    std::string line = "\rurlskip report: ";
    appendDisplayText(line, log == "-" ? "standard input" : log);
    line += ": " + std::to_string(lines) + " lines, " + std::to_string(hosts) + " hosts ";
    std::fputs(line.c_str(), stderr);
    // Keeps the longest line drawn, in bytes, so clear() can blank it even when a shorter one came
    // later.
    width_ = std::max(width_, line.size());
    drawn_ = true;
  }
  void clear() {
    if (!drawn_) return;
    // Pads an empty string to width_ spaces to wipe the line, then returns to its start for
    // whatever is printed next. Calling it again draws nothing until the next update.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    drawn_ = false;
  }

 private:
  bool shown_;
  bool drawn_ = false;
  size_t width_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// The log's name as messages and the report's problem list show it; the name itself is kept
// unchanged in options.logs.
std::string shownLog(const std::string& log) {
  if (log == "-") return "standard input";
  std::string out;
  appendDisplayText(out, log);
  return out;
}

// Draws 24 characters from 36 symbols with std::random_device, afresh for each page.
std::string makeNonce() {
  std::random_device random;
  std::string nonce;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 24; ++i) nonce += kDigits[random() % 36];
  return nonce;
}

std::string nowText() {
  const auto now = std::chrono::system_clock::now();
  return report::formatTime(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

}  // namespace

// Checks the cheap things first: options, category names, logs, then the module and its database.
// All the logs then feed one aggregator, and the report is built in memory and written at the end,
// so a failure before that point leaves an existing output file as it was.
int runReportCommand(int argc, char** argv) {
  Options options;
  bool done = false;
  if (const int status = parseOptions(argc, argv, &options, &done); done) return status;

  useCRuntimeHeap();  // the tool's own suffix matching of the hosts
  // Stays empty without --categories; it is still handed to finish(), which asks it for the name
  // of each category.
  dbtools::CategoryNames names;
  if (!options.categories.empty()) {
    std::string problem;
    if (!names.load(options.categories, &problem)) {
      std::fprintf(stderr, "urlskip report: %s\n", problem.c_str());
      return kExitFailure;
    }
  }
  // Every log opens before the module loads, so a wrong name fails at once.
  std::vector<std::unique_ptr<report::LogReader>> readers;
  for (const std::string& log : options.logs) {
    // The readers are kept together so that every log stays open from this check until its turn to
    // be read.
    auto reader = std::make_unique<report::LogReader>();
    std::string problem;
    if (!reader->open(log, &problem)) {
      std::fprintf(stderr, "urlskip report: %s\n", problem.c_str());
      return kExitFailure;
    }
    readers.push_back(std::move(reader));
  }

  report::ReportModule module;
  std::string problem;
  if (!module.open(options.module, &problem)) {
    std::fprintf(stderr, "urlskip report: %s\n", problem.c_str());
    return kExitFailure;
  }
  // A database that cannot be attached has its own exit status, 3, while a module that cannot be
  // opened gives 1 like an unreadable log.
  if (!module.attach(options.data, &problem)) {
    std::fprintf(stderr, "urlskip report: %s\n", problem.c_str());
    return kExitLoadFailed;
  }

  report::ReportAggregator aggregator({options.clients, options.top});
  const bool squid = options.lines.format == LineFormat::Squid;
  {
    // The inner block ends the progress line before the warnings and the report are written, as
    // the destructor clears it.
    Progress progress;
    for (size_t i = 0; i < readers.size(); ++i) {
      const std::string& log = options.logs[i];
      report::LogReader& reader = *readers[i];
      report::LogReader::Line line;
      // next() returns false at the end of the log as well as on a read error; reader.failed()
      // below tells them apart, and `problem` then holds the reason.
      while (reader.next(&line, &problem)) {
        // Counted before any test, so each line read ends up as exactly one of unreadable, outside
        // the time range, or a request, and the three add up to the line total.
        aggregator.countLine();
        if (line.number % kProgressEvery == 0) {
          progress.update(log, aggregator.lines(), aggregator.distinctHosts());
        }
        // Tested before parsing, since a line that was cut could yield a cut URL that looks whole.
        if (line.truncated) {
          aggregator.unreadable(shownLog(log), line.number, "longer than 1 MiB", line.text);
          continue;
        }
        // The record's views point into line.text, so it must be used up before the next call of
        // next().
        const std::optional<report::LogRecord> record =
            report::parseLogLine(line.text, options.lines);
        if (!record) {
          aggregator.unreadable(
              shownLog(log), line.number,
              squid ? "not an access.log line" : "no field " + std::to_string(options.lines.field),
              line.text);
          continue;
        }
        // With --since 100 and --until 200, a request at 100 is kept and one at 200 is not. A
        // record without a time passes. Lines outside the range skip the module check and add to
        // no request, host or category count.
        if (record->hasTime && ((options.since && record->time < *options.since) ||
                                (options.until && record->time >= *options.until))) {
          aggregator.outsideTimeRange();
          continue;
        }
        const report::ModuleAnswer answer = module.check(record->url);
        aggregator.add(*record, answer.maskLow, answer.maskHigh);
      }
      if (reader.failed()) {
        // Without this the message would start on the progress line, since the destructor runs
        // only on return.
        progress.clear();
        std::fprintf(stderr, "urlskip report: %s\n", problem.c_str());
        return kExitFailure;
      }
    }
  }

  // After the last add, and once: it counts the requests still waiting in the ring before building
  // the tables.
  report::ReportData data = aggregator.finish(names);
  // The aggregator knows neither the inputs nor the options of the run, so these fields are filled
  // in here, before the report is rendered.
  data.inputs = options.logs;
  data.format = squid ? "squid" : "lines";
  data.since = options.since;
  data.until = options.until;
  // Names the kept problems in the form "urlskip report: access.log:12: not an access.log line:
  // '...'". The excerpt is raw log text, so it goes through appendDisplayText before it reaches
  // the terminal.
  for (const report::ReadProblem& read : data.problems) {
    std::string message = "urlskip report: " + read.input + ":" + std::to_string(read.line) + ": " +
                          read.reason + ": '";
    appendDisplayText(message, read.excerpt);
    message += "'\n";
    // Written with fputs because the message holds log text, where a percent sign must not be
    // taken as a format.
    std::fputs(message.c_str(), stderr);
  }
  // Needed only when some were not named: 15 unreadable lines print 10 messages and this summary,
  // while 10 or fewer print no summary.
  if (data.unreadableLines > data.problems.size()) {
    std::fprintf(stderr,
                 "urlskip report: %llu lines could not be read (the first %zu are named above)\n",
                 static_cast<unsigned long long>(data.unreadableLines), data.problems.size());
  }

  // Only the branch taken is evaluated, so the time and the nonce are made for the page alone.
  const std::string text =
      options.json ? report::reportJson(data) : report::reportHtml(data, nowText(), makeNonce());
  if (options.output == "-") {
    writeOut(text);
    return kExitSuccess;  // finishOutput turns a lost standard output into kExitOutputLost
  }
  // A view of the bytes of `text`, not a copy, so `text` must outlive the write.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!dbtools::writeFileAtomically(options.output, {bytes}, dbtools::WriteOptions{}, &problem)) {
    std::fprintf(stderr, "urlskip report: %s\n", problem.c_str());
    // The same status as for a lost standard output, so a caller sees 4 whichever way the report
    // failed to get out.
    return kExitOutputLost;
  }
  return kExitSuccess;
}

}  // namespace urlskip::cli
