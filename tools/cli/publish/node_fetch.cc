/*
 * Brings a node's data folder to the version a publication folder offers, one fetchOnce at a time.
 * Under a folder lock it reads the saved state, gets the signed manifest, decides whether its
 * version may be installed, and obtains the database by delta or whole. The bytes go to a
 * temporary file that is checked, test-loaded and renamed into place by install; the state file is
 * written last. NodeFetchReport travels through all steps and collects the verdict, reason and
 * transfer counts. The saved state supplies the next poll's validators and the version below which
 * offers are refused.
 */
#include "tools/cli/publish/node_fetch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "tools/cli/update/test_load.h"
#include "tools/dbtools/file_io.h"
#include "tools/dbtools/folder_lock.h"
#include "tools/dbtools/text_escape.h"
#include "tools/publish/delta.h"
#include "tools/publish/digest.h"
#include "tools/publish/json.h"
#include "tools/publish/manifest.h"
#include "tools/publish/signature.h"

namespace urlskip::cli {
namespace {

constexpr const char* kDatabaseName = "prsm.db";
constexpr const char* kPreviousName = "prsm.db.previous";
constexpr const char* kStateName = "fetch-state.json";
// The process id is appended to this prefix. removeLeftovers finds abandoned files by it, so a
// temporary name without it would never be cleaned up.
constexpr const char* kIncomingPrefix = "prsm.db.incoming.";
constexpr size_t kMaxSignatureBytes = 4096;

// A view, not a copy: `text` must outlive it. A temporary such as stateJson(next) lives until the
// end of the full call, which is long enough for an argument.
std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads errno, so it must be called before anything else that may change it.
std::string systemError(const std::string& what, const std::string& path) {
  return what + " " + dbtools::quoteText(path) + ": " + std::strerror(errno);
}

// A rename survives a power loss only once the folder itself is flushed; fsync on the file does
// not cover its name. Errors are ignored, since by then the files are already in place.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes `pieces` to a new file at `path` with `mode`, flushed to disk; on failure no file is
// left there.
bool writeNewFile(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                  mode_t mode, std::string* error) {
  // The file starts as 0600 and gets its final mode from fchmod, which the umask does not reduce.
  // O_EXCL makes an existing file of that name an error instead of writing into it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = systemError("cannot create", path);
    return false;
  }
  bool good = ::fchmod(fd, mode) == 0;
  for (std::span<const uint8_t> piece : pieces) {
    size_t done = 0;
    while (good && done < piece.size()) {
      const ssize_t wrote = ::write(fd, piece.data() + done, piece.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        good = false;
        // A write that returns 0 sets no errno; EIO gives the message below a meaningful cause.
        if (wrote == 0) errno = EIO;
        break;
      }
      done += static_cast<size_t>(wrote);
    }
  }
  if (good && ::fsync(fd) != 0) good = false;
  // The text is built before close(), which could replace the errno of the real failure. A close()
  // that fails after good writes is an error too, because some file systems report lost data only
  // there.
  if (!good) *error = systemError("cannot write", path);
  if (::close(fd) != 0 && good) {
    *error = systemError("cannot write", path);
    good = false;
  }
  if (!good) ::unlink(path.c_str());
  return good;
}

// The keys must match those readNodeState asks for. It requires all five, so a field added or
// renamed on one side only makes existing state files count as damaged.
std::string stateJson(const NodeState& state) {
  std::string out = "{\"version\":" + std::to_string(state.version) + ",\"sha256\":";
  publish::appendJsonQuoted(out, state.sha256);
  out += ",\"size\":" + std::to_string(state.size) + ",\"manifestEtag\":";
  publish::appendJsonQuoted(out, state.manifestEtag);
  out += ",\"manifestLastModified\":";
  publish::appendJsonQuoted(out, state.manifestLastModified);
  out += "}\n";
  return out;
}

std::string joinUrl(const std::string& base, const std::string& name) {
  return base.ends_with("/") ? base + name : base + "/" + name;
}

// Removes what a killed fetch left: files of our temporary names only.
void removeLeftovers(const std::string& folder) {
  std::vector<dbtools::FolderEntry> entries;
  std::string ignored;
  // Cleaning up is a courtesy: a folder that cannot be listed does not stop the fetch.
  if (!dbtools::listFolder(folder, &entries, &ignored)) return;
  for (const dbtools::FolderEntry& entry : entries) {
    // Covers the candidate database and the extra link that install makes for the previous file.
    // fetchOnce calls this while holding the folder lock, so the files of another running fetch
    // are not touched.
    if (!entry.isFolder && (entry.name.starts_with(kIncomingPrefix) ||
                            entry.name.starts_with(std::string(kPreviousName) + ".incoming."))) {
      ::unlink((folder + "/" + entry.name).c_str());
    }
  }
}

}  // namespace

