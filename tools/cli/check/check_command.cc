// urlskip check: the reference host. It loads the module as a host application does, names a
// data folder, checks URLs with URL check messages and shows what the module answered, wrote
// and logged.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/allocation_hooks.h"
#include "tools/cli/check/check_explain.h"
#include "tools/cli/check/check_report.h"
#include "tools/cli/check/check_summary.h"
#include "tools/cli/check/load_hint.h"
#include "tools/cli/check/log_input.h"
#include "tools/cli/commands.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/exit_codes.h"
#include "tools/cli/common/input_lines.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/platform.h"
#include "tools/cli/common/version.h"
#include "tools/cli/database/database_access.h"
#include "tools/cli/hosting/hosted_module.h"
#include "tools/cli/hosting/release_records.h"
#include "tools/dbtools/category_names.h"
#include "vorn/tree_container.h"

namespace urlskip::cli {
namespace {

constexpr int kExitNoModule = kExitFailure;

constexpr size_t kStdinUrlWidth = 40;
constexpr size_t kMaxUrlWidth = 60;
constexpr size_t kEmptyUrlWidth = 11;  // "(empty URL)" in the table
constexpr size_t kBatchBytes = 1 << 14;

struct Options {
  std::string data;
  std::vector<std::string> reloads;
  std::string module;
  bool json = false;
  bool stats = false;
  bool keepGoing = false;
  bool help = false;
  std::vector<std::string> urls;
  // Explanations, summaries and log input.
  bool explain = false;
  bool summary = false;
  bool quiet = false;
  std::string categories;
  std::string input;
  LineSelector lines;
};

void printUsage() {
  printOut(
      "usage: urlskip check [--data DIR] [--reload DIR]... [--module FILE] [--json] [--stats]\n"
      "                     [--keep-going] [--explain] [--categories FILE] [--summary [-q]]\n"
      "                     [--input FILE] [--field N] [--format plain|squid] [URL ...]\n"
      "\n"
      "Loads the URL-skip module as a host application does and checks URLs with it.\n"
      "\n"
      "The module is opened with dlopen and started with Init, using a host allocator of this\n"
      "tool. AttachHost then loads the category database \"prsm.db\" from the data folder, each\n"
      "--reload loads the database of another folder in turn (ReloadDatabase), every URL is\n"
      "checked with a URL check message (type 163), and --stats exports the tracked-domain\n"
      "count (ExportStatistics). Finally the module object is deleted and Uninit is called.\n"
      "\n"
      "URLs come from the arguments or, when there are none, from standard input, one per line:\n"
      "the line's bytes exactly, without its \"\\n\" or \"\\r\\n\". An empty line is an empty "
      "URL;\n"
      "a NUL byte ends a URL. Standard input is read one line at a time, so it may be of any\n"
      "size. Use -- before URLs that begin with '-'. --input reads the lines from a file instead\n"
      "('-': standard input); --field and --format pick the URL out of each line, so proxy logs\n"
      "can be checked as they are; a line that holds no URL is skipped and counted.\n"
      "\n"
      "options:\n"
      "  --data DIR      the data folder named to AttachHost\n"
      "                  (default: the bundled sample database, %s)\n"
      "  --reload DIR    after the first load, load the database of DIR; may be repeated\n"
      "  --module FILE   the module library (default: %s)\n"
      "  --json          JSON Lines on standard output, one object per event (below)\n"
      "  --stats         export the statistics after the checks and show them\n"
      "  --keep-going    go on after a failed load, against whatever database is current\n"
      "  --explain       after each answer, the steps of the lookup that led to it (\"why:\"\n"
      "                  lines; with --json an \"explain\" event): the host, its label count and\n"
      "                  www length, the suffix rule, the registrable domain, every name looked\n"
      "                  up with its key and value, each flag that acted, the answer and the\n"
      "                  call's log records. The steps are re-derived from the tool's own read\n"
      "                  of the same database file and checked against the module's answer\n"
      "  --categories FILE  category names (NUMBER NAME per line) for --explain and --summary\n"
      "  --summary       end the run with the number of checks per category (with --json a\n"
      "                  \"summary\" event)\n"
      "  -q, --quiet     with --summary, no row per URL\n"
      "  --input FILE    read the URL lines from FILE ('-': standard input)\n"
      "  --field N       the URL is the N-th whitespace-separated field of each line\n"
      "  --format F      plain (the default: the whole line, or --field) or squid: Squid's\n"
      "                  native access.log lines, URL from field 7 (CONNECT lines give\n"
      "                  host:port, which is checked as it stands)\n"
      "  -h, --help      show this text\n"
      "  --version       show the versions of the tool and its data\n"
      "\n"
      "Table output (the default): one line per load, then a row per URL with the URL, the\n"
      "module's answer, the result kind, the domain value in hex with the names of its flags,\n"
      "and the category numbers. The log records of each call follow its line, indented.\n"
      "\n"
      "Result fields:\n"
      "  ok / ANSWER    true when the lookup succeeded\n"
      "  written        false when the module left all seven outputs untouched (a URL that is\n"
      "                 not UTF-8); the fields then show the values a check starts from\n"
      "  resultKind     1: a domain value was applied; 4: applied with kind4Flag, or the name is\n"
      "                 not in the database, or held by holdFlag, or a strict descent found no\n"
      "                 longer name; 0: only the public suffix is listed, or the value names no\n"
      "                 valid category combination, or the database has no combinations\n"
      "  domainValue    the domain value applied (4294967295: none). Bits 0-15: combination\n"
      "                 id; bits 16-23 flags, shown in the table as mark, descend-strict,\n"
      "                 category127, hold, no-descend, kind4, keep-parent, descend\n"
      "  valueFlag16    bit 16 of the applied value\n"
      "  reserved0/1    0 whenever written\n"
      "  categoryMaskLow, categoryMaskHigh, categories\n"
      "                 the resolved categories 0-127 as two 64-bit masks and as numbers\n"
      "\n"
      "JSON events (keys in this order; numbers decimal unless shown otherwise):\n"
      "  {\"event\":\"load\",\"op\":\"AttachHost\"|\"ReloadDatabase\",\"folder\":DIR,\"ok\":BOOL,\n"
      "   \"log\":[RECORD,...]}\n"
      "  {\"event\":\"check\",\"url\":TEXT,\"ok\":BOOL,\"written\":BOOL,\"domainValue\":N,\n"
      "   \"resultKind\":N,\"valueFlag16\":N,\"reserved0\":N,\"reserved1\":N,\n"
      "   "
      "\"categoryMaskLow\":\"0x%%016x\",\"categoryMaskHigh\":\"0x%%016x\",\"categories\":[N,...],\n"
      "   \"log\":[RECORD,...]}\n"
      "  {\"event\":\"statistics\",\"ok\":BOOL,\"values\":{KEY:N},\"log\":[RECORD,...]}\n"
      "  RECORD: {\"kind\":\"text\",\"level\":N,\"file\":TEXT,\"line\":N,\"text\":TEXT} or\n"
      "          {\"kind\":\"release\",\"level\":N,\"ids\":[N,N,N,N],\"line\":N,\"message\":N,\n"
      "           \"values\":[N,...]}\n"
      "  ids are the constant 9 and the record site's three identifiers. Bytes that are not\n"
      "  UTF-8 are shown as U+FFFD. Host levels: 1 debug, 3 warning, 4 info, 5 error.\n"
      "\n"
      "  {\"event\":\"explain\",\"url\":TEXT,...}  (--explain; see the manual)\n"
      "  {\"event\":\"summary\",\"checks\":N,...}  (--summary)\n"
      "\n"
      "Exit status: 0 when every load succeeded, whatever the answers; 1 when the module cannot\n"
      "be loaded or started, or the --input or --categories file cannot be read; 2 for usage\n"
      "errors; 3 when a load failed (its log records and what to do about it go to standard\n"
      "error) and --keep-going was not given; 4 when standard output could not be written.\n",
      defaultDataFolder().c_str(), defaultModulePath().c_str());
}

// Parses the arguments; returns -1 when the run goes on, else the exit status.
int parseOptions(int argc, char** argv, Options* options) {
  ArgumentParser parser("check");
  bool dataGiven = false;
  parser
      .custom("data",
              [&](const std::string& value) {
                options->data = value;
                dataGiven = true;
                return std::string();
              })
      .values("reload", &options->reloads)
      .value("module", &options->module)
      .flag("json", &options->json)
      .flag("stats", &options->stats)
      .flag("keep-going", &options->keepGoing)
      .flag("explain", &options->explain)
      .flag("summary", &options->summary)
      .flag("quiet", &options->quiet, 'q')
      .value("categories", &options->categories)
      .value("input", &options->input);
  addLineSelectorOptions(parser, &options->lines, "plain");
  if (!parser.parse(argc, argv)) return kExitUsage;
  if (parser.versionRequested()) {
    writeOut(versionText());
    return kExitSuccess;
  }
  options->help = parser.helpRequested();
  options->urls = parser.operands();
  if (!options->input.empty() && !options->urls.empty()) {
    return parser.usageError("URLs and --input cannot be given together");
  }
  if (options->quiet && !options->summary) {
    return parser.usageError("--quiet shows nothing without --summary");
  }
  if (!dataGiven) options->data = defaultDataFolder();
  if (options->module.empty()) options->module = defaultModulePath();
  return -1;
}

// One run of the module: the object and the host state it borrows.
class CheckRun {
 public:
  CheckRun(const Options& options, RecordCollector* collector, VORN::Module::Interface* module,
           const dbtools::CategoryNames* names)
      : options_(options), collector_(collector), module_(module), names_(names) {}

