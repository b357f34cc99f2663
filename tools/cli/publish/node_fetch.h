// NodeFetcher: one node's way of following a publication folder (`urlskip db fetch`).
//
// One fetch: a conditional GET of URL/manifest.json (with the validators the state file kept),
// then URL/manifest.json.minisig, verified with the node's public key. A manifest whose version
// is not higher than the installed one is refused (a stale mirror never moves a node back);
// otherwise the delta from the installed file is fetched when the manifest offers one, else the
// whole database, each bounded by the manifest's size and the byte limit and checked against the
// manifest's size and SHA-256. A delta whose result does not hash right falls back to the whole
// file, once. The new file is written beside DIR/prsm.db, test-loaded through the module, and
// renamed into place; the file it replaces stays as DIR/prsm.db.previous. Last, the state file
// DIR/fetch-state.json is replaced atomically.
//
// A failure at any step leaves DIR/prsm.db and the state file as they were: nothing
// half-written ever stands at DIR/prsm.db. One fetch at a time per folder (an advisory lock on
// DIR itself); temporary files a killed fetch left are removed by the next one.
//
// Not thread-safe: one fetcher per thread.
#ifndef URLSKIP_TOOLS_CLI_PUBLISH_NODE_FETCH_H_
#define URLSKIP_TOOLS_CLI_PUBLISH_NODE_FETCH_H_

#include <cstdint>
#include <string>

#include "tools/net/http_client.h"
#include "tools/publish/signing_keys.h"

namespace urlskip::cli {

struct NodeFetchOptions {
  std::string url;  // the publication folder's address, without a trailing file name
  std::string folder;
  uint64_t maxBytes = uint64_t{1} << 30;
  std::string modulePath;  // empty: the default module
};

// What the state file keeps.
struct NodeState {
  uint64_t version = 0;
  std::string sha256;
  uint64_t size = 0;
  std::string manifestEtag;
  std::string manifestLastModified;
};

enum class FetchVerdict { kInstalled, kUpToDate, kRefused, kFailed };

struct NodeFetchReport {
  FetchVerdict verdict = FetchVerdict::kFailed;
  uint64_t installedVersion = 0;  // after the fetch
  uint64_t offeredVersion = 0;    // the manifest's, when one was read
  std::string via;                // "delta" or "full" when installed
  bool deltaFellBack = false;
  uint64_t bytes = 0;  // body bytes received in this fetch
  std::string reason;  // for refused and failed
  long httpStatus = 0;
  std::string retryAfter;  // of a 429 or 503 answer
};

class NodeFetcher {
 public:
  NodeFetcher(NodeFetchOptions options, const publish::PublicKey& key);
  NodeFetchReport fetchOnce();

 private:
  bool fetchBody(const std::string& name, uint64_t limit, std::string* body,
                 NodeFetchReport* report);
  bool install(const std::string& candidatePath, NodeFetchReport* report);

  NodeFetchOptions options_;
  publish::PublicKey key_;
  net::HttpClient client_;
};

bool readNodeState(const std::string& folder, NodeState* state, std::string* error);

// "installed", "up to date", "refused", "failed".
const char* verdictName(FetchVerdict verdict);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_PUBLISH_NODE_FETCH_H_
