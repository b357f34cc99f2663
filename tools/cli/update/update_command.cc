// urlskip db update: keeps a database true to its list sources. Fetches each source (with the
// cache's validators), keeps the last good copy of a source that fails, builds with the
// builder, test-loads the new file through the module, and installs it atomically; nothing
// changed means nothing rebuilt. One update at a time per output folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/db/category_database.h"
#include "tools/cli/commands.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"
#include "tools/cli/database/database_access.h"
#include "tools/cli/update/source_cache.h"
#include "tools/cli/update/source_update.h"
#include "tools/cli/update/sources_file.h"
#include "tools/cli/update/test_load.h"
#include "tools/dbtools/category_names.h"
#include "tools/dbtools/database_builder.h"
#include "tools/dbtools/database_diff.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/file_io.h"
#include "tools/dbtools/folder_lock.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::cli {
namespace {

const char kUpdateUsage[] =
    "usage: urlskip db update --sources FILE -o OUT [--categories FILE] [--cache DIR]\n"
    "                         [--max-bytes N] [--timeout SECONDS] [--module FILE] [--json]\n"
    "                         [--force] [--no-wait] [--follow]\n"
    "\n"
    "Brings the database OUT up to date with its list sources: fetches each source (only what\n"
    "changed, by conditional requests), builds the database as 'db build' does, loads the new\n"
    "file through the module, and installs it atomically (a temporary file in OUT's folder,\n"
    "flushed, renamed over OUT; OUT's mode and owner are kept). When nothing changed, nothing\n"
    "is rebuilt or installed and the summary says \"up to date\".\n"
    "\n"
    "sources file: one source a line, 'FORMAT LOCATION CATS[:FLAGS]'; '#' comments\n"
    "  FORMAT    native, list, hosts, adblock or tree (the inputs of 'db build')\n"
    "  LOCATION  a path (relative to the sources file), file://, http:// or https://; a tree is a\n"
    "            folder or a .tar.gz/.tgz archive of '<root>/<category>/domains' files\n"
    "  CATS      categories for list, hosts and adblock, as in 'db build --list FILE=CATS';\n"
    "            native inputs and trees take none\n"
    "\n"
    "A source that fails (network or HTTP error, over --max-bytes, an HTML page where a list was\n"
    "expected, or fewer than half the names of its last good copy) keeps its last good copy, and\n"
    "the summary says why. A source that never succeeded fails the update.\n"
    "\n"
    "options:\n"
    "  --sources FILE     the sources file (required)\n"
    "  -o, --output OUT   the database file to keep up to date (required)\n"
    "  --categories FILE  category names: 'NUMBER NAME [DESCRIPTION]' a line\n"
    "  --cache DIR        the last good copy and validators of each source (default: OUT.cache)\n"
    "  --max-bytes N      the size limit of each source, also unpacked (default 512M; suffixes\n"
    "                     K, M, G)\n"
    "  --timeout SECONDS  the time limit of each download (default 600)\n"
    "  --module FILE      the module that test-loads the new file (default: the one beside the\n"
    "                     tool, or the installed one)\n"
    "  --json             print the summary as one JSON object\n"
    "  --force            take a list that lost more than half its names, and build without\n"
    "                     sources that never succeeded\n"
    "  --no-wait          fail at once when another update of OUT's folder is running (default:\n"
    "                     wait for it)\n"
    "  --follow           install through a symbolic link at OUT (replacing its target); without\n"
    "                     it a link is refused\n"
    "\n"
    "Exit status: 0 installed or up to date; 1 nothing installed because of a failure; 2 usage\n"
    "error; 4 output lost.\n";

constexpr char kCommand[] = "db update";

// The early exits of runDbUpdateCommand return its value as the exit status; finish() calls it for
// the message alone and returns kExitFailure itself.
int updateFailure(const std::string& message) { return failure(message); }

// "db/site.db" gives "db", a bare "site.db" gives "." and "/site.db" gives "/", so the result can
// be passed to stat and to the folder lock as it is.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "100M" becomes 100 times 2^20, which is 104857600; a number without a suffix counts bytes. The
// text is taken by value because the suffix is cut off before the digits are parsed.
std::optional<uint64_t> parseSize(std::string text) {
  uint64_t unit = 1;
  if (!text.empty()) {
    const char last = text.back();
    if (last == 'K' || last == 'k') unit = uint64_t{1} << 10;
    if (last == 'M' || last == 'm') unit = uint64_t{1} << 20;
    if (last == 'G' || last == 'g') unit = uint64_t{1} << 30;
    if (unit != 1) text.pop_back();
  }
  // The upper bound shrinks with the unit, so the multiplication below cannot wrap: with G, the
  // largest number accepted is 17179869183.
  const std::optional<uint64_t> number = parseDecimal(text, 1, UINT64_MAX / unit);
  if (!number) return std::nullopt;
  return *number * unit;
}

// Native and tree sources would also land on kPlain; the build loop sends them to addNativeFile
// and addTree before it gets here.
dbtools::ListFormat listFormatOf(SourceFormat format) {
  switch (format) {
    case SourceFormat::kHosts: return dbtools::ListFormat::kHosts;
    case SourceFormat::kAdblock: return dbtools::ListFormat::kAdblock;
    default: return dbtools::ListFormat::kPlain;
  }
}

// What identifies the installed file: replaced by anyone, it no longer matches.
std::string fileIdentity(const std::string& path) {
  struct stat info;
  // A missing file has the empty identity. readState refuses a state whose identity is empty, so a
  // deleted OUT never counts as up to date.
  if (::stat(path.c_str(), &info) != 0) return "";
  // A file renamed into place shows up by its inode, one rewritten in place by its size or time.
  // The nanoseconds are not zero-padded: the text is meant to be compared for equality, not read
  // as a time.
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
         std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

// The last run's result: the build's inputs and the file it installed.
struct BuildState {
  std::string installed;  // fileIdentity of OUT after the install
  // Kept so that an "up to date" summary can give the count without opening the database.
  size_t entries = 0;
  std::string inputs;  // one line per input: what it was and its copy's identity
};

std::string statePath(const std::string& cache) { return cache + "/state"; }

// False means there is nothing to compare with, and the caller rebuilds. *state may be partly
// filled by then; the caller sets all three fields before it writes the state again.
bool readState(const std::string& cache, BuildState* state) {
  std::string text, ignored;
  if (!dbtools::readWholeFile(statePath(cache), &text, &ignored, 1 << 20)) return false;
  // The first match is the right one: the lines before it hold only an identity and a number,
  // while the inputs after it run to the end of the text and may hold anything.
  const size_t split = text.find("\ninputs\n");
  if (split == std::string::npos) return false;
  // The newline that starts the separator stays with the head, so each head line ends in one: the
  // find in the loop succeeds and start moves on.
  std::string head = text.substr(0, split + 1);
  // 8 is the length of "\ninputs\n", both newlines included.
  state->inputs = text.substr(split + 8);
  size_t start = 0;
  while (start < head.size()) {
    const size_t end = head.find('\n', start);
    const std::string line = head.substr(start, end - start);
    start = end + 1;
    // 10 is the length of "installed\t", as 8 below is that of "entries\t". Lines with another key
    // are passed over.
    if (line.rfind("installed\t", 0) == 0) state->installed = line.substr(10);
    if (line.rfind("entries\t", 0) == 0)
      state->entries = std::strtoull(line.c_str() + 8, nullptr, 10);
  }
  return !state->installed.empty();
}

// The inputs come last because they span several lines. readState has to give them back byte for
// byte, since the next run compares them as one string.
bool writeState(const std::string& cache, const BuildState& state, std::string* error) {
  const std::string text = "installed\t" + state.installed + "\nentries\t" +
                           std::to_string(state.entries) + "\ninputs\n" + state.inputs;
  return dbtools::writeFileAtomically(statePath(cache),
                                      std::vector<uint8_t>(text.begin(), text.end()), error);
}

struct SourceRun {
  // Points into the vector of sources in runDbUpdateCommand, which must stay unchanged for as long
  // as the report is used.
  const Source* source = nullptr;
  SourceOutcome outcome;
  // The sum over all the inputs the builder recorded for this source; it means something only when
  // `built` is set.
  size_t entered = 0;
  // Stays false when the run ends before this source is built, and then the summaries leave out
  // the entered count.
  bool built = false;
};

// Without a previous database, `added` equals the number of entries and the other counts stay 0.
struct DiffCounts {
  bool previous = false;  // an old database was there and loaded
  size_t added = 0, removed = 0, changed = 0, unchanged = 0;
};

// printJson uses these values as indexes into kResults, so the two must keep the same order.
enum class UpdateResult { kInstalled, kUpToDate, kFailed };

// The result starts as kFailed, so a path that gives up has to set only `error` before it calls
// finish().
struct Report {
  std::string output;
  UpdateResult result = UpdateResult::kFailed;
  std::string error;
  size_t entries = 0;
  // Filled in by the diffing thread of runDbUpdateCommand; it may be read only after that thread
  // is joined.
  DiffCounts diff;
  std::vector<SourceRun> runs;
};

// A list source shown as "ads.txt" with the categories "7" reads "list ads.txt (7)"; without
// categories the parentheses are left out.
std::string sourceName(const Source& source) {
  std::string text = source.formatName + " " + dbtools::escapeText(source.shown);
  if (!source.spec.empty()) text += " (" + dbtools::escapeText(source.spec) + ")";
  return text;
}

// A failed update gets its source lines here but no closing line: finish() reports the error
// itself.
void printText(const Report& report) {
  for (const SourceRun& run : report.runs) {
    std::string line = "  " + sourceName(*run.source) + ": " + sourceStatusText(run.outcome.status);
    if (!run.outcome.reason.empty()) line += " (" + dbtools::escapeText(run.outcome.reason) + ")";
    if (run.outcome.copy.present) {
      line += ", " + std::to_string(run.outcome.copy.names) + " names";
      if (run.built) line += ", " + std::to_string(run.entered) + " entered";
    }
    writeOut(line + "\n");
  }
  const std::string output = dbtools::escapeText(report.output);
  if (report.result == UpdateResult::kUpToDate) {
    printOut("up to date: %s (%zu entries), nothing rebuilt\n", output.c_str(), report.entries);
  } else if (report.result == UpdateResult::kInstalled) {
    printOut("installed %s: %zu entries; %zu added, %zu removed, %zu changed, %zu unchanged%s\n",
             output.c_str(), report.entries, report.diff.added, report.diff.removed,
             report.diff.changed, report.diff.unchanged,
             report.diff.previous ? "" : " (no previous database)");
  }
}

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes in
    // the comparison below.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      // Room for the six characters of an escape and the closing NUL; c is at most 0x7F here, so
      // four hex digits are enough.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

void appendKey(std::string& out, std::string_view key) {
  // Only a freshly opened object ends in '{', since finished values end in a quote, a digit, a
  // letter or a bracket. `out` must not be empty.
  if (out.back() != '{') out.push_back(',');
  appendJsonString(out, key);
  out.push_back(':');
}

// The value passes through escapeText before the JSON escaping, so a program that decodes the JSON
// gets the text as escapeText wrote it, not the raw bytes.
void appendText(std::string& out, std::string_view key, std::string_view value) {
  appendKey(out, key);
  appendJsonString(out, dbtools::escapeText(value));
}

void appendNumber(std::string& out, std::string_view key, uint64_t value) {
  appendKey(out, key);
  out += std::to_string(value);
}

void printJson(const Report& report) {
  static constexpr const char* kResults[] = {"installed", "upToDate", "failed"};
  std::string out = "{";
  appendText(out, "output", report.output);
  appendText(out, "result", kResults[static_cast<int>(report.result)]);
  if (!report.error.empty()) appendText(out, "error", report.error);
  appendNumber(out, "entries", report.entries);
  // The diff counts describe an install; for the other results their keys are absent rather than
  // 0.
  if (report.result == UpdateResult::kInstalled) {
    appendKey(out, "previous");
    out += report.diff.previous ? "true" : "false";
    appendNumber(out, "added", report.diff.added);
    appendNumber(out, "removed", report.diff.removed);
    appendNumber(out, "changed", report.diff.changed);
    appendNumber(out, "unchanged", report.diff.unchanged);
  }
  appendKey(out, "sources");
  out += "[";
  for (size_t i = 0; i < report.runs.size(); ++i) {
    const SourceRun& run = report.runs[i];
    // The comma between array elements is written by hand, as appendKey places only those between
    // the members of an object.
    out += i == 0 ? "{" : ",{";
    appendText(out, "format", run.source->formatName);
    appendText(out, "location", run.source->shown);
    appendText(out, "categories", run.source->spec);
    appendText(out, "status", sourceStatusKey(run.outcome.status));
    if (!run.outcome.reason.empty()) appendText(out, "reason", run.outcome.reason);
    appendNumber(out, "names", run.outcome.copy.present ? run.outcome.copy.names : 0);
    if (run.built) appendNumber(out, "entered", run.entered);
    appendNumber(out, "bytes", run.outcome.bytes);
    out += "}";
  }
  out += "]}\n";
  writeOut(out);
}

// The builder names the cached copy it read ("CACHE/.../ID.copy:3: ..."); the user knows the
// source by its location.
std::string namedBySource(const std::string& text, const Report& report) {
  std::string out = text;
  for (const SourceRun& run : report.runs) {
    if (run.outcome.buildPath.empty()) continue;
    // Builder messages carry the path in its escaped form, so that form is searched for.
    const std::string path = dbtools::escapeText(run.outcome.buildPath);
    for (size_t at = out.find(path); at != std::string::npos; at = out.find(path, at)) {
      const std::string location = dbtools::escapeText(run.source->shown);
      out.replace(at, path.size(), location);
      // The search goes on behind the inserted location; otherwise a location that contains the
      // path would be replaced again without end.
      at += location.size();
    }
  }
  return out;
}

int finish(const Report& report, bool json) {
  if (json) {
    printJson(report);
  } else {
    printText(report);
  }
  // The summary is flushed before anything goes to standard error, so that the two keep their
  // order where both streams end in the same place.
  flushOut();
  // Sources that failed are also named on standard error, for cron mails and journals.
  for (const SourceRun& run : report.runs) {
    const SourceStatus status = run.outcome.status;
    // Only sources the update went on without a fresh copy of are warned about here; a kFailed
    // source ends the run, and the report's error names it.
    if (status != SourceStatus::kKeptLastGood && status != SourceStatus::kLeftOut) continue;
    std::string line = messagePrefix() + ": warning: " + run.source->where + ": " +
                       sourceName(*run.source) + ": " + sourceStatusText(status) + " (" +
                       dbtools::escapeText(run.outcome.reason) + ")\n";
    std::fputs(line.c_str(), stderr);
  }
  if (report.result == UpdateResult::kFailed) {
    updateFailure(report.error);
    return kExitFailure;
  }
  return 0;
}

// Writes the file the module test-loads. It is read back at once and never installed from, so
// it need not reach the disk: the install writes and flushes its own copy.
bool writeCandidate(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                    std::string* error) {
  ::unlink(path.c_str());
  // With "x" the open fails if the path exists, so a file or link that turns up after the unlink
  // is not written through.
  std::FILE* out = std::fopen(path.c_str(), "wbx");
  bool ok = out != nullptr;
  for (const std::span<const uint8_t> piece : pieces) {
    // Testing `ok` first keeps fwrite away from a null stream and stops the writing after the
    // first short write.
    ok = ok && std::fwrite(piece.data(), 1, piece.size(), out) == piece.size();
  }
  const int cause = errno;
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (!ok) {
    *error = "cannot write " + dbtools::quoteText(path) + ": " + std::strerror(cause);
    ::unlink(path.c_str());
  }
  return ok;
}

// Loads a database file through the core's parser; false when missing or rejected.
bool loadForDiff(const std::string& path, std::optional<CategoryDatabase>* out) {
  // The reason for a failure is dropped: on a first run there is no file at OUT, and the diff then
  // counts every entry as added.
  Result<CategoryDatabase> parsed = parseDatabaseFile(path);
  if (!parsed.ok()) return false;
  out->emplace(std::move(parsed).value());
  return true;
}

// Joins the threads still running when a scope ends, on every path out of it.
struct JoinOnExit {
  // Pointers, because a thread may be started after this guard is made. Threads that never started
  // or were joined already are not joinable and are skipped; destroying one that is still joinable
  // would end the process.
  std::vector<std::thread*> threads;
  ~JoinOnExit() {
    for (std::thread* thread : threads) {
      if (thread->joinable()) thread->join();
    }
  }
};

struct Options {
  std::string sources;
  std::string output;
  std::string categories;
  // Empty until parseOptions puts in the default, so "db/site.db" gets "db/site.db.cache" beside
  // it.
  std::string cache;
  // Left empty when not given; the test-load then looks for the module by itself.
  std::string module;
  UpdateSettings settings;
  bool json = false;
  bool noWait = false;
  bool follow = false;
};

// Returns -1 when the command goes on, else its exit status.
int parseOptions(int argc, char** argv, Options* options) {
  // Taken as text first, so that an option that was not given leaves the default in UpdateSettings
  // alone.
  std::string maxBytes, timeout;
  ArgumentParser parser(kCommand);
  parser.value("sources", &options->sources)
      .value("output", &options->output, 'o')
      .value("categories", &options->categories)
      .value("cache", &options->cache)
      .value("module", &options->module)
      .value("max-bytes", &maxBytes)
      .value("timeout", &timeout)
      .flag("json", &options->json)
      .flag("force", &options->settings.force)
      .flag("no-wait", &options->noWait)
      .flag("follow", &options->follow);
  if (!parser.parse(argc, argv)) return kExitUsage;
  // Help and version are answered before the required options are checked, so they work on their
  // own.
  if (parser.helpRequested()) {
    writeOut(kUpdateUsage);
    return 0;
  }
  if (parser.versionRequested()) {
    writeOut(versionText());
    return 0;
  }
  if (!parser.operands().empty()) {
    return parser.usageError("unexpected operand '" + dbtools::escapeText(parser.operands()[0]) +
                             "'");
  }
  if (options->sources.empty()) return parser.usageError("no sources file given (--sources FILE)");
  if (options->output.empty()) return parser.usageError("no output given (-o OUT)");
  if (options->output == "-") return parser.usageError("the output must be a file");
  if (options->categories == "-" || options->sources == "-") {
    // Both are compared between runs: they must be files.
    return parser.usageError("--sources and --categories name files, not standard input");
  }
  if (!maxBytes.empty()) {
    const std::optional<uint64_t> size = parseSize(maxBytes);
    if (!size) return parser.usageError("--max-bytes takes a size such as 100M");
    options->settings.maxBytes = *size;
  }
  if (!timeout.empty()) {
    // The limit is one day, which also keeps the cast to long within range.
    const std::optional<uint64_t> seconds = parseDecimal(timeout, 1, 86400);
    if (!seconds) return parser.usageError("--timeout takes seconds from 1 to 86400");
    options->settings.timeoutSeconds = static_cast<long>(*seconds);
  }
  if (options->cache.empty()) options->cache = options->output + ".cache";
  // Progress is left out with --json and when standard error is not a terminal, as in a cron job.
  options->settings.progress = !options->json && dbtools::standardErrorIsTerminal();
  return -1;
}

}  // namespace

// The steps run in a fixed order: check the sources, lock, fetch, compare with the last state,
// build, test-load, install, and only then commit the fetched copies and write the state. A build,
// test-load or install that fails therefore discards the new copies and leaves the last good ones
// and the state as they were.
int runDbUpdateCommand(int argc, char** argv) {
  Options options;
  if (const int status = parseOptions(argc, argv, &options); status >= 0) return status;

  std::string error;
  std::vector<Source> sources;
  if (!readSourcesFile(options.sources, &sources, &error)) return updateFailure(error);
  dbtools::CategoryNames names;
  // Becomes part of the inputs text, so adding, dropping or changing the categories file leads to
  // a rebuild.
  std::string categoriesIdentity = "none";
  if (!options.categories.empty()) {
    if (!names.load(options.categories, &error)) return updateFailure(error);
    ScanResult scan;
    if (!scanList(options.categories, SourceFormat::kNative, &scan, &error)) {
      return updateFailure(error);
    }
    categoriesIdentity = scan.identity;
  }
  // Each builder gets its own options, but all of them point at the one `names`, which has to
  // outlive them.
  const auto builderOptions = [&] {
    dbtools::BuilderOptions built;
    built.names = &names;
    return built;
  };
  // The categories of every list source are checked before anything is fetched.
  for (const Source& source : sources) {
    if (source.spec.empty()) continue;
    // Thrown away after each pass: the call is made for its verdict on the categories alone, with
    // the source's place in the sources file as the name in messages. Native inputs and trees have
    // no categories and were skipped above.
    dbtools::DatabaseBuilder scratch(builderOptions());
    if (!scratch.addListText(listFormatOf(source.format), "", source.where, source.spec, &error)) {
      return updateFailure(error);
    }
  }

  const std::string outFolder = folderOf(options.output);
  // Kept beyond this check: its device and inode are compared with those of the cache further
  // down.
  struct stat folderInfo;
  if (::stat(outFolder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
    return updateFailure("the folder of the output, " + dbtools::quoteText(outFolder) +
                         ", does not exist");
  }
  // Declared at function level so that it covers everything from the fetches to the writing of the
  // state.
  dbtools::FolderLock lock;
  // Tells a lock held by another update apart from a lock that could not be taken; only the first
  // gets its own message.
  bool busy = false;
  const auto waiting = [&] {
    const std::string line = messagePrefix() + ": waiting for another update of " +
                             dbtools::quoteText(outFolder) + " to finish\n";
    std::fputs(line.c_str(), stderr);
  };
  if (!lock.acquire(outFolder, !options.noWait, waiting, &busy, &error)) {
    if (busy) error = "another update of " + dbtools::quoteText(outFolder) + " is running";
    return updateFailure(error);
  }
  // EEXIST is the usual case from the second run on. Only the last folder of the path is created,
  // so its parent has to exist.
  if (::mkdir(options.cache.c_str(), 0755) != 0 && errno != EEXIST) {
    return updateFailure("cannot create the cache " + dbtools::quoteText(options.cache) + ": " +
                         std::strerror(errno));
  }
  // Updates of outputs in other folders may share a cache: it is locked too (unless it is the
  // output's folder itself, whose lock is held already).
  dbtools::FolderLock cacheLock;
  struct stat cacheInfo;
  // Device and inode are compared instead of the paths, because a relative and an absolute path
  // can name the same folder.
  if (::stat(options.cache.c_str(), &cacheInfo) == 0 &&
      (cacheInfo.st_dev != folderInfo.st_dev || cacheInfo.st_ino != folderInfo.st_ino)) {
    const auto waitingForCache = [&] {
      const std::string line = messagePrefix() + ": waiting for another update using the cache " +
                               dbtools::quoteText(options.cache) + " to finish\n";
      std::fputs(line.c_str(), stderr);
    };
    if (!cacheLock.acquire(options.cache, !options.noWait, waitingForCache, &busy, &error)) {
      if (busy) {
        error =
            "another update using the cache " + dbtools::quoteText(options.cache) + " is running";
      }
      return updateFailure(error);
    }
  }

  // What a killed update left in the cache: the candidate file and test-load folders (the work
  // files of the sources are cleared by each source's cache).
  std::vector<dbtools::FolderEntry> leftovers;
  // This has to come after both locks, or it could remove the candidate of an update that is still
  // running. If the folder cannot be listed, the cleanup is skipped and the update goes on.
  if (dbtools::listFolder(options.cache, &leftovers, &error)) {
    for (const dbtools::FolderEntry& entry : leftovers) {
      if (entry.name.rfind(".urlskip-test-load.", 0) == 0 || entry.name == "candidate.db" ||
          entry.name.rfind("candidate.db.tmp.", 0) == 0) {
        removeTree(options.cache + "/" + entry.name);
      }
    }
  }

  Report report;
  report.output = options.output;
  std::vector<SourceCache> caches;
  // Keeps the vector from growing in the loop, which would move caches that are already open.
  // caches[i], report.runs[i] and sources[i] belong together, and commitSources relies on that.
  caches.reserve(sources.size());
  net::HttpClient client;
  for (const Source& source : sources) {
    caches.emplace_back(options.cache, source);
    SourceRun run;
    run.source = &source;
    if (!caches.back().open(&error)) return updateFailure(error);
    run.outcome = updateSource(source, caches.back(), client, options.settings);
    report.runs.push_back(std::move(run));
  }
  const auto discardAll = [&] {
    for (SourceCache& cache : caches) cache.discard();
  };
  for (const SourceRun& run : report.runs) {
    // Checked only after every source was tried, so the summary shows the outcome of each one,
    // while the error names the first that failed.
    if (run.outcome.status == SourceStatus::kFailed) {
      discardAll();
      report.error = "nothing installed: " + run.source->where + ": " + sourceName(*run.source) +
                     " never succeeded (" + dbtools::escapeText(run.outcome.reason) +
                     "); --force builds without it";
      return finish(report, options.json);
    }
  }

  // The build's inputs, as the state records them.
  // A new version of the tool may build other bytes from the same inputs: it rebuilds.
  std::string inputs = versionText() + "categories\t" + categoriesIdentity + "\n";
  bool anyInput = false;
  for (const SourceRun& run : report.runs) {
    const Source& source = *run.source;
    // A source without a copy is written as "-", so its first success changes the text and leads
    // to a rebuild. The order counts too: swapping two lines of the sources file also rebuilds.
    inputs += source.formatName + "\t" + source.target + "\t" + source.spec + "\t" +
              (run.outcome.buildPath.empty() ? "-" : run.outcome.copy.identity) + "\n";
    anyInput = anyInput || !run.outcome.buildPath.empty();
  }
  // Reached when --force left out every source; going on would put a database without entries in
  // place of OUT.
  if (!anyInput) {
    discardAll();
    report.error = "nothing installed: no source has a copy to build from";
    return finish(report, options.json);
  }
  // Commits only outcomes marked as changed and stops at the first failure; the copies committed
  // before it stay committed.
  const auto commitSources = [&](std::string* failure) {
    for (size_t i = 0; i < report.runs.size(); ++i) {
      const SourceOutcome& outcome = report.runs[i].outcome;
      if (outcome.changed && !caches[i].commit(outcome.copy, failure)) return false;
    }
    return true;
  };

  BuildState state;
  // Both must hold: equal inputs mean the build would give the same result, and the equal identity
  // means OUT is still the file the last run installed, not deleted or replaced since.
  if (readState(options.cache, &state) && state.inputs == inputs &&
      state.installed == fileIdentity(options.output)) {
    // The comparison above sees identities only, so an outcome may still be marked as changed
    // here, and its copy is then kept.
    if (!commitSources(&error)) return updateFailure(error);
    report.result = UpdateResult::kUpToDate;
    report.entries = state.entries;
    return finish(report, options.json);
  }

  // The installed database is read for the diff while the build runs.
  std::optional<CategoryDatabase> before;
  // `before` belongs to this thread until the join below; the build in between must not touch it.
  std::thread readBefore([&] { loadForDiff(options.output, &before); });
  std::thread diffing;
  // Declared after both threads, so it is destroyed before them. It does not cover `after`, which
  // is declared later and is gone by the time this guard joins: the paths that follow the start of
  // `diffing` have to join it themselves.
  const JoinOnExit joinReaders{{&diffing, &readBefore}};
  dbtools::DatabaseBuilder builder(builderOptions());
  bool listsGiven = false;
  for (SourceRun& run : report.runs) {
    if (run.outcome.buildPath.empty()) continue;
    const Source& source = *run.source;
    // One source can add several inputs to the summary; those from this index on are its own, and
    // their entered counts are summed below.
    const size_t firstInput = builder.summary().inputs.size();
    bool ok;
    if (source.format == SourceFormat::kNative) {
      ok = builder.addNativeFile(run.outcome.buildPath, &error);
    } else if (source.format == SourceFormat::kTree) {
      // A tree brings its categories in its folder names, so no categories are passed.
      ok = builder.addTree(run.outcome.buildPath, &error);
      listsGiven = true;
    } else {
      ok = builder.addListFile(listFormatOf(source.format), run.outcome.buildPath, source.spec,
                               &error);
      listsGiven = true;
    }
    if (!ok) {
      discardAll();
      report.error = "nothing installed: " + source.where + ": " + sourceName(source) + ": " +
                     namedBySource(error, report);
      return finish(report, options.json);
    }
    run.built = true;
    for (size_t i = firstInput; i < builder.summary().inputs.size(); ++i) {
      run.entered += builder.summary().inputs[i].entered;
    }
  }
  dbtools::RawDatabase db;
  if (!builder.finish(&db, &error)) {
    discardAll();
    report.error = "nothing installed: the build failed: " + namedBySource(error, report);
    return finish(report, options.json);
  }
  // The levels db build chooses: 9 for native inputs alone, 6 with lists.
  dbtools::EncodeOptions encode;
  if (listsGiven) encode.level = 6;
  const dbtools::EncodedFile file = dbtools::encodeDatabasePieces(db, encode);
  // Has to be read before the tables are released on the next line. From here on only the encoded
  // file is needed, and the diff is about to load two databases.
  report.entries = db.entries.size();
  db = dbtools::RawDatabase();

  // The new file is test-loaded from the cache before it may stand at OUT.
  const std::string candidate = options.cache + "/candidate.db";
  // The candidate and the later install are written from the same pieces in memory, so the bytes
  // that get test-loaded are the bytes that get installed.
  if (!writeCandidate(candidate, file.pieces(), &error)) {
    discardAll();
    report.error = "nothing installed: " + error;
    return finish(report, options.json);
  }
  // The diff of old against new is counted while the module test-loads the file and while it
  // is installed.
  std::optional<CategoryDatabase> after;
  readBefore.join();  // the installed file is read before anything may replace it
  // From here until its join this thread owns `before`, `after` and report.diff. It does not touch
  // `error`, which the main thread goes on using.
  diffing = std::thread([&] {
    if (before && loadForDiff(candidate, &after)) {
      const dbtools::DatabaseDiff diff = dbtools::diffDatabases(*before, *after);
      report.diff.previous = true;
      report.diff.unchanged = diff.unchanged;
      for (const dbtools::EntryChange& change : diff.changes) {
        // An entry in both databases with a different value counts as changed, one only in the new
        // as added, one only in the old as removed.
        if (change.inOld && change.inNew) ++report.diff.changed;
        if (!change.inOld) ++report.diff.added;
        if (!change.inNew) ++report.diff.removed;
      }
    } else {
      report.diff.added = report.entries;
    }
    // Both databases are freed as soon as they are counted, not at the end of the command.
    before.reset();
    after.reset();
  });
  const bool loaded = options.module.empty() ? testLoadDatabase(candidate, &error)
                                             : testLoadDatabase(candidate, options.module, &error);
  if (!loaded) {
    // The thread may still be reading the candidate, so it is joined before the file is removed;
    // the path after the install keeps the same order.
    diffing.join();
    ::unlink(candidate.c_str());
    discardAll();
    report.error = "nothing installed: the new database failed its test-load: " + error;
    return finish(report, options.json);
  }

  dbtools::WriteOptions install;
  install.followSymlink = options.follow;
  const bool installed =
      dbtools::writeFileAtomically(options.output, file.pieces(), install, &error);
  diffing.join();  // counted while the file was written
  ::unlink(candidate.c_str());
  if (!installed) {
    discardAll();
    report.error = "nothing installed: " + error;
    return finish(report, options.json);
  }
  // Installed: the copies it was built from become the last good ones.
  state.installed = fileIdentity(options.output);
  state.entries = report.entries;
  state.inputs = inputs;
  // The state is written only after all copies are committed. If either step fails, the old state
  // no longer matches OUT and the next run rebuilds; since the new database is in place already,
  // this is a warning and not a failure.
  if (!commitSources(&error) || !writeState(options.cache, state, &error)) {
    const std::string line =
        messagePrefix() + ": warning: installed, but the cache was not updated: " + error + "\n";
    std::fputs(line.c_str(), stderr);
  }
  report.result = UpdateResult::kInstalled;
  const dbtools::BuildSummary& summary = builder.summary();
  // The builder's remarks are printed only with the text summary, with cache paths turned back
  // into source locations.
  if (!options.json) {
    for (const std::string& text : summary.reports) {
      cli::note(namedBySource(text, report));
    }
    if (summary.reportsOmitted != 0) {
      cli::note(std::to_string(summary.reportsOmitted) + " more names left out");
    }
  }
  return finish(report, options.json);
}

}  // namespace urlskip::cli
