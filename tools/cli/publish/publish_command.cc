// urlskip db publish: adds a database to a publication folder (tools/publish/publisher.h).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"
#include "tools/cli/publish/publish_commands.h"
#include "tools/cli/update/source_cache.h"
#include "tools/cli/update/sources_file.h"
#include "tools/dbtools/text_escape.h"
#include "tools/publish/json.h"
#include "tools/publish/publisher.h"

namespace urlskip::cli {
namespace {

// The help text repeats values that the code below holds separately: the default of 3 is the
// initial value of keep, the DB.cache default is built where --sources is handled, and --cache
// without --sources is a usage error. A change to one of these has to be made in both places.
const char kPublishUsage[] =
    "usage: urlskip db publish DB --key NAME.key -o PUBDIR [--keep N] [--json]\n"
    "                          [--sources FILE [--cache DIR]]\n"
    "\n"
    "Publishes the database file DB as the next version in the folder PUBDIR, which any\n"
    "static HTTP server, CDN or object store then serves to 'urlskip db fetch':\n"
    "  <sha256>.db, <sha256>.db.minisig       the database under its SHA-256, signed\n"
    "  <base>-<sha256>.delta, .delta.minisig  deltas from the kept earlier versions\n"
    "  manifest.json, manifest.json.minisig   what the folder offers; written last\n"
    "The version is one more than that of PUBDIR's current manifest. Each file is written\n"
    "atomically; files of versions beyond --keep are removed once the new manifest is in\n"
    "place. Publishing the current version again changes nothing.\n"
    "\n"
    "options:\n"
    "  --key FILE          the secret key (from 'urlskip db keygen' or 'minisign -G -W')\n"
    "  -o, --output DIR    the publication folder (created when missing)\n"
    "  --keep N            earlier versions to keep, each with a delta (default 3)\n"
    "  --sources FILE      the sources file DB was updated from ('urlskip db update'): the\n"
    "                      manifest lists each source with the validators of its last good\n"
    "                      copy (ETag, Last-Modified)\n"
    "  --cache DIR         db update's cache of those sources (default: DB.cache, as for\n"
    "                      'db update -o DB')\n"
    "  --json              the result as one JSON object\n"
    "  -h, --help          show this text\n"
    "\n"
    "Exit status: 0 published (or already current), 1 failure (nothing published changed),\n"
    "2 usage error, 4 output lost.\n";

// Returns the failure status, so a caller can report and leave in one statement, as in "return
// fail(error)". The message goes to standard error, which keeps standard output free for the
// result.
int fail(const std::string& message) {
  std::fprintf(stderr, "urlskip db publish: %s\n", message.c_str());
  return kExitFailure;
}

}  // namespace

// Works in three stages: check the options, collect the validators of the sources if a sources
// file was given, then make one call of publishDatabase and print its report as JSON or text.
// Every usage error returns before a sources file is read or anything is published.
int runDbPublishCommand(int argc, char** argv) {
  publish::PublishOptions options;
  // Kept as text because the parser fills in strings; the default then passes through the same
  // range check as a number the user typed.
  std::string keep = "3";
  bool json = false;
  std::string sourcesFile;
  std::string cacheFolder;
  ArgumentParser parser("db publish");
  parser.value("key", &options.secretKeyPath)
      .value("output", &options.folder, 'o')
      .value("keep", &keep)
      .value("sources", &sourcesFile)
      .value("cache", &cacheFolder)
      .flag("json", &json);
  if (!parser.parse(argc, argv)) return kExitUsage;
  // Help and version are answered before the operand and the required options are checked, so
  // "--help" alone does not fail for want of a database file.
  if (parser.helpRequested()) {
    writeOut(kPublishUsage);
    return 0;
  }
  if (parser.versionRequested()) {
    writeOut(versionText());
    return 0;
  }
  if (parser.operands().size() != 1) return parser.usageError("give exactly one database file");
  if (options.secretKeyPath.empty()) return parser.usageError("no secret key given (--key)");
  if (options.folder.empty()) return parser.usageError("no publication folder given (-o DIR)");
  // Both ends of the range are accepted: 0 keeps no earlier version, and 101 is a usage error.
  const std::optional<uint64_t> keepCount = parseDecimal(keep, 0, 100);
  if (!keepCount) return parser.usageError("--keep takes a number from 0 to 100");
  options.keep = *keepCount;
  options.database = parser.operands()[0];
  // This has to be tested before the default cache folder is filled in below; after that,
  // cacheFolder is set even when the user gave no --cache.
  if (!cacheFolder.empty() && sourcesFile.empty()) {
    return parser.usageError("--cache is read only with --sources");
  }
  if (!sourcesFile.empty()) {
    std::vector<Source> sources;
    std::string problem;
    // An unreadable sources file ends the command here, before publishDatabase is called, so the
    // publication folder is untouched.
    if (!readSourcesFile(sourcesFile, &sources, &problem)) return fail(problem);
    // For the operand "prsm.db" this gives "prsm.db.cache", next to the database.
    if (cacheFolder.empty()) cacheFolder = options.database + ".cache";
    for (const Source& source : sources) {
      SourceCache cache(cacheFolder, source);
      // readLast comes before last(), which supplies the two validators. Its outcome is not
      // tested, so each source of the file is listed whatever its cache holds.
      cache.readLast();
      options.sources.push_back({source.shown, cache.last().etag, cache.last().lastModified});
    }
  }

  publish::PublishReport report;
  std::string error;
  const bool published = publish::publishDatabase(options, &report, &error);
  // Printed before the result is tested, so a warning is seen on failure as well as on success. On
  // standard error it cannot get into the JSON output.
  if (!report.warning.empty())
    std::fprintf(stderr, "urlskip db publish: warning: %s\n", report.warning.c_str());
  if (!published) return fail(error);
  const publish::Manifest& m = report.manifest;
  if (json) {
    // The object is built whole in memory and written once. The file name and the noDeltas text go
    // through appendJsonQuoted; the SHA-256 is put between plain quotes, which holds as long as it
    // is only hex digits.
    std::string out = "{\"version\":" + std::to_string(m.version) +
                      ",\"alreadyCurrent\":" + (report.alreadyCurrent ? "true" : "false") +
                      ",\"file\":";
    publish::appendJsonQuoted(out, m.database.file);
    out += ",\"sha256\":\"" + m.database.sha256 + "\",\"size\":" + std::to_string(m.database.size) +
           ",\"entries\":" + std::to_string(m.entries) + ",\"deltas\":[";
    for (size_t i = 0; i < report.deltas.size(); ++i) {
      const publish::PublishedDeltaReport& d = report.deltas[i];
      // The comma goes before every element but the first, so no comma trails and an empty list
      // comes out as "[]".
      if (i != 0) out += ',';
      out += "{\"fromVersion\":" + std::to_string(d.fromVersion) +
             ",\"size\":" + std::to_string(d.size) +
             ",\"removed\":" + std::to_string(d.summary.removed) +
             ",\"added\":" + std::to_string(d.summary.added) +
             ",\"changed\":" + std::to_string(d.summary.changed) +
             ",\"combinationsChanged\":" + (d.summary.combinationsChanged ? "true" : "false") + "}";
    }
    // Null when the report gives no text about missing deltas, so a reader can tell that case from
    // a message without comparing strings.
    out += "],\"noDeltas\":";
    if (report.noDeltas.empty()) {
      out += "null";
    } else {
      publish::appendJsonQuoted(out, report.noDeltas);
    }
    // This top-level "removed" is the number of files deleted from the folder, while "removed"
    // inside a delta is a count from that delta's summary.
    out += ",\"removed\":" + std::to_string(report.removed.size()) + "}\n";
    writeOut(out);
    // Leaves before the alreadyCurrent branch: in JSON that case is a field of the same object,
    // not a different message, and the status is 0 either way.
    return 0;
  }
  if (report.alreadyCurrent) {
    writeOut("already published as version " + std::to_string(m.version) + " (" + m.database.file +
             "); nothing changed\n");
    return 0;
  }
  writeOut("published version " + std::to_string(m.version) + ": " + m.database.file + " (" +
           std::to_string(m.database.size) + " bytes, " + std::to_string(m.entries) +
           " entries)\n");
  // One line per delta, for example "  delta from version 6: 1200 bytes (3 removed, 10 added, 2
  // changed)"; the note on combinations is added inside the brackets only when they changed.
  for (const publish::PublishedDeltaReport& d : report.deltas) {
    writeOut("  delta from version " + std::to_string(d.fromVersion) + ": " +
             std::to_string(d.size) + " bytes (" + std::to_string(d.summary.removed) +
             " removed, " + std::to_string(d.summary.added) + " added, " +
             std::to_string(d.summary.changed) + " changed" +
             (d.summary.combinationsChanged ? ", combinations changed" : "") + ")\n");
  }
  if (!report.noDeltas.empty()) writeOut("  " + report.noDeltas + "\n");
  if (!report.removed.empty()) {
    writeOut("  removed " + std::to_string(report.removed.size()) + " files of older versions\n");
  }
  return 0;
}

}  // namespace urlskip::cli
