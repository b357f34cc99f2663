// updateSource: brings one source of `urlskip db update` up to date in its cache and says what
// the build reads for it.
//
// The source is fetched (conditionally, with the last good copy's validators, when it is
// downloaded), read once, and accepted as the new copy only when it is a list: a failed
// download, an HTTP error, a body over the size limit, an HTML page where a list was expected,
// or a list with less than half the names of the last good copy (unless `force`) each keep the
// last good copy, with the reason. A source with no last good copy then fails, or with `force`
// is left out of the build. Nothing is committed here: the caller commits the outcome's copy
// once the database it went into is installed.
#ifndef URLSKIP_TOOLS_CLI_UPDATE_SOURCE_UPDATE_H_
#define URLSKIP_TOOLS_CLI_UPDATE_SOURCE_UPDATE_H_

#include <cstdint>
#include <string>

#include "tools/cli/update/source_cache.h"
#include "tools/cli/update/sources_file.h"
#include "tools/net/http_client.h"

namespace urlskip::cli {

enum class SourceStatus {
  kFetched,       // a new copy
  kNotModified,   // 304, or the same bytes as the last good copy
  kKeptLastGood,  // failed; the last good copy stands in
  kLeftOut,       // failed, never succeeded, left out (--force)
  kFailed,        // failed, never succeeded: the update fails
};

const char* sourceStatusText(SourceStatus status);  // "fetched", "not modified", ...
const char* sourceStatusKey(SourceStatus status);   // JSON: "fetched", "notModified", ...

struct UpdateSettings {
  uint64_t maxBytes = uint64_t{512} << 20;
  long timeoutSeconds = 600;
  bool force = false;
  bool progress = false;
};

struct SourceOutcome {
  SourceStatus status = SourceStatus::kFailed;
  std::string reason;     // why it failed (kept last good, left out, failed)
  std::string buildPath;  // the file or tree folder the build reads; empty when none
  CachedCopy copy;        // the copy in use, with the validators to keep
  bool changed = false;   // copy differs from what meta holds (commit it after installing)
  uint64_t bytes = 0;     // bytes downloaded
};

SourceOutcome updateSource(const Source& source, SourceCache& cache, net::HttpClient& client,
                           const UpdateSettings& settings);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_UPDATE_SOURCE_UPDATE_H_
