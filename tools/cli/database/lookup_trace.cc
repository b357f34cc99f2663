#include "tools/cli/database/lookup_trace.h"

#include <cinttypes>
#include <cstdio>

#include "src/base/text_buffer.h"
#include "src/db/domain_value.h"
#include "src/engine/tracked_domain.h"
#include "src/url/labels.h"
#include "src/url/suffix_match.h"
#include "src/url/url_host.h"

namespace urlskip::cli {
namespace {

constexpr uint8_t kHighestKnownCategory = 90;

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

class Tracer {
 public:
  Tracer(const CategoryDatabase& database, LookupTrace& trace)
      : database_(database), trace_(trace) {}

  std::optional<uint32_t> query(TraceQuery::Role role, std::string_view name) {
    const Result<uint32_t> found = database_.findDomain(name);
    std::optional<uint32_t> value;
    if (found.ok()) value = *found;
    trace_.steps.push_back({true, trace_.queries.size()});
    trace_.queries.push_back({role, std::string(name), domainKey(name), value});
    return value;
  }

  void act(std::string_view flag, std::string effect) {
    trace_.steps.push_back({false, trace_.actions.size()});
    trace_.actions.push_back({std::string(flag), std::move(effect)});
  }

  void endWithKind4(std::string outcome) {
    trace_.resultKind = 4;
    trace_.outcome = std::move(outcome);
  }

  // The value's fields and categories, as the lookup applies them.
  void apply(uint32_t value, bool holdAll, const std::string& name) {
    if (holdAll) {
      act("hold", "every value met holds: nothing is applied");
      endWithKind4("held: every value on the way carries hold");
      return;
    }
    trace_.domainValue = value;
    trace_.resultKind = has(value, kKind4Flag) ? 4 : 1;
    trace_.valueFlag16 = has(value, kMarkFlag) ? 1 : 0;
    trace_.outcome = "applied the value of " + name;
    if (has(value, kKind4Flag)) act("kind4", "result kind 4 instead of 1");
    if (has(value, kMarkFlag)) act("mark", "valueFlag16 set to 1");
    const uint32_t id = combinationIdOf(value);
    if (id != 0) {
      if (id - 1 >= database_.combinationCount()) {
        trace_.resultKind = 0;
        trace_.records.push_back("Unknown combination id: " + std::to_string(id - 1));
        trace_.outcome = "the value of " + name + " names combination " + std::to_string(id) +
                         ", which the database does not have: result kind 0";
        return;
      }
      const Result<CategoryDatabase::CombinationRange> range = database_.combinationRange(id);
      if (!range.ok()) {
        trace_.records.push_back("Cannot get DomainCombinationsIDItem");
        trace_.ok = false;
        trace_.errorKind = "NoDomainCombinationsIDItem";
        return;
      }
      for (uint32_t position = range->start; position < range->end; ++position) {
        const Result<uint8_t> category = database_.categoryAt(position);
        if (!category.ok()) {
          trace_.resultKind = 0;
          trace_.records.push_back("Cannot get DomainCategoryCombinationItem");
          trace_.ok = false;
          trace_.errorKind = "NoDomainCategoryCombinationItem";
          trace_.outcome = "combination " + std::to_string(id) +
                           " runs past the end of the category table: result kind 0";
          return;
        }
        const uint8_t c = *category;
        if (c > kHighestKnownCategory) {
          trace_.records.push_back("Unknown bitflag value for a domain category: " +
                                   std::to_string(c));
          act("", "category " + std::to_string(c) + " is above 90: reported and skipped");
        } else if (c < 64) {
          trace_.categoryMaskLow |= uint64_t{1} << c;
        } else {
          trace_.categoryMaskHigh |= uint64_t{1} << (c - 64);
        }
      }
    }
    if (has(value, kCategory127Flag)) {
      trace_.categoryMaskHigh |= uint64_t{1} << 63;
      act("category127", "category 127 added");
    }
  }

