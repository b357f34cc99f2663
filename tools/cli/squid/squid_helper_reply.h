// The reply side of the proxy's external ACL helper protocol, and the decision behind it.
//
// A reply is one line: `[ID] OK|ERR key=value...`. It carries the request's channel ID
// whenever the request had one: the proxy matches replies to requests by it alone, and a
// concurrent reply without it brings the proxy down. Keys:
//   urlskip_cats  the URL's categories, ascending, comma-separated (left out when none), for
//                 `note -m urlskip_cats N...` ACLs and `%{urlskip_cats}note` in logs
//   tag           urlskip_categorised, urlskip_blocked, urlskip_allowed or urlskip_unchecked
//   log           VERDICT:CATEGORIES or unchecked:REASON, one token, for `%ea` in logs
//   message       the human text, naming categories with their names, for `%o` on error
//                 pages; always quoted, with '"' and '\' escaped and control bytes as spaces
//
// decideReply turns the check's outcome into a reply, in one of two ways:
//  - With no block list (no `--block`, no ACL arguments) the helper only categorises: OK for
//    every URL it checked, and squid.conf decides with note ACLs.
//  - With a block list, OK means the ACL matches: the URL is in a blocked category; ERR
//    otherwise.
// A URL that could not be checked (a malformed request, a URL that is not UTF-8, a lookup
// error, no database) is answered as the failure policy says: with `allow` the request passes
// (ERR with a block list, OK without one, where only a `deny !ACL` line refuses), with `deny`
// it is refused (the other answer). Either way the message says why. The helper never answers
// BH: that would make the proxy treat a single bad URL as a broken helper.
#ifndef URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_REPLY_H_
#define URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_REPLY_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/dbtools/category_names.h"

namespace urlskip::cli {

enum class FailurePolicy { Allow, Deny };

struct HelperReply {
  bool hasId = false;
  std::string id;
  bool ok = false;                   // OK: the ACL matches; ERR: it does not
  std::vector<unsigned> categories;  // ascending
  std::string tag;
  std::string log;
  std::string message;
};

// The reply line, ended by "\n".
std::string formatReply(const HelperReply& reply);

// What the helper learnt about one request's URL.
struct CheckOutcome {
  bool checked = false;              // false: categories are unknown
  std::vector<unsigned> categories;  // ascending, when checked
  std::string failureCode;           // when not checked: a short token for the log key
  std::string failure;               // when not checked: the reason, as text
};

struct DecisionInputs {
  const std::vector<unsigned>* block = nullptr;  // empty or null: categorise only
  FailurePolicy onError = FailurePolicy::Allow;
  const dbtools::CategoryNames* names = nullptr;
};

HelperReply decideReply(const CheckOutcome& outcome, const DecisionInputs& inputs);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_REPLY_H_
