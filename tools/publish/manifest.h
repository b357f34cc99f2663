// manifest.json: what a publication folder offers, signed beside it as manifest.json.minisig.
//
//   {"format":1,"version":V,"created":"YYYY-MM-DDTHH:MM:SSZ",
//    "database":{"file":F,"sha256":H,"size":N,"entries":N},
//    "deltas":[{"fromVersion":V,"fromSha256":H,"file":F,"sha256":H,"size":N}...],
//    "previous":[{"version":V,"file":F,"sha256":H,"size":N,"entries":N}...],
//    "sources":[{"name":T,"etag":T,"lastModified":T}...]}
//
// "version" grows by one with every publication. "previous" lists the earlier versions the
// folder still holds, newest first; "deltas" the deltas from them to this version. File names
// are plain names inside the folder (letters, digits, '.', '-', '_', not starting with '.'), so
// a manifest can never name a path elsewhere. A reader refuses a manifest whose format it does
// not know, or any field of the wrong kind.
#ifndef URLSKIP_TOOLS_PUBLISH_MANIFEST_H_
#define URLSKIP_TOOLS_PUBLISH_MANIFEST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace urlskip::publish {

inline constexpr uint64_t kManifestFormat = 1;
inline constexpr const char* kManifestName = "manifest.json";
inline constexpr const char* kSignatureSuffix = ".minisig";
// The largest manifest or signature a reader accepts.
inline constexpr size_t kMaxManifestBytes = 1 << 20;

struct PublishedFile {
  std::string file;
  std::string sha256;
  uint64_t size = 0;
};

struct PublishedVersion {
  uint64_t version = 0;
  PublishedFile database;
  uint64_t entries = 0;
};

struct PublishedDelta {
  uint64_t fromVersion = 0;
  std::string fromSha256;
  PublishedFile delta;
};

struct SourceValidators {
  std::string name;
  std::string etag;
  std::string lastModified;
};

struct Manifest {
  uint64_t format = kManifestFormat;
  uint64_t version = 0;
  std::string created;
  PublishedFile database;
  uint64_t entries = 0;
  std::vector<PublishedDelta> deltas;
  std::vector<PublishedVersion> previous;
  std::vector<SourceValidators> sources;

  // The delta from the version whose database has SHA-256 `fromSha256`, or null.
  const PublishedDelta* deltaFrom(std::string_view fromSha256) const;
};

std::string manifestJson(const Manifest& manifest);
bool parseManifest(std::string_view text, Manifest* manifest, std::string* error);

// True for a plain file name a manifest may hold.
bool isPlainFileName(std::string_view name);

// The current time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utcTimestamp();

}  // namespace urlskip::publish

#endif  // URLSKIP_TOOLS_PUBLISH_MANIFEST_H_
