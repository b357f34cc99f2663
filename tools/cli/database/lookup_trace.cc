#include "tools/cli/database/lookup_trace.h"

#include <cinttypes>
#include <cstdio>

#include "src/db/domain_key.h"
#include "src/db/domain_value.h"
#include "src/engine/lookup_engine.h"
#include "src/engine/lookup_log.h"
#include "src/engine/lookup_observer.h"
#include "src/engine/url_lookup.h"
#include "src/url/suffix_match.h"
#include "src/url/url_host.h"
#include "tools/cli/common/display_text.h"

namespace urlskip::cli {
namespace {

bool has(uint32_t value, uint32_t flag) { return (value & flag) != 0; }

// "!" or "*." before a name. Out of line: GCC 12 warns falsely (-Wrestrict) about inlined
// short-string concatenations.
[[gnu::noinline]] std::string prefixed(std::string_view prefix, std::string_view name) {
  std::string out;
  out.reserve(prefix.size() + name.size());
  out.append(prefix);
  out.append(name);
  return out;
}

// The suffix-list rule behind a public suffix, in the list's own notation.
std::string suffixRuleOf(std::string_view domain, std::string_view publicSuffix) {
  if (publicSuffix.empty()) return "";
  if (suffixKindOf(domain) == SuffixKind::exceptionRule) return prefixed("!", domain);
  const std::optional<SuffixKind> kind = suffixKindOf(publicSuffix);
  if (kind == SuffixKind::plainRule || kind == SuffixKind::branchRule) {
    return std::string(publicSuffix);
  }
  if (kind == SuffixKind::wildcardRule) return prefixed("*.", publicSuffix);
  const size_t dot = publicSuffix.find('.');
  if (dot != std::string_view::npos &&
      suffixKindOf(publicSuffix.substr(dot + 1)) == SuffixKind::wildcardRule) {
    return prefixed("*.", publicSuffix.substr(dot + 1));
  }
  return std::string(publicSuffix);
}

// Builds the trace from the steps the core's lookup reports while it checks the URL. The texts
// are the explanation's own; what happened, and in which order, is the lookup's.
class TraceBuilder final : public LookupObserver {
 public:
  explicit TraceBuilder(LookupTrace& trace) : trace_(trace) {}

  void hostExtracted(const HostView& host) override {
    trace_.hostOk = true;
    trace_.host = std::string(host.host);
    trace_.labelCount = host.labelCount;
    trace_.wwwLength = host.wwwLength;
  }

  void domainChosen(const DomainChoice& choice) override {
    trace_.domainOk = true;
    trace_.domain = std::string(choice.domain);
    trace_.publicSuffix = std::string(choice.publicSuffix);
    trace_.suffixRule = suffixRuleOf(choice.domain, choice.publicSuffix);
  }

  void trackedDomainCounted() override { trace_.tracked = true; }

  void nameLookedUp(NameRole role, std::string_view name, std::optional<uint32_t> value) override {
    trace_.steps.push_back({true, trace_.queries.size()});
    trace_.queries.push_back({roleOf(role), std::string(name), domainKey(name), value});
    if (value) current_ = std::string(name);
  }

  void flagActed(LookupAction action, uint32_t value, std::string_view name) override {
    const std::string named(name);
    const char* asking = has(value, kDescendStrictFlag) ? "descend-strict" : "descend";
    switch (action) {
      case LookupAction::kDescend: act(asking, "try the next longer name, " + named); break;
      case LookupAction::kNoDescend:
        act("no-descend", named + " never descends, whatever its descend flags say");
        break;
      case LookupAction::kOutOfLabels:
        act(asking, "no longer name to try" + wwwNote(name) + ": " + named + " applies");
        break;
      case LookupAction::kOutOfLabelsHeld:
        act("hold", "no longer name to try" + wwwNote(name) + ", and " + named + " holds");
        trace_.outcome = "the descent ran out of labels at a value that holds";
        break;
      case LookupAction::kStrictMissing:
        act("descend-strict", named + " is not listed: nothing is applied");
        trace_.outcome = "a strict descent found no longer name";
        break;
      case LookupAction::kParentApplies:
        act(has(value, kDescendStrictFlag) ? "keep-parent" : "descend",
            named + " is not listed: " + current_ + " applies");
        break;
      case LookupAction::kHoldEnds:
        act("hold", named + " does not hold, so the values met no longer all hold");
        break;
      case LookupAction::kAllHeld:
        act("hold", "every value met holds: nothing is applied");
        trace_.outcome = "held: every value on the way carries hold";
        break;
      case LookupAction::kKind4: act("kind4", "result kind 4 instead of 1"); break;
      case LookupAction::kMark: act("mark", "valueFlag16 set to 1"); break;
      case LookupAction::kCategory127: act("category127", "category 127 added"); break;
      case LookupAction::kUnlisted:
        trace_.outcome = trace_.publicSuffix.empty()
                             ? "the IPv4 host is not listed"
                             : "neither the registrable domain nor its public suffix is listed";
        break;
      case LookupAction::kSuffixListed:
        trace_.outcome =
            "the registrable domain is not listed but its public suffix is: the record is left "
            "as it was (result kind 0)";
        break;
      case LookupAction::kNoCombinationTables:
        trace_.outcome = "the database has no combination tables: result kind 0, nothing applied";
        break;
    }
  }