const char* verdictName(FetchVerdict verdict) {
  switch (verdict) {
    case FetchVerdict::kInstalled: return "installed";
    case FetchVerdict::kUpToDate: return "up to date";
    case FetchVerdict::kRefused: return "refused";
    case FetchVerdict::kFailed: break;
  }
  return "failed";
}

bool readNodeState(const std::string& folder, NodeState* state, std::string* error) {
  *state = NodeState();
  const std::string path = folder + "/" + kStateName;
  // A missing state file is the normal first fetch and leaves the blank state. Other access errors
  // fall through to the read, which then reports them.
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return true;
  std::string text;
  if (!dbtools::readWholeFile(path, &text, error, 1 << 16)) return false;
  publish::JsonValue root;
  std::string why;
  const auto text_of = [&root](const char* name, std::string* out) {
    const publish::JsonValue* value = root.find(name);
    if (value == nullptr || value->kind != publish::JsonValue::Kind::kString) return false;
    *out = value->text;
    return true;
  };
  const auto number_of = [&root](const char* name, uint64_t* out) {
    const publish::JsonValue* value = root.find(name);
    if (value == nullptr || value->kind != publish::JsonValue::Kind::kNumber) return false;
    *out = value->number;
    return true;
  };
  // parseJson has to come first in this chain, because the lambdas look into `root`. A missing key
  // or a wrong type counts as damage; on failure `state` may be partly filled and must not be
  // used.
  if (!publish::parseJson(text, &root, &why) || !number_of("version", &state->version) ||
      !text_of("sha256", &state->sha256) || !number_of("size", &state->size) ||
      !text_of("manifestEtag", &state->manifestEtag) ||
      !text_of("manifestLastModified", &state->manifestLastModified)) {
    *error = "the state file " + dbtools::quoteText(path) +
             " is damaged; remove it to fetch the current version again";
    return false;
  }
  return true;
}

NodeFetcher::NodeFetcher(NodeFetchOptions options, const publish::PublicKey& key)
    : options_(std::move(options)), key_(key) {}

// Downloads one file of the publication folder. Bytes add up over the whole fetch, while
// httpStatus keeps the last answer's. A failure sets the reason but not the verdict, because a
// delta that cannot be fetched still leaves the whole database to try.
bool NodeFetcher::fetchBody(const std::string& name, uint64_t limit, std::string* body,
                            NodeFetchReport* report) {
  net::FetchRequest request;
  request.url = joinUrl(options_.url, name);
  request.maxBytes = limit;
  request.connectTimeoutSeconds = 10;
  const net::FetchResult result = client_.fetch(request, body);
  report->bytes += result.bytes;
  report->httpStatus = result.httpStatus;
  if (!result.ok()) {
    report->reason = name + ": " + result.reason;
    // Retry-After is kept for 429 and 503 only, the answers that ask a client to slow down; the
    // --every loop reads it from the report.
    if (result.httpStatus == 429 || result.httpStatus == 503)
      report->retryAfter = result.retryAfter;
    return false;
  }
  return true;
}