  // Shows one load; answers whether the run goes on. A failed load that stops the run shows
  // its records on standard error.
  bool showLoad(const char* op, const std::string& folder, bool ok) {
    const Records records = collector_->take();
    const bool goOn = ok || options_.keepGoing;
    if (options_.json) {
      writeOut(jsonLoadEvent(op, folder, ok, records));
    } else {
      writeOut(tableLoadLine(op, folder, ok));
      if (goOn) writeOut(tableRecords(records));
    }
    if (ok && options_.explain) explainDatabase_.loaded(folder);
    const std::string option = std::strcmp(op, "AttachHost") == 0 ? "--data" : "--reload";
    if (goOn) {
      if (!ok) std::fputs(loadFailureHint(option, folder).c_str(), stderr);
      return true;
    }
    flushOut();
    std::string message = "urlskip check: ";
    message += op;
    message += " failed for ";
    appendDisplayText(message, folder);
    message.push_back('\n');
    for (const Pellox::Log::Record& record : records)
      message += "    " + describeRecord(record) + "\n";
    message += loadFailureHint(option, folder);
    std::fputs(message.c_str(), stderr);
    return false;
  }

  bool attach(const std::string& folder) {
    ToolModuleHost host(folder);
    const bool ok = module_->AttachHost(&host);
    return showLoad("AttachHost", folder, ok);
  }

