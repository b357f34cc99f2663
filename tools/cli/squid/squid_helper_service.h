// HelperService: the answer to one request of the proxy's external ACL helper protocol, from
// the parsed request line to the reply line.
//
// For each request it picks the block list (the request's ACL arguments when it has any, else
// the `--block` list), rewrites the URL for the module (squid_helper_url.h), checks it there and
// lets decideReply (squid_helper_reply.h) form the reply. Whatever goes wrong with one request
// (a malformed line, an unknown category in the ACL arguments, a URL that is not UTF-8, a
// lookup error, no database yet) becomes an unchecked outcome, answered by the failure policy.
//
// While no database is loaded, every such reply's message names the reason, and the report on
// standard error (the proxy's cache log) is repeated at most once per interval, with the
// number of requests answered without a check since the last one: a mistyped --data must not
// fail open in silence.
//
// Thread-safety: answer() and reportNoDatabase() are const and may run on any number of threads
// at once.
#ifndef URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_SERVICE_H_
#define URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_SERVICE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "src/base/report_limiter.h"
#include "tools/cli/squid/squid_helper_module.h"
#include "tools/cli/squid/squid_helper_reply.h"
#include "tools/cli/squid/squid_helper_request.h"
#include "tools/dbtools/category_names.h"

namespace urlskip::cli {

struct HelperSettings {
  std::vector<unsigned> block;  // ascending; empty: categorise only
  FailurePolicy onError = FailurePolicy::Allow;
  dbtools::CategoryNames names;
  uint64_t noDatabaseReportMillis = 60000;  // the shortest time between two reports
};

class HelperService {
 public:
  HelperService(const ModuleSession& session, const HelperSettings& settings)
      : session_(session),
        settings_(settings),
        noDatabaseReports_(1, settings.noDatabaseReportMillis) {}
  HelperService(const HelperService&) = delete;
  HelperService& operator=(const HelperService&) = delete;

  // Says on standard error that no database is loaded and why; it opens the first interval.
  void reportNoDatabase() const;

  // The reply line, ended by "\n".
  std::string answer(const HelperRequest& request) const;

  // What the check of one request found, before the decision; a request with ACL arguments
  // gets their block list in *argumentBlock.
  CheckOutcome outcomeOf(const HelperRequest& request, std::vector<unsigned>* argumentBlock) const;

 private:
  void noteRequestWithoutDatabase() const;

  const ModuleSession& session_;
  const HelperSettings& settings_;
  mutable ReportLimiter noDatabaseReports_;
};

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_SERVICE_H_
