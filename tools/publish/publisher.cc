/*
 * Turns one database file into a new signed version inside a publication folder. publishDatabase
 * loads the secret key, checks the database and, holding the folder lock, reads the current
 * manifest to choose the next version number and the earlier versions to keep. Output goes out in
 * dependency order: database, deltas, manifest, manifest signature, then the cleanup. File names
 * are built from SHA-256 hashes, and isPublishedName must recognise the names built here, or the
 * cleanup passes them by.
 */
#include "tools/publish/publisher.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "src/db/parser.h"
#include "src/port/platform_file.h"
#include "tools/dbtools/file_io.h"
#include "tools/dbtools/folder_lock.h"
#include "tools/dbtools/text_escape.h"
#include "tools/publish/digest.h"
#include "tools/publish/signature.h"

namespace urlskip::publish {
namespace {

constexpr size_t kMaxDatabaseBytes = size_t{4} << 30;

// A view, not a copy: the string must outlive the span unchanged.
std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string quoted(const std::string& path) { return dbtools::quoteText(path); }

// Signs in memory, writes the file, then writes its signature. publishDatabase stops on false,
// before it replaces the manifest.
bool writeSigned(const std::string& folder, const std::string& name, std::span<const uint8_t> bytes,
                 const SecretKey& key, std::string* error) {
  const std::string signature = signFile(bytes, key, defaultTrustedComment(name));
  std::string path = folder + "/" + name;
  if (!dbtools::writeFileAtomically(path, {bytes}, dbtools::WriteOptions(), error)) return false;
  path += kSignatureSuffix;
  return dbtools::writeFileAtomically(path, {bytesOf(signature)}, dbtools::WriteOptions(), error);
}

// The signature suffix is cut first, so a file and its signature are judged alike. A delta stem
// has 64 + 1 + 64 + 6 = 135 characters; testing that first keeps stem[64] and both substr calls in
// range.
bool isPublishedName(const std::string& name) {
  std::string stem = name;
  if (stem.ends_with(kSignatureSuffix)) stem.resize(stem.size() - std::strlen(kSignatureSuffix));
  if (stem.ends_with(".db")) return isSha256Hex(stem.substr(0, stem.size() - 3));
  if (stem.ends_with(".delta") && stem.size() == 64 + 1 + 64 + 6) {
    return isSha256Hex(stem.substr(0, 64)) && stem[64] == '-' && isSha256Hex(stem.substr(65, 64));
  }
  return false;
}

}  // namespace

bool readSecretKeyFile(const std::string& path, SecretKey* key, std::string* warning,
                       std::string* error) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    *error = "cannot read the secret key " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "the secret key " + quoted(path) + " is not a regular file";
    return false;
  }
  // Any group or other permission bit triggers the warning: 0644 & 077 is 044, reported as mode
  // 644.
  if ((info.st_mode & 077) != 0) {
    *warning = "the secret key " + quoted(path) + " may be read by others (mode " +
               std::to_string((info.st_mode >> 6) & 7) + std::to_string((info.st_mode >> 3) & 7) +
               std::to_string(info.st_mode & 7) + "); 'chmod 600' it";
  }
  std::string text;
  if (!dbtools::readWholeFile(path, &text, error, 4096)) return false;
  std::string why;
  const bool parsed = parseSecretKey(text, key, &why);
  // Comes after parsing, which reads the text through a view, and before the result is tested, so
  // success and failure both clear it.
  sodium_memzero(text.data(), text.size());
  if (!parsed) *error = quoted(path) + ": " + why;
  return parsed;
}

