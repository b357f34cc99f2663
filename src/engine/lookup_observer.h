// The steps of a check, as the lookup reports them to an observer.
//
// The lookup (src/engine/url_lookup.cc) is written once, as a template over its observer type.
// The check itself runs it with NoLookupObserver, which observes nothing: every hook call stands
// under `if constexpr (Observer::kObserves)`, so that instantiation is the lookup alone, with no
// trace of the hooks in its code. Tools that explain a check run the same lookup with a
// LookupObserver (lookupUrlIn's observing overload in src/engine/url_lookup.h), whose virtual
// hooks receive, in the order they happen:
//  - the host the URL reduces to and the registrable domain chosen for it;
//  - each name looked up in the database (its role and whether it is listed, with its value);
//  - each flag of a domain value, or rule of the lookup, that acts on the result;
//  - each value applied to the record;
//  - each log record the check writes (its row of src/engine/lookup_log.h and its value), whether
//    or not the level filter passes it.
// Hooks only watch: they cannot change what the lookup does or answers.
#ifndef URLSKIP_SRC_ENGINE_LOOKUP_OBSERVER_H_
#define URLSKIP_SRC_ENGINE_LOOKUP_OBSERVER_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "src/base/logger.h"
#include "src/url/suffix_match.h"
#include "src/url/url_host.h"

namespace urlskip {

// Why a name is looked up.
enum class NameRole : uint8_t {
  kRegistrableDomain,  // the registrable domain, first of every check
  kPublicSuffix,       // the fallback when the registrable domain is not listed
  kDescent,            // a longer name a value's descend flags ask for
};

// A flag of the current value, or a rule of the lookup, acting on the result. `name` is the name
// the step concerns: the longer name for kDescend, kStrictMissing and kParentApplies, the current
// name (the last listed one) otherwise.
enum class LookupAction : uint8_t {
  kDescend,             // descendFlag or descendStrictFlag: the next longer name is tried
  kNoDescend,           // noDescendFlag keeps a value that asks for a descent from descending
  kOutOfLabels,         // no longer name is left to try: the current value applies
  kOutOfLabelsHeld,     // no longer name is left and the current value holds: result kind 4
  kStrictMissing,       // the longer name is missing below descendStrictFlag: result kind 4
  kParentApplies,       // the longer name is missing: the current value applies (keepParentFlag
                        // or descendFlag)
  kHoldEnds,            // the longer name's value lacks holdFlag: the values met no longer all hold
  kAllHeld,             // every value met holds: nothing is applied, result kind 4
  kKind4,               // kind4Flag of the applied value: result kind 4 instead of 1
  kMark,                // markFlag of the applied value: valueFlag16 is 1
  kCategory127,         // category127Flag of the applied value: category 127 is set
  kUnlisted,            // neither the registrable domain nor its public suffix is listed (or an
                        // IPv4 host is not): result kind 4
  kSuffixListed,        // the registrable domain is not listed, its public suffix is: the record
                        // is left as it was
  kNoCombinationTables  // the database has no combination tables: result kind 0
};

// The check itself: observes nothing, so the lookup compiles to its code alone.
struct NoLookupObserver {
  static constexpr bool kObserves = false;
};

// An observer for tools: override the hooks of interest. Every hook does nothing by default.
class LookupObserver {
 public:
  static constexpr bool kObserves = true;

  LookupObserver() = default;
  LookupObserver(const LookupObserver&) = default;
  LookupObserver& operator=(const LookupObserver&) = default;
  virtual ~LookupObserver() = default;

  virtual void hostExtracted(const HostView& /*host*/) {}
  virtual void domainChosen(const DomainChoice& /*choice*/) {}
  virtual void trackedDomainCounted() {}
  // `value` is empty when the name is not listed.
  virtual void nameLookedUp(NameRole /*role*/, std::string_view /*name*/,
                            std::optional<uint32_t> /*value*/) {}
  virtual void flagActed(LookupAction /*action*/, uint32_t /*value*/, std::string_view /*name*/) {}
  // The record's domain value, result kind and flag byte are written from `value`; its
  // categories follow (kCategory127 and log records may come after this hook).
  virtual void valueApplied(uint32_t /*value*/) {}
  // `argument` is the value that follows the text, for the rows that have one.
  virtual void recordWritten(const LogMessage& /*message*/, std::optional<uint32_t> /*argument*/) {}
};

}  // namespace urlskip

#endif  // URLSKIP_SRC_ENGINE_LOOKUP_OBSERVER_H_
