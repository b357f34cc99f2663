// traceLookup: the steps a check of one URL takes against one database, as the core's lookup
// reports them while it runs (src/engine/lookup_observer.h): the explanation comes from the very
// code that checks, not from a copy of it, so it cannot drift from the check.
//
// It serves `urlskip check --explain` and `urlskip db lookup`. The module's real answer is
// still what the tool reports; the trace says how that answer came about, and its own result
// fields let the caller (and the tests) hold it against the real answer: a trace that disagrees
// with the module (its database file changed after the module loaded it, say) is reported as
// such, never shown as the explanation.
//
// A function of the URL and the database; safe to call from any thread.
#ifndef URLSKIP_TOOLS_CLI_DATABASE_LOOKUP_TRACE_H_
#define URLSKIP_TOOLS_CLI_DATABASE_LOOKUP_TRACE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/category_database.h"

namespace urlskip::cli {

// One findDomain of the check.
struct TraceQuery {
  enum class Role { RegistrableDomain, PublicSuffix, Descent };
  Role role;
  std::string name;
  uint64_t key;
  std::optional<uint32_t> value;  // nullopt: not listed
};

// One flag (or rule) that decided a step, and what it did.
struct TraceAction {
  std::string flag;  // a flag name from kDomainFlags, or "" for a rule without a flag
  std::string effect;
};

struct LookupTrace {
  // URL to host.
  bool hostOk = false;
  std::string host;
  uint32_t labelCount = 0;
  size_t wwwLength = 0;
  // Host to registrable domain.
  bool domainOk = false;
  std::string publicSuffix;  // empty for an IPv4 host
  std::string suffixRule;    // the rule that gave the public suffix, as the list writes it
  std::string domain;
  std::string errorKind;  // the LookupError kind that ended the check, when one did
  bool tracked = false;   // counted for the tracked-domain statistic
  std::vector<TraceQuery> queries;
  std::vector<TraceAction> actions;
  // Queries and actions in the order they happened: index into one or the other.
  struct Step {
    bool isQuery;
    size_t index;
  };
  std::vector<Step> steps;
  std::string outcome;  // one sentence: why the final kind is what it is

  // The answer the steps lead to, as the seven outputs would hold it.
  bool ok = false;
  uint64_t categoryMaskLow = 0;
  uint64_t categoryMaskHigh = 0;
  uint32_t domainValue = 0xFFFFFFFF;
  uint8_t resultKind = 0;
  uint8_t valueFlag16 = 0;
  // The texts of the records the lookup writes (its own, not the public operation's), from the
  // lookup's table of log texts.
  std::vector<std::string> records;
};

LookupTrace traceLookup(const CategoryDatabase& database, std::string_view url);

// "0x%016x" of a key, as explanations show it (16 hex digits).
std::string keyText(uint64_t key);

const char* roleName(TraceQuery::Role role);

// The names looked up as a JSON array of {"name", "role", "key", "listed", "value"} objects,
// as `check --explain --json` and `db lookup --json` write them.
void appendJsonQueries(std::string& out, const std::vector<TraceQuery>& queries);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_DATABASE_LOOKUP_TRACE_H_
