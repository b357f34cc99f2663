/*
 * Brings one source up to date: puts a candidate into the cache folder, scans it, weighs it
 * against the last good copy and returns the path to build from. updateSource() adopts a new copy
 * but never commits it, so new copies and validators take force only when the caller commits them;
 * `changed` tells whether they differ from the last ones. Failures go through failed(), which
 * falls back on the last good copy.
 */
#include "tools/cli/update/source_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "tools/cli/update/tree_archive.h"
#include "tools/dbtools/file_io.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::cli {
namespace {

constexpr long kConnectTimeoutSeconds = 30;

bool isHtmlType(std::string_view type) {
  // Only the start is compared, so a trailing "; charset=utf-8" does not matter, and 32 characters
  // cover both prefixes.
  std::string lowered(type.substr(0, 32));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.rfind("text/html", 0) == 0 || lowered.rfind("application/xhtml", 0) == 0;
}

// Copies a local file into the cache, bounded like a download.
bool copyLocalFile(const std::string& from, const std::string& to, uint64_t maxBytes,
                   uint64_t* bytes, std::string* error) {
  // O_EXCL makes the open fail when the name exists, even as a link, so nothing already there is
  // overwritten.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot create " + dbtools::quoteText(to) + ": " + std::strerror(errno);
    return false;
  }
  bool tooLarge = false;
  int writeError = 0;
  *bytes = 0;
  const bool read = dbtools::readChunks(
      from,
      [&](std::string_view chunk) {
        // *bytes never exceeds maxBytes, so the subtraction cannot wrap, while a sum could. With a
        // limit of 100 and 90 copied, a chunk of 10 passes and one of 11 stops the copy.
        if (chunk.size() > maxBytes - *bytes) {
          tooLarge = true;
          return false;
        }
        *bytes += chunk.size();
        const char* data = chunk.data();
        size_t left = chunk.size();
        while (left != 0) {
          const ssize_t written = ::write(fd, data, left);
          if (written < 0) {
            if (errno == EINTR) continue;
            writeError = errno;
            return false;
          }
          // write() may take fewer bytes than asked; the next round sends the rest.
          data += written;
          left -= static_cast<size_t>(written);
        }
        return true;
      },
      error);
  ::close(fd);
  if (read && !tooLarge && writeError == 0) return true;
  ::unlink(to.c_str());
  // At most one of the two is set, as each ends the reading at once; its text replaces whatever
  // readChunks reported.
  if (tooLarge) *error = "larger than the limit of " + std::to_string(maxBytes) + " bytes";
  if (writeError != 0) *error = std::string("cannot copy: ") + std::strerror(writeError);
  return false;
}

// A failure: the last good copy stands in when there is one.
SourceOutcome failed(const SourceCache& cache, const UpdateSettings& settings, std::string reason) {
  SourceOutcome outcome;
  outcome.reason = std::move(reason);
  if (cache.last().present) {
    outcome.status = SourceStatus::kKeptLastGood;
    outcome.copy = cache.last();
    outcome.buildPath = cache.lastCopyPath();
  } else {
    // --force matters here only when there is no copy to fall back on: the source is then left out
    // instead of failed.
    outcome.status = settings.force ? SourceStatus::kLeftOut : SourceStatus::kFailed;
  }
  return outcome;
}

}  // namespace

const char* sourceStatusText(SourceStatus status) {
  switch (status) {
    case SourceStatus::kFetched: return "fetched";
    case SourceStatus::kNotModified: return "not modified";
    case SourceStatus::kKeptLastGood: return "kept last good copy";
    case SourceStatus::kLeftOut: return "left out";
    case SourceStatus::kFailed: return "failed";
  }
  // Reached only by a value outside the enum.
  return "failed";
}

const char* sourceStatusKey(SourceStatus status) {
  switch (status) {
    case SourceStatus::kFetched: return "fetched";
    case SourceStatus::kNotModified: return "notModified";
    case SourceStatus::kKeptLastGood: return "keptLastGood";
    case SourceStatus::kLeftOut: return "leftOut";
    case SourceStatus::kFailed: return "failed";
  }
  return "failed";
}