  void descendAndApply(std::string_view host, size_t domainStart, size_t lowerBound,
                       uint32_t value) {
    uint32_t current = value;
    size_t currentStart = domainStart;
    bool holdAll = has(value, kHoldFlag);
    std::string currentName(host.substr(domainStart));
    if (has(current, kNoDescendFlag) &&
        (has(current, kDescendStrictFlag) || has(current, kDescendFlag))) {
      act("no-descend", currentName + " never descends, whatever its descend flags say");
    }
    while ((has(current, kDescendStrictFlag) || has(current, kDescendFlag)) &&
           !has(current, kNoDescendFlag)) {
      const char* asking = has(current, kDescendStrictFlag) ? "descend-strict" : "descend";
      const ptrdiff_t dotAt = lastDotBefore(host, currentStart, lowerBound);
      if (dotAt < 0) {
        const std::string why = lowerBound != 0 && currentStart == lowerBound
                                    ? " (the leading www label is never taken in)"
                                    : "";
        if (has(current, kHoldFlag)) {
          act("hold", "no longer name to try" + why + ", and " + currentName + " holds");
          endWithKind4("the descent ran out of labels at a value that holds");
          return;
        }
        act(asking, "no longer name to try" + why + ": " + currentName + " applies");
        trace_.records.push_back("No subdomain present");
        apply(current, holdAll, currentName);
        return;
      }
      const size_t dot = static_cast<size_t>(dotAt);
      const ptrdiff_t previousDot = lastDotBefore(host, dot, lowerBound);
      const size_t labelStart = previousDot < 0 ? lowerBound : static_cast<size_t>(previousDot) + 1;
      const std::string_view longer = host.substr(labelStart);
      act(asking, "try the next longer name, " + std::string(longer));
      const std::optional<uint32_t> found = query(TraceQuery::Role::Descent, longer);
      if (!found) {
        if (has(current, kDescendStrictFlag) && !has(current, kKeepParentFlag)) {
          act("descend-strict", std::string(longer) + " is not listed: nothing is applied");
          endWithKind4("a strict descent found no longer name");
          return;
        }
        if (has(current, kDescendStrictFlag)) {
          act("keep-parent", std::string(longer) + " is not listed: " + currentName + " applies");
        } else {
          act("descend", std::string(longer) + " is not listed: " + currentName + " applies");
        }
        apply(current, holdAll, currentName);
        return;
      }
      if (holdAll && !has(*found, kHoldFlag)) {
        act("hold", std::string(longer) + " does not hold, so the values met no longer all hold");
      }
      holdAll = holdAll && has(*found, kHoldFlag);
      current = *found;
      currentStart = labelStart;
      currentName = std::string(longer);
    }
    apply(current, holdAll, currentName);
  }

 private:
  const CategoryDatabase& database_;
  LookupTrace& trace_;
};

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
  Tracer tracer(database, trace);
  InlineText<256> workingCopy;
  const Result<HostView> hostView = extractHost(url, workingCopy);
  if (!hostView.ok()) {
    trace.errorKind = std::string(lookupErrorKindName(hostView.error().kind()));
    trace.outcome = "the URL is empty";
    return trace;
  }
  trace.hostOk = true;
  trace.host = std::string(hostView->host);
  trace.labelCount = hostView->labelCount;
  trace.wwwLength = hostView->wwwLength;
  const Result<DomainChoice> choice = chooseDomain(*hostView);
  if (!choice.ok()) {
    const LookupErrorKind kind = choice.error().kind();
    trace.errorKind = std::string(lookupErrorKindName(kind));
    trace.outcome = kind == LookupErrorKind::TLDLabelsNotEqual
                        ? "the host is nothing but a public suffix"
                    : kind == LookupErrorKind::NoMatchingTLD
                        ? "no public-suffix rule matches the host, and it is no IPv4 address"
                        : "the suffix table's exception rule has no dot";
    return trace;
  }
  trace.domainOk = true;
  trace.ok = true;
  trace.domain = std::string(choice->domain);
  trace.publicSuffix = std::string(choice->publicSuffix);
  trace.suffixRule = suffixRuleOf(choice->domain, choice->publicSuffix);
  trace.tracked = choice->domain.starts_with(kTrackedDomain);

  const std::optional<uint32_t> found =
      tracer.query(TraceQuery::Role::RegistrableDomain, choice->domain);
  if (!found) {
    if (choice->publicSuffix.empty()) {
      tracer.endWithKind4("the IPv4 host is not listed");
      return trace;
    }
    if (tracer.query(TraceQuery::Role::PublicSuffix, choice->publicSuffix)) {
      trace.outcome =
          "the registrable domain is not listed but its public suffix is: the record is left "
          "as it was (result kind 0)";
      return trace;
    }
    tracer.endWithKind4("neither the registrable domain nor its public suffix is listed");
    return trace;
  }
  if (!database.hasCombinations()) {
    trace.resultKind = 0;
    trace.outcome = "the database has no combination tables: result kind 0, nothing applied";
    return trace;
  }
  const std::string_view host = hostView->host;
  const size_t domainStart = static_cast<size_t>(choice->domain.data() - host.data());
  tracer.descendAndApply(host, domainStart, hostView->wwwLength, *found);
  return trace;
}

}  // namespace urlskip::cli