NodeFetchReport NodeFetcher::fetchOnce() {
  NodeFetchReport report;
  // Sets the verdict and reason and returns a copy of the report, keeping the versions and byte
  // counts gathered so far.
  const auto failed = [&report](const std::string& reason) {
    report.verdict = FetchVerdict::kFailed;
    report.reason = reason;
    return report;
  };
  dbtools::FolderLock lock;
  std::string error;
  bool busy = false;
  // Does not wait for the lock: a second fetch into the same folder fails with its own message.
  // The lock object lives until fetchOnce returns, so cleanup, install and state file are all
  // covered by it.
  if (!lock.acquire(options_.folder, false, nullptr, &busy, &error)) {
    if (busy) error = "another fetch into " + dbtools::quoteText(options_.folder) + " is running";
    return failed(error);
  }
  removeLeftovers(options_.folder);

  NodeState state;
  if (!readNodeState(options_.folder, &state, &error)) return failed(error);
  report.installedVersion = state.version;
  const std::string installedPath = options_.folder + "/" + kDatabaseName;
  struct stat installed;
  const bool haveInstalled = ::stat(installedPath.c_str(), &installed) == 0;
  // The state counts only while the database is there with the recorded size. If prsm.db was
  // deleted or cut short, no validators are sent, so a 304 cannot hide the loss and the file is
  // fetched again.
  const bool stateMatches =
      state.version > 0 && haveInstalled && static_cast<uint64_t>(installed.st_size) == state.size;

  // The manifest and its signature; a manifest replaced between the two requests is read again
  // once, without validators.
  std::string manifestText, signatureText;
  net::FetchResult answer;
  publish::Manifest manifest;
  for (int attempt = 0;; ++attempt) {
    net::FetchRequest request;
    request.url = joinUrl(options_.url, publish::kManifestName);
    request.maxBytes = publish::kMaxManifestBytes;
    request.connectTimeoutSeconds = 10;
    request.totalTimeoutSeconds = 60;
    // The second attempt must get a full body. With the validators, a 304 could end the fetch
    // although the manifest just read had failed verification.
    if (stateMatches && attempt == 0) {
      request.etag = state.manifestEtag;
      request.lastModified = state.manifestLastModified;
    }
    answer = client_.fetch(request, &manifestText);
    report.bytes += answer.bytes;
    report.httpStatus = answer.httpStatus;
    if (answer.notModified()) {
      report.verdict = FetchVerdict::kUpToDate;
      return report;
    }
    if (answer.failed()) {
      if (answer.httpStatus == 429 || answer.httpStatus == 503) {
        report.retryAfter = answer.retryAfter;
      }
      return failed(std::string(publish::kManifestName) + ": " + answer.reason);
    }
    if (!fetchBody(std::string(publish::kManifestName) + publish::kSignatureSuffix,
                   kMaxSignatureBytes, &signatureText, &report)) {
      return failed(report.reason);
    }
    std::string why;
    // The signature is checked over the raw text before it is parsed, so the parser and all later
    // decisions see only what the publisher's key signed.
    if (publish::verifySignature(bytesOf(manifestText), signatureText, key_, nullptr, &why)) {
      if (!publish::parseManifest(manifestText, &manifest, &why)) return failed(why);
      break;
    }
    if (attempt == 1) return failed("manifest.json: " + why);
  }
  report.offeredVersion = manifest.version;

  // Prepared here, while `answer` still belongs to the manifest that was verified, but saved only
  // when the matching database is in place. Saving it earlier would let the next poll get a 304
  // for a version not installed.
  NodeState next;
  next.version = manifest.version;
  next.sha256 = manifest.database.sha256;
  next.size = manifest.database.size;
  next.manifestEtag = answer.etag;
  next.manifestLastModified = answer.lastModified;
  const std::string statePath = options_.folder + "/" + kStateName;

  // With version 7 installed, an offer of 6 is refused, and so is a 7 with another SHA-256. A 7
  // with the same SHA-256 goes on: either it is up to date, or the file no longer fits the state
  // and is restored below.
  if (manifest.version < state.version ||
      (manifest.version == state.version && manifest.database.sha256 != state.sha256)) {
    report.verdict = FetchVerdict::kRefused;
    report.reason =
        "the origin offers version " + std::to_string(manifest.version) +
        (manifest.version < state.version ? ", older than" : " with other content than") +
        " the installed version " + std::to_string(state.version);
    return report;
  }
  if (manifest.version == state.version && stateMatches) {
    // The same manifest under new validators (a server that sends none, or a CDN that changed
    // them): keep the new ones, so that the next poll can be answered 304 again.
    if (next.manifestEtag != state.manifestEtag ||
        next.manifestLastModified != state.manifestLastModified) {
      next.size = state.size;
      std::string ignored;
      dbtools::writeFileAtomically(statePath, {bytesOf(stateJson(next))}, dbtools::WriteOptions(),
                                   &ignored);
    }
    report.verdict = FetchVerdict::kUpToDate;
    return report;
  }
  // Tested against the manifest's figure, before any database bytes are downloaded.
  if (manifest.database.size > options_.maxBytes) {
    return failed("the database of version " + std::to_string(manifest.version) + " (" +
                  std::to_string(manifest.database.size) + " bytes) is larger than --max-bytes");
  }

  // What is installed, when it may serve as the base of a delta (or already is the new file).
  std::string current;
  std::string currentSha;
  // An installed file that is too large or unreadable leaves currentSha empty. That is not an
  // error: it rules out a delta and the whole database is fetched.
  if (haveInstalled && static_cast<uint64_t>(installed.st_size) <= options_.maxBytes) {
    std::string ignored;
    if (dbtools::readWholeFile(installedPath, &current, &ignored, options_.maxBytes)) {
      currentSha = publish::sha256Hex(current);
    }
  }
  if (currentSha == manifest.database.sha256) {
    // The file is in place already (a fetch that ended before its state was written).
    if (!dbtools::writeFileAtomically(statePath, {bytesOf(stateJson(next))},
                                      dbtools::WriteOptions(), &error)) {
      return failed(error);
    }
    report.verdict = FetchVerdict::kUpToDate;
    report.installedVersion = manifest.version;
    return report;
  }

  // These are views into `rebuilt` or `body`, not copies. Both must stay untouched until
  // writeNewFile has returned.
  std::vector<std::span<const uint8_t>> pieces;
  dbtools::EncodedFile rebuilt;
  std::string body;
  // The delta is chosen by the hash of the bytes actually on disk, not by the version in the state
  // file, so a delta is applied only to the base it was made from.
  const publish::PublishedDelta* delta =
      currentSha.empty() ? nullptr : manifest.deltaFrom(currentSha);
  if (delta != nullptr && delta->delta.size <= options_.maxBytes) {
    std::string deltaBytes;
    std::string why;
    if (fetchBody(delta->delta.file, delta->delta.size, &deltaBytes, &report)) {
      if (deltaBytes.size() != delta->delta.size ||
          publish::sha256Hex(deltaBytes) != delta->delta.sha256) {
        why = "the delta does not match the manifest's size and SHA-256";
      } else if (publish::applyDelta(bytesOf(current), bytesOf(deltaBytes),
                                     std::min(options_.maxBytes, manifest.database.size), &rebuilt,
                                     &why)) {
        // The rebuilt file is held to the same size and SHA-256 as a full download. The hash runs
        // over the pieces in order, which equals hashing the joined file. `pieces` is set only
        // after both agree.
        if (rebuilt.size() == manifest.database.size) {
          publish::Sha256 hash;
          for (std::span<const uint8_t> piece : rebuilt.pieces()) hash.update(piece);
          if (hash.finishHex() == manifest.database.sha256) {
            pieces = rebuilt.pieces();
            report.via = "delta";
          }
        }
        if (pieces.empty()) why = "the delta's result does not match the manifest's SHA-256";
      }
    } else {
      why = report.reason;
    }
    // Empty pieces mean that the delta gave nothing usable, whichever step failed. The fetch then
    // goes on with the whole database instead of failing.
    if (pieces.empty()) {
      report.deltaFellBack = true;
      report.reason = why;
    }
  }
  current = std::string();
  if (pieces.empty()) {
    if (!fetchBody(manifest.database.file, manifest.database.size, &body, &report)) {
      return failed(report.reason);
    }
    if (body.size() != manifest.database.size ||
        publish::sha256Hex(body) != manifest.database.sha256) {
      return failed(manifest.database.file + ": the database does not match the manifest's " +
                    "size and SHA-256 (" + std::to_string(body.size()) + " bytes received)");
    }
    pieces = {bytesOf(body)};
    report.via = "full";
    report.reason.clear();
  }

  // Created in the data folder itself, because rename() replaces a file in one step only within
  // one file system.
  const std::string candidate =
      options_.folder + "/" + kIncomingPrefix + std::to_string(::getpid());
  // A new database takes over the permission bits of the file it replaces, so whoever could read
  // the old one can read the new one; a first install gets 0644.
  const mode_t mode = haveInstalled ? (installed.st_mode & 0777) : 0644;
  if (!writeNewFile(candidate, pieces, mode, &error)) return failed(error);
  // Releases the downloaded and rebuilt data before the test-load, which reads the candidate from
  // disk. `pieces` must not be used from here on.
  body = std::string();
  rebuilt = dbtools::EncodedFile();
  // The module opens the candidate under its temporary name, so a database it rejects never takes
  // the installed name.
  const bool loaded = options_.modulePath.empty()
                          ? testLoadDatabase(candidate, &error)
                          : testLoadDatabase(candidate, options_.modulePath, &error);
  if (!loaded) {
    ::unlink(candidate.c_str());
    return failed("version " + std::to_string(manifest.version) + " is rejected: " + error);
  }
  if (!install(candidate, &report)) return report;
  // The state follows the file. If the process dies between the two, say after version 8 replaced
  // 7, the state still says 7; the next fetch finds that the file's hash is already that of 8 and
  // only writes the state.
  if (!dbtools::writeFileAtomically(statePath, {bytesOf(stateJson(next))}, dbtools::WriteOptions(),
                                    &error)) {
    // Put the old file back, so that file and state still agree.
    const std::string previous = options_.folder + "/" + kPreviousName;
    // install kept the replaced file as prsm.db.previous, so renaming it back restores it. Without
    // an earlier file, the new one is simply removed.
    if (haveInstalled) {
      ::rename(previous.c_str(), installedPath.c_str());
    } else {
      ::unlink(installedPath.c_str());
    }
    syncFolder(options_.folder);
    return failed(error);
  }
  report.verdict = FetchVerdict::kInstalled;
  report.installedVersion = manifest.version;
  return report;
}