SourceOutcome updateSource(const Source& source, SourceCache& cache, net::HttpClient& client,
                           const UpdateSettings& settings) {
  // A reference into the cache, not a snapshot: it keeps the old copy's values because nothing
  // below calls commit() or readLast().
  const CachedCopy& last = cache.last();
  const bool tree = source.format == SourceFormat::kTree;
  std::string error;
  CachedCopy fresh;
  uint64_t bytes = 0;
  std::string candidate;  // the new copy: a file, or a tree folder

  // A tree given as a folder is copied before the scan, so what is checked is also what gets
  // built. `bytes` stays 0 on this path.
  if (tree && !source.archive) {
    candidate = cache.unpackPath();
    if (!copyTreeFolder(source.target, candidate, settings.maxBytes, &error)) {
      return failed(cache, settings, error);
    }
  } else {
    const std::string download = cache.downloadPath();
    if (source.kind == LocationKind::kPath) {
      if (!copyLocalFile(source.target, download, settings.maxBytes, &bytes, &error)) {
        return failed(cache, settings, error);
      }
    } else {
      net::FetchRequest request;
      request.url = source.target;
      request.maxBytes = settings.maxBytes;
      request.totalTimeoutSeconds = settings.timeoutSeconds;
      // A short total timeout also caps connecting: a total of 10 seconds gives 10, one of 300
      // gives 30.
      request.connectTimeoutSeconds = std::min(kConnectTimeoutSeconds, settings.timeoutSeconds);
      request.progress = settings.progress;
      request.progressLabel = source.shown;
      // Validators go out only when a copy is at hand, since a 304 is of use only with something
      // to keep.
      if (last.present && source.kind == LocationKind::kRemote) {
        request.etag = last.etag;
        request.lastModified = last.lastModified;
      }
      const net::FetchResult result = client.fetchToFile(request, download);
      if (result.notModified()) {
        SourceOutcome outcome;
        outcome.status = SourceStatus::kNotModified;
        outcome.copy = last;
        // A 304 may bring fresher validators; keep what it did not send.
        if (!result.etag.empty()) outcome.copy.etag = result.etag;
        if (!result.lastModified.empty()) outcome.copy.lastModified = result.lastModified;
        outcome.changed =
            outcome.copy.etag != last.etag || outcome.copy.lastModified != last.lastModified;
        outcome.buildPath = cache.lastCopyPath();
        // Without a copy there is nothing to build from, so the outcome filled in above is dropped
        // for a failure.
        if (!last.present) return failed(cache, settings, "HTTP 304 for a copy never fetched");
        return outcome;
      }
      if (!result.ok()) return failed(cache, settings, result.reason);
      bytes = result.bytes;
      // The declared type is tested before the body is used; the scan below catches pages sent
      // under another type.
      if (isHtmlType(result.contentType)) {
        ::unlink(download.c_str());
        return failed(cache, settings,
                      "an HTML page where a list was expected (Content-Type " +
                          dbtools::escapeText(result.contentType) + ")");
      }
      fresh.etag = result.etag;
      fresh.lastModified = result.lastModified;
    }
    if (tree) {
      candidate = cache.unpackPath();
      const bool unpacked = unpackTreeArchive(download, candidate, settings.maxBytes, &error);
      ::unlink(download.c_str());
      if (!unpacked) return failed(cache, settings, error);
    } else {
      candidate = download;
    }
  }

  ScanResult scan;
  const bool scanned =
      tree ? scanTree(candidate, &scan, &error) : scanList(candidate, source.format, &scan, &error);
  if (!scanned) {
    removeTree(candidate);
    return failed(cache, settings, error);
  }
  if (scan.html) {
    removeTree(candidate);
    return failed(cache, settings, "an HTML page where a list was expected");
  }
  // A full answer may still hold the same bytes. This test precedes the name checks, so an
  // unchanged copy is never refused for its count.
  if (last.present && scan.identity == last.identity) {
    removeTree(candidate);
    SourceOutcome outcome;
    outcome.status = SourceStatus::kNotModified;
    outcome.copy = last;
    // Unlike after a 304, empty validators replace the old ones too, so none from an earlier
    // answer stays.
    outcome.copy.etag = fresh.etag;
    outcome.copy.lastModified = fresh.lastModified;
    outcome.changed =
        outcome.copy.etag != last.etag || outcome.copy.lastModified != last.lastModified;
    outcome.buildPath = cache.lastCopyPath();
    outcome.bytes = bytes;
    return outcome;
  }
  // A list that names nothing (an empty answer, a truncated feed) would take its categories away
  // without a word.
  if (!settings.force && scan.names == 0) {
    removeTree(candidate);
    return failed(cache, settings, "it holds no names; --force takes it");
  }
  // Refuses a copy with less than half the names: after 1000, 500 pass and 499 are refused as
  // "lost 50%", rounded down. The test can hold only when last.names is above 0, so the division
  // is defined.
  if (last.present && !settings.force && scan.names * 2 < last.names) {
    removeTree(candidate);
    const size_t lost = (last.names - scan.names) * 100 / last.names;
    return failed(cache, settings,
                  "lost " + std::to_string(lost) + "% of its names (" + std::to_string(scan.names) +
                      " left of " + std::to_string(last.names) + "); --force takes the new copy");
  }
  fresh.identity = scan.identity;
  fresh.names = scan.names;
  // From here the candidate bears its identity as its name, but a sweep still removes it until
  // meta names it.
  if (!cache.adopt(candidate, scan.identity, tree, &fresh.copy, &error)) {
    return failed(cache, settings, error);
  }
  fresh.present = true;
  SourceOutcome outcome;
  outcome.status = SourceStatus::kFetched;
  outcome.copy = fresh;
  outcome.changed = true;
  // lastCopyPath() would still give the old copy here, so the path is built from the adopted name.
  outcome.buildPath = cache.folder() + "/" + fresh.copy;
  outcome.bytes = bytes;
  return outcome;
}

}  // namespace urlskip::cli
