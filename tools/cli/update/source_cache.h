// SourceCache: what `urlskip db update` keeps of one source between runs, in a folder of its
// own under the cache folder (named by a digest of the source's format and location):
//
//   meta                the validators (ETag, Last-Modified) and the identity, name count and
//                       copy name of the last good copy; rewritten atomically
//   <identity>.copy     the last good copy of a list (a tree: <identity>.tree, a folder of
//                       <category>/domains files)
//   download.<pid>, unpack.<pid>
//                       work of a running update; removed by the next one
//
// A new copy is put beside the last good one under its own name and becomes the last good copy
// only when commit() rewrites meta, so an update killed at any point leaves the previous copy
// and its validators in force. The caller holds the update lock; one update at a time.
//
// scanList / scanTree read a candidate once: its identity (size and two checksums: enough to
// tell an update from the same bytes, not a defence against a hostile source), the names its
// lines hold, and whether it looks like an HTML page.
#ifndef URLSKIP_TOOLS_CLI_UPDATE_SOURCE_CACHE_H_
#define URLSKIP_TOOLS_CLI_UPDATE_SOURCE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/cli/update/sources_file.h"

namespace urlskip::cli {

struct CachedCopy {
  bool present = false;
  std::string etag;
  std::string lastModified;
  std::string identity;  // "SIZE-CRC32-ADLER32" (trees: over their files' names and bytes)
  std::string copy;      // file or folder name inside the source's cache folder
  size_t names = 0;
};

class SourceCache {
 public:
  SourceCache(const std::string& cacheFolder, const Source& source);

  // Creates the folder, reads meta and removes what an earlier run left unfinished.
  bool open(std::string* error);
  // Only reads meta (nothing is created or removed): for readers beside a running update,
  // such as `db publish --sources`. No meta, or a copy that is gone, reads as no copy.
  void readLast();

  const CachedCopy& last() const { return last_; }
  std::string lastCopyPath() const { return folder_ + "/" + last_.copy; }
  const std::string& folder() const { return folder_; }
  std::string downloadPath() const;
  std::string unpackPath() const;

  // Moves a finished candidate (file or folder) to its name for `identity` and returns that
  // name in *name. The last good copy is untouched.
  bool adopt(const std::string& candidate, const std::string& identity, bool tree,
             std::string* name, std::string* error);
  // Makes `fresh` the last good copy: rewrites meta, then removes the copies it no longer names.
  bool commit(const CachedCopy& fresh, std::string* error);
  // Removes candidates adopted by this run that were not committed.
  void discard();

 private:
  void removeUnreferenced();

  std::string folder_;
  std::string location_;  // written into meta, for people who look (Source::shown)
  CachedCopy last_;
};

struct ScanResult {
  std::string identity;
  size_t names = 0;
  bool html = false;
};

bool scanList(const std::string& path, SourceFormat format, ScanResult* result, std::string* error);
bool scanTree(const std::string& folder, ScanResult* result, std::string* error);

// Removes a file or a folder with everything in it (never following links).
void removeTree(const std::string& path);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_UPDATE_SOURCE_CACHE_H_