  bool reload(const std::string& folder) {
    const bool ok = module_->ReloadDatabase(folder.c_str());
    return showLoad("ReloadDatabase", folder, ok);
  }

  void check(std::string_view line) {
    // The message carries a NUL-terminated text: a NUL byte ends the URL.
    const std::string_view url = line.substr(0, line.find('\0'));
    const CheckOutcome outcome = runCheck(url);
    const Records records = collector_->take();
    if (options_.summary) summary_.add(outcome);
    if (options_.quiet) return;
    // The events are built in one buffer kept from row to row (see writeRows).
    if (options_.json) {
      appendJsonCheckEvent(row_, url, outcome, records);
      if (options_.explain) {
        const Explanation explanation = explainCheck(explainDatabase_.database(), url, outcome);
        row_ += explanationJson(url, explanation, outcome, records, *names_,
                                explainDatabase_.problem());
      }
      if (!batching_ || row_.size() >= kBatchBytes) writeRows();
      return;
    }
    if (!headerShown_) {
      row_ += tableHeader(urlWidth_);
      headerShown_ = true;
    }
    appendTableCheckRow(row_, url, urlWidth_, outcome);
    appendTableRecords(row_, records);
    if (options_.explain) {
      const Explanation explanation = explainCheck(explainDatabase_.database(), url, outcome);
      row_ += explanationLines(explanation, outcome, records, *names_, explainDatabase_.problem());
    }
    if (!batching_ || row_.size() >= kBatchBytes) writeRows();
  }