// Takes over the candidate: it is either renamed into place or deleted. On failure the report is
// complete, so fetchOnce returns it as it is.
bool NodeFetcher::install(const std::string& candidatePath, NodeFetchReport* report) {
  const std::string installedPath = options_.folder + "/" + kDatabaseName;
  const std::string previous = options_.folder + "/" + kPreviousName;
  const auto fail = [&](const std::string& reason) {
    ::unlink(candidatePath.c_str());
    report->verdict = FetchVerdict::kFailed;
    report->reason = reason;
    return false;
  };
  if (::access(installedPath.c_str(), F_OK) == 0) {
    // A hard link gives the old file a second name without copying it or taking it away from
    // prsm.db. link() cannot replace an existing name, so the link gets a temporary one first and
    // is then renamed over the former prsm.db.previous.
    const std::string link = previous + ".incoming." + std::to_string(::getpid());
    if (::link(installedPath.c_str(), link.c_str()) != 0) {
      return fail(systemError("cannot keep the previous file as", previous));
    }
    if (::rename(link.c_str(), previous.c_str()) != 0) {
      ::unlink(link.c_str());
      return fail(systemError("cannot keep the previous file as", previous));
    }
  }
  // Replaces the installed file in one step: a process opening prsm.db finds either the old or the
  // new file whole, and one that already has the old file open keeps it.
  if (::rename(candidatePath.c_str(), installedPath.c_str()) != 0) {
    return fail(systemError("cannot install", installedPath));
  }
  syncFolder(options_.folder);
  return true;
}

}  // namespace urlskip::cli