  void valueApplied(uint32_t value) override {
    applied_ = value;
    trace_.outcome = "applied the value of " + current_;
  }

  void recordWritten(const LogMessage& message, std::optional<uint32_t> argument) override {
    std::string text = message.text;
    if (argument) text += std::to_string(*argument);
    trace_.records.push_back(text);
    if (&message == &lookup_log::kUnknownCombination) {
      const uint32_t id = combinationIdOf(applied_);
      trace_.outcome = "the value of " + current_ + " names combination " + std::to_string(id) +
                       ", which the database does not have: result kind 0";
    } else if (&message == &lookup_log::kCategoryItem) {
      trace_.outcome = "combination " + std::to_string(combinationIdOf(applied_)) +
                       " runs past the end of the category table: result kind 0";
    } else if (&message == &lookup_log::kUnknownCategory && argument) {
      act("", "category " + std::to_string(*argument) + " is above 90: reported and skipped");
    }
  }

 private:
  static TraceQuery::Role roleOf(NameRole role) {
    switch (role) {
      case NameRole::kRegistrableDomain: return TraceQuery::Role::RegistrableDomain;
      case NameRole::kPublicSuffix: return TraceQuery::Role::PublicSuffix;
      case NameRole::kDescent: return TraceQuery::Role::Descent;
    }
    return TraceQuery::Role::Descent;
  }

  // Why no longer name is left, when it is the www label that stops the descent.
  std::string wwwNote(std::string_view name) const {
    const bool atWww =
        trace_.wwwLength != 0 && trace_.host.size() - name.size() == trace_.wwwLength;
    return atWww ? " (the leading www label is never taken in)" : "";
  }

  void act(std::string_view flag, std::string effect) {
    trace_.steps.push_back({false, trace_.actions.size()});
    trace_.actions.push_back({std::string(flag), std::move(effect)});
  }

  LookupTrace& trace_;
  std::string current_;  // the last listed name: the one whose value is current
  uint32_t applied_ = 0;
};

// The engine the traced lookups count the tracked domain in; nothing reads its count.
LookupEngine& traceEngine() {
  static LookupEngine* const engine = [] {
    auto* created = new LookupEngine;
    createEngine(*created);
    return created;
  }();
  return *engine;
}

}  // namespace

const char* roleName(TraceQuery::Role role) {
  switch (role) {
    case TraceQuery::Role::RegistrableDomain: return "registrable domain";
    case TraceQuery::Role::PublicSuffix: return "public suffix";
    case TraceQuery::Role::Descent: return "descent";
  }
  return "";
}

std::string keyText(uint64_t key) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIX64, key);
  return text;
}

LookupTrace traceLookup(const CategoryDatabase& database, std::string_view url) {
  LookupTrace trace;
  TraceBuilder builder(trace);
  LookupResult result;
  const Status status = lookupUrlIn(database, traceEngine(), url, result, builder);
  trace.ok = status.ok();
  trace.categoryMaskLow = result.categoryMaskLow;
  trace.categoryMaskHigh = result.categoryMaskHigh;
  trace.domainValue = result.domainValue;
  trace.resultKind = result.resultKind;
  trace.valueFlag16 = result.valueFlag16;
  if (status.ok()) return trace;
  const LookupErrorKind kind = status.error().kind();
  trace.errorKind = std::string(lookupErrorKindName(kind));
  if (!trace.hostOk) {
    trace.outcome = "the URL is empty";
  } else if (!trace.domainOk) {
    trace.outcome = kind == LookupErrorKind::TLDLabelsNotEqual
                        ? "the host is nothing but a public suffix"
                    : kind == LookupErrorKind::NoMatchingTLD
                        ? "no public-suffix rule matches the host, and it is no IPv4 address"
                        : "the suffix table's exception rule has no dot";
  }
  return trace;
}

void appendJsonQueries(std::string& out, const std::vector<TraceQuery>& queries) {
  out += '[';
  for (size_t i = 0; i < queries.size(); ++i) {
    const TraceQuery& query = queries[i];
    if (i != 0) out += ',';
    out += "{\"name\":";
    appendJsonString(out, query.name);
    out += ",\"role\":";
    appendJsonString(out, roleName(query.role));
    out += ",\"key\":\"" + keyText(query.key) + "\",\"listed\":";
    out += query.value ? "true" : "false";
    out += ",\"value\":";
    out += query.value ? std::to_string(*query.value) : "null";
    out += '}';
  }
  out += ']';
}

}  // namespace urlskip::cli
