// publishDatabase: adds one database file to a publication folder, which any static HTTP
// server, CDN or object store then serves.
//
// The folder holds, for each version it keeps, the database under its SHA-256 ("<sha256>.db")
// with its signature ("<sha256>.db.minisig"); deltas from the kept versions to the newest
// ("<base sha256>-<target sha256>.delta" and its signature); and manifest.json with
// manifest.json.minisig (manifest.h). Every file is written atomically; the manifest goes
// after everything it names, and its signature last. Only after the new manifest is in place
// are the files of versions beyond `keep` removed (and only files of these names: nothing else
// in the folder is touched).
//
// The new version is one more than the current manifest's; a current manifest that cannot be
// read stops the publication (so versions never restart). Publishing the file that already is
// the current version changes nothing. One publication at a time per folder (an advisory lock on
// the folder itself, tools/dbtools/folder_lock.h).
//
// The database must be one the module's parser accepts. A file the delta encoder cannot
// reproduce byte for byte is published without deltas, and the report says why.
#ifndef URLSKIP_TOOLS_PUBLISH_PUBLISHER_H_
#define URLSKIP_TOOLS_PUBLISH_PUBLISHER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/publish/delta.h"
#include "tools/publish/manifest.h"
#include "tools/publish/signing_keys.h"

namespace urlskip::publish {

struct PublishOptions {
  std::string database;
  std::string secretKeyPath;
  std::string folder;
  size_t keep = 3;  // earlier versions kept, each with a delta to the new one
  std::vector<SourceValidators> sources;
};

struct PublishedDeltaReport {
  uint64_t fromVersion = 0;
  uint64_t size = 0;
  DeltaSummary summary;
};

struct PublishReport {
  bool alreadyCurrent = false;  // the file is the current version; nothing was written
  Manifest manifest;
  std::vector<PublishedDeltaReport> deltas;
  std::string noDeltas;  // why no delta was written, when earlier versions exist
  std::vector<std::string> removed;
  std::string warning;  // about the secret key file's mode
};

bool publishDatabase(const PublishOptions& options, PublishReport* report, std::string* error);

// Reads and checks a secret key file: a regular file, not readable by others than its owner
// (warned about in *warning, not refused), holding an unencrypted key.
bool readSecretKeyFile(const std::string& path, SecretKey* key, std::string* warning,
                       std::string* error);

}  // namespace urlskip::publish

#endif  // URLSKIP_TOOLS_PUBLISH_PUBLISHER_H_