  // While batching, rows wait until kBatchBytes of them are there and go out in one write;
  // writeRows sends what waits. Otherwise each row goes out as it is made.
  void setBatching(bool batching) { batching_ = batching; }
  bool rowsWaiting() const { return !row_.empty(); }
  void writeRows() {
    writeOut(row_);
    row_.clear();
  }

  // An input line that yielded no URL.
  void skipLine() {
    summary_.skipLine();
    ++skippedLines_;
  }
  uint64_t skippedLines() const { return skippedLines_; }

  void showSummary() {
    writeRows();
    writeOut(options_.json ? summary_.json(*names_) : summary_.table(*names_));
  }

  void statistics() {
    writeRows();
    Pellox::Utils::TreeContainer container;
    const bool ok = module_->ExportStatistics(&container);
    const Records records = collector_->take();
    const auto values = container.EntriesUInt64();
    if (options_.json) {
      writeOut(jsonStatisticsEvent(ok, values, records));
    } else {
      writeOut(tableStatistics(ok, values));
      writeOut(tableRecords(records));
    }
  }

  void setUrlWidth(size_t width) { urlWidth_ = width; }

 private:
  CheckOutcome runCheck(std::string_view url) {
    // The outputs start out holding a fill pattern; a check that reaches the lookup writes 0
    // into both reserved bytes, so "written" shows reliably.
    constexpr uint8_t kFill = 0xA5;
    CheckOutputs outputs;
    std::memset(&outputs.categoryMaskLow, kFill, sizeof outputs.categoryMaskLow);
    std::memset(&outputs.categoryMaskHigh, kFill, sizeof outputs.categoryMaskHigh);
    std::memset(&outputs.domainValue, kFill, sizeof outputs.domainValue);
    std::memset(&outputs.resultKind, kFill, sizeof outputs.resultKind);
    outputs.valueFlag16 = outputs.reserved0 = outputs.reserved1 = kFill;
    const CheckOutputs filled = outputs;

    CheckOutcome outcome;
    outcome.ok = sendUrlCheck(module_, url, &message_, &outputs);
    outcome.written = outputs.categoryMaskLow != filled.categoryMaskLow ||
                      outputs.categoryMaskHigh != filled.categoryMaskHigh ||
                      outputs.domainValue != filled.domainValue ||
                      outputs.resultKind != filled.resultKind || outputs.valueFlag16 != kFill ||
                      outputs.reserved0 != kFill || outputs.reserved1 != kFill;
    if (outcome.written) {
      outcome.categoryMaskLow = outputs.categoryMaskLow;
      outcome.categoryMaskHigh = outputs.categoryMaskHigh;
      outcome.domainValue = outputs.domainValue;
      outcome.resultKind = outputs.resultKind;
      outcome.valueFlag16 = outputs.valueFlag16;
      outcome.reserved0 = outputs.reserved0;
      outcome.reserved1 = outputs.reserved1;
    }
    return outcome;
  }