// A false return before the manifest write leaves the old manifest in force. Files written by then
// stay until a later run reaches the cleanup and does not name them.
bool publishDatabase(const PublishOptions& options, PublishReport* report, std::string* error) {
  *report = PublishReport();
  if (!startSodium()) {
    *error = "cannot start libsodium";
    return false;
  }
  SecretKey key;
  if (!readSecretKeyFile(options.secretKeyPath, &key, &report->warning, error)) return false;

  std::string contents;
  if (!dbtools::readWholeFile(options.database, &contents, error, kMaxDatabaseBytes)) return false;
  {
    // An open failure is folded into the same Result, so one check covers both. The parsed
    // database serves only as a verdict and ends with this block.
    Result<PlatformFile> file = PlatformFile::openForReading(options.database);
    Result<CategoryDatabase> parsed =
        file.ok() ? parseDatabase(std::move(*file)) : Result<CategoryDatabase>(file.error());
    if (!parsed.ok()) {
      *error = quoted(options.database) + " is rejected by the module's parser";
      return false;
    }
  }
  const std::span<const uint8_t> bytes = bytesOf(contents);
  const std::string sha = sha256Hex(bytes);

  if (::mkdir(options.folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create " + quoted(options.folder) + ": " + std::strerror(errno);
    return false;
  }
  // The folder must exist before it can be locked. The lock object lives until the function
  // returns, so manifest read, version increment and cleanup share one lock.
  dbtools::FolderLock lock;
  bool busy = false;
  if (!lock.acquire(options.folder, false, nullptr, &busy, error)) {
    if (busy) *error = "another publication into " + quoted(options.folder) + " is running";
    return false;
  }

  // The current manifest, when there is one.
  Manifest current;
  bool haveCurrent = false;
  const std::string manifestPath = options.folder + "/" + kManifestName;
  if (::access(manifestPath.c_str(), F_OK) == 0) {
    std::string text;
    std::string why;
    if (!dbtools::readWholeFile(manifestPath, &text, error, kMaxManifestBytes)) return false;
    if (!parseManifest(text, &current, &why)) {
      *error = quoted(manifestPath) + " cannot be read (" + why +
               "); not publishing, so that versions never go back";
      return false;
    }
    haveCurrent = true;
  }
  // Only the hash is compared: a different `keep` or `sources` alone does not produce a new
  // version.
  if (haveCurrent && current.database.sha256 == sha) {
    report->alreadyCurrent = true;
    report->manifest = current;
    return true;
  }

  DatabaseSections target;
  if (!readDatabaseSections(bytes, &target, error)) return false;

  Manifest next;
  next.version = haveCurrent ? current.version + 1 : 1;
  next.created = utcTimestamp();
  next.database = {sha + ".db", sha, bytes.size()};
  next.entries = target.entries.size();
  next.sources = options.sources;

  // The earlier versions to keep: the current one, then those it kept, while their files are
  // still here and intact.
  std::vector<PublishedVersion> earlier;
  if (haveCurrent) {
    // Newest first, since the `keep` limit cuts from the end: with keep = 3 and current version 7
    // listing 6, 5 and 4, version 8 keeps 7, 6 and 5.
    earlier.push_back({current.version, current.database, current.entries});
    earlier.insert(earlier.end(), current.previous.begin(), current.previous.end());
  }
  // Starting with the new hash skips an earlier version of identical content, as when an old
  // database is published again.
  std::set<std::string> seen = {sha};
  std::vector<std::pair<PublishedVersion, std::string>> kept;  // with the file's bytes
  for (const PublishedVersion& version : earlier) {
    if (kept.size() >= options.keep) break;
    if (!seen.insert(version.database.sha256).second) continue;
    std::string old;
    std::string ignored;
    // A missing or altered file costs only that version. It does not count towards `keep`, so an
    // older one can take its place.
    if (!dbtools::readWholeFile(options.folder + "/" + version.database.file, &old, &ignored,
                                kMaxDatabaseBytes) ||
        sha256Hex(old) != version.database.sha256) {
      continue;
    }
    kept.emplace_back(version, std::move(old));
  }

  if (!writeSigned(options.folder, next.database.file, bytes, key, error)) return false;

  // Negative both without earlier versions and for a file that cannot be reproduced; testing
  // `kept` again below tells them apart, so a first publication reports no reason.
  const int encoding = kept.empty() ? -1 : reproducingEncoding(target);
  if (!kept.empty() && encoding < 0) {
    report->noDeltas =
        "the encoder cannot reproduce this file byte for byte (it was not written by "
        "'urlskip db build', or has trailing bytes or unsorted keys), so no delta was written";
  }
  for (const auto& [version, old] : kept) {
    // Recorded before the encoding checks, so a version stays listed even when it gets no delta.
    next.previous.push_back(version);
    if (encoding < 0) continue;
    DatabaseSections base;
    std::string why;
    std::vector<uint8_t> delta;
    DeltaSummary summary;
    if (!readDatabaseSections(bytesOf(old), &base, &why) ||
        !encodeDelta(bytesOf(old), base, bytes, target, encoding, &delta, &summary, &why)) {
      report->noDeltas = "no delta from version " + std::to_string(version.version) + ": " + why;
      continue;
    }
    PublishedDelta entry;
    entry.fromVersion = version.version;
    entry.fromSha256 = version.database.sha256;
    entry.delta = {version.database.sha256 + "-" + sha + ".delta", sha256Hex(delta), delta.size()};
    if (!writeSigned(options.folder, entry.delta.file, delta, key, error)) return false;
    next.deltas.push_back(entry);
    report->deltas.push_back({version.version, delta.size(), summary});
  }

  const std::string manifest = manifestJson(next);
  if (!dbtools::writeFileAtomically(manifestPath, {bytesOf(manifest)}, dbtools::WriteOptions(),
                                    error)) {
    return false;
  }
  const std::string signature =
      signFile(bytesOf(manifest), key, defaultTrustedComment(kManifestName));
  if (!dbtools::writeFileAtomically(manifestPath + kSignatureSuffix, {bytesOf(signature)},
                                    dbtools::WriteOptions(), error)) {
    return false;
  }
  report->manifest = next;

  // Files of versions and deltas the new manifest no longer names.
  std::set<std::string> named = {next.database.file};
  for (const PublishedVersion& version : next.previous) named.insert(version.database.file);
  for (const PublishedDelta& delta : next.deltas) named.insert(delta.delta.file);
  std::vector<dbtools::FolderEntry> entries;
  std::string ignored;
  // The new version is already in place, so a failed listing or unlink is not an error; a later
  // cleanup can try again.
  if (dbtools::listFolder(options.folder, &entries, &ignored)) {
    for (const dbtools::FolderEntry& entry : entries) {
      if (entry.isFolder || !isPublishedName(entry.name)) continue;
      std::string stem = entry.name;
      if (stem.ends_with(kSignatureSuffix))
        stem.resize(stem.size() - std::strlen(kSignatureSuffix));
      // `named` holds names without the signature suffix, so a signature stays or goes with the
      // file it signs.
      if (named.count(stem) != 0) continue;
      if (::unlink((options.folder + "/" + entry.name).c_str()) == 0) {
        report->removed.push_back(entry.name);
      }
    }
  }
  return true;
}

}  // namespace urlskip::publish