  const Options& options_;
  RecordCollector* collector_;
  VORN::Module::Interface* module_;
  const dbtools::CategoryNames* names_;
  ExplainDatabase explainDatabase_;
  CheckSummary summary_;
  uint64_t skippedLines_ = 0;
  std::vector<unsigned char> message_;
  std::string row_;  // rows not written yet
  bool batching_ = false;
  size_t urlWidth_ = kStdinUrlWidth;
  bool headerShown_ = false;
};

// Checks the URL of every input line; flushes after each when the input is not a file, so a
// program feeding lines one at a time sees each answer at once. Rows for a file or pipe that is
// not a terminal are written in batches. False when reading failed, with *error saying why.
bool checkLines(CheckRun& run, std::FILE* input, const LineSelector& selector, std::string* error) {
  struct stat info;
  const bool flushEach = fstat(fileno(input), &info) != 0 || !S_ISREG(info.st_mode);
  const bool batch = !flushEach && mayBatchStandardOutput();
  run.setBatching(batch);
  const bool ok = forEachInputLine(
      input,
      [&](std::string_view line) {
        const std::optional<std::string_view> url = urlOfLine(line, selector);
        if (url) {
          run.check(*url);
        } else {
          run.skipLine();
        }
        if (flushEach) flushOut();
        // Nothing more can reach the reader once a write failed; rows that wait were not written.
        return run.rowsWaiting() || !outputFailed();
      },
      error);
  run.writeRows();
  return ok;
}

}  // namespace

int runCheckCommand(int argc, char** argv) {
  Options options;
  if (const int status = parseOptions(argc, argv, &options); status >= 0) return status;
  if (options.help) {
    printUsage();
    return kExitSuccess;
  }

  useCRuntimeHeap();  // the tool's own parse for --explain and the load hints
  dbtools::CategoryNames names;
  if (!options.categories.empty()) {
    std::string problem;
    if (!names.load(options.categories, &problem)) return failure(problem);
  }
  InputFile input;
  if (!options.input.empty()) {
    std::string problem;
    if (!input.open(options.input, &problem)) return failure(problem);
  }

  RecordCollector collector;
  HostedModule hosted;
  std::string error;
  if (!hosted.open(options.module, &error)) return failure("cannot load the module: " + error);
  if (!hosted.init()) return failure("the module's Init returned no object");

  int status = kExitSuccess;
  {
    CheckRun run(options, &collector, hosted.module(), &names);
    bool goOn = run.attach(options.data);
    for (size_t i = 0; goOn && i < options.reloads.size(); ++i) {
      goOn = run.reload(options.reloads[i]);
    }
    if (!goOn) {
      status = kExitLoadFailed;
    } else {
      if (!options.urls.empty()) {
        size_t width = 3;
        for (const std::string& url : options.urls) {
          const std::string_view shown = std::string_view(url).substr(0, url.find('\0'));
          const size_t urlWidth = shown.empty() ? kEmptyUrlWidth : displayWidth(shown);
          if (urlWidth > width) width = urlWidth;
        }
        run.setUrlWidth(width < kMaxUrlWidth ? width : kMaxUrlWidth);
        for (const std::string& url : options.urls) run.check(url);
      } else {
        std::FILE* stream = options.input.empty() ? stdin : input.stream();
        std::string readError;
        if (!checkLines(run, stream, options.lines, &readError)) {
          std::fprintf(stderr, "urlskip check: cannot read %s: %s\n",
                       options.input.empty() || options.input == "-"
                           ? "standard input"
                           : quotedPath(options.input).c_str(),
                       readError.c_str());
          status = kExitNoModule;
        }
        if (run.skippedLines() != 0 && !options.summary) {
          std::fprintf(stderr, "urlskip check: %llu input lines held no URL and were skipped\n",
                       static_cast<unsigned long long>(run.skippedLines()));
        }
      }
      if (options.stats) run.statistics();
      if (options.summary) run.showSummary();
    }
  }
  hosted.stop();
  flushOut();
  return status;
}

}  // namespace urlskip::cli
