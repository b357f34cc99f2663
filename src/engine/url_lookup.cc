#include "src/engine/url_lookup.h"

#include <span>

#include "src/base/logger.h"
#include "src/base/text_buffer.h"
#include "src/db/category_database.h"
#include "src/engine/lookup_log.h"
#include "src/engine/lookup_observer.h"
#include "src/engine/result_cache.h"
#include "src/engine/shared_database.h"
#include "src/engine/tracked_domain.h"
#include "src/port/cycle_clock.h"
#include "src/url/labels.h"
#include "src/url/suffix_match.h"
#include "src/url/url_host.h"

namespace urlskip {
namespace {

constexpr uint8_t kResultNone = 0;
constexpr uint8_t kResultApplied = 1;
constexpr uint8_t kResultKind4 = 4;

bool has(uint32_t value, uint32_t flag) { return (value & flag) != 0; }

// What a check did besides filling the record: a check that wrote (or would have written, had
// the level filter passed it) a log record is never cached, and a cached one that counted the
// tracked domain counts it again on every hit.
struct CheckTrace {
  bool countedTrackedDomain = false;
  bool wroteLog = false;
};

// The observer's hooks are called only when it observes (see src/engine/lookup_observer.h): for
// NoLookupObserver these compile to nothing.
template <typename Observer>
void noteAction(Observer& observer, LookupAction action, uint32_t value, std::string_view name) {
  if constexpr (Observer::kObserves) observer.flagActed(action, value, name);
}

template <typename Observer>
void noteLookup(Observer& observer, NameRole role, std::string_view name,
                const Result<uint32_t>& found) {
  if constexpr (Observer::kObserves) {
    observer.nameLookedUp(role, name, found.ok() ? std::optional<uint32_t>(*found) : std::nullopt);
  }
}

// Writes one row of the lookup's log table (and tells the observer, whatever the level filter
// passes); the check is then never cached.
template <typename Observer, typename... Argument>
void writeRecord(Observer& observer, CheckTrace& trace, const LogMessage& message,
                 Argument... argument) {
  trace.wroteLog = true;
  if constexpr (Observer::kObserves) {
    std::optional<uint32_t> shown;
    ((shown = static_cast<uint32_t>(argument)), ...);
    observer.recordWritten(message, shown);
  }
  URLSKIP_LOG(message.level, kLookupTarget, kLookupFile, message.line, message.text, argument...);
}

// The current name of a descent: from its start to the end of the host.
std::string_view nameFrom(std::string_view host, size_t start) {
  return std::string_view(host.data() + start, host.size() - start);
}

// Writes the value's fields and categories into the record.
template <typename Observer>
Status applyValue(const CategoryDatabase& database, uint32_t value, bool holdAll,
                  LookupResult& result, CheckTrace& trace, Observer& observer) {
  if (holdAll) {
    noteAction(observer, LookupAction::kAllHeld, value, {});
    result.resultKind = kResultKind4;
    return Status::success();
  }
  result.domainValue = value;
  result.resultKind = has(value, kKind4Flag) ? kResultKind4 : kResultApplied;
  result.valueFlag16 = has(value, kMarkFlag) ? 1 : 0;
  if constexpr (Observer::kObserves) {
    observer.valueApplied(value);
    if (has(value, kKind4Flag)) observer.flagActed(LookupAction::kKind4, value, {});
    if (has(value, kMarkFlag)) observer.flagActed(LookupAction::kMark, value, {});
  }

  const uint32_t combinationId = value & kCombinationIdMask;
  uint64_t low;
  uint64_t high;
  if (database.plainCombinationMasks(combinationId, low, high)) {
    result.categoryMaskLow |= low;
    result.categoryMaskHigh |= high;
  } else if (combinationId != 0) {
    if (combinationId - 1 >= database.combinationCount()) {
      result.resultKind = kResultNone;
      writeRecord(observer, trace, lookup_log::kUnknownCombination, combinationId - 1);
      return Status::success();
    }
    // Both queries are in bounds after the test above; they are still checked.
    if (!database.combinationOffsetAt(combinationId - 1).ok()) {
      writeRecord(observer, trace, lookup_log::kRangeStart);
      return LookupErrorKind::NoDomainCombinationsIDItem;
    }
    const Result<CategoryDatabase::CombinationRange> range =
        database.combinationRange(combinationId);
    if (!range.ok()) {
      writeRecord(observer, trace, lookup_log::kRangeEnd);
      return LookupErrorKind::NoDomainCombinationsIDItem;
    }
    // The bytes are read straight from the table; a position past its end fails as
    // categoryAt does.
    const std::span<const uint8_t> categories = database.categoryCombinations();
    for (uint32_t position = range->start; position < range->end; ++position) {
      if (position >= categories.size()) {
        result.resultKind = kResultNone;
        writeRecord(observer, trace, lookup_log::kCategoryItem);
        return LookupErrorKind::NoDomainCategoryCombinationItem;
      }
      const uint8_t c = categories[position];
      if (c > kHighestKnownCategory) {
        writeRecord(observer, trace, lookup_log::kUnknownCategory, c);
      } else if (c < 64) {
        result.categoryMaskLow |= uint64_t{1} << c;
      } else {
        result.categoryMaskHigh |= uint64_t{1} << (c - 64);
      }
    }
  }
  if (has(value, kCategory127Flag)) {
    result.categoryMaskHigh |= uint64_t{1} << 63;
    noteAction(observer, LookupAction::kCategory127, value, {});
  }
  return Status::success();
}

// Grows the name one label at a time to the left of the registrable domain while the current
// value asks for it; a leading www label (below lowerBound) is never taken in.
template <typename Observer>
Status descendAndApply(const CategoryDatabase& database, std::string_view host, size_t domainStart,
                       size_t lowerBound, uint32_t value, LookupResult& result, CheckTrace& trace,
                       Observer& observer) {
  uint32_t current = value;
  size_t currentStart = domainStart;
  bool holdAll = has(value, kHoldFlag);
  while ((has(current, kDescendStrictFlag) || has(current, kDescendFlag)) &&
         !has(current, kNoDescendFlag)) {
    const ptrdiff_t dotAt = lastDotBefore(host, currentStart, lowerBound);
    if (dotAt < 0) {  // out of labels
      if (has(current, kHoldFlag)) {
        noteAction(observer, LookupAction::kOutOfLabelsHeld, current, nameFrom(host, currentStart));
        result.resultKind = kResultKind4;
        return Status::success();
      }
      noteAction(observer, LookupAction::kOutOfLabels, current, nameFrom(host, currentStart));
      writeRecord(observer, trace, lookup_log::kNoSubdomain);
      return applyValue(database, current, holdAll, result, trace, observer);
    }
    const size_t dot = static_cast<size_t>(dotAt);
    const ptrdiff_t previousDot = lastDotBefore(host, dot, lowerBound);
    const size_t labelStart = previousDot < 0 ? lowerBound : static_cast<size_t>(previousDot) + 1;
    noteAction(observer, LookupAction::kDescend, current, nameFrom(host, labelStart));
    const Result<uint32_t> found = database.findDomain(host.substr(labelStart));
    noteLookup(observer, NameRole::kDescent, nameFrom(host, labelStart), found);
    if (!found.ok()) {
      if (has(current, kDescendStrictFlag) && !has(current, kKeepParentFlag)) {
        noteAction(observer, LookupAction::kStrictMissing, current, nameFrom(host, labelStart));
        result.resultKind = kResultKind4;
        return Status::success();
      }
      noteAction(observer, LookupAction::kParentApplies, current, nameFrom(host, labelStart));
      return applyValue(database, current, holdAll, result, trace, observer);
    }
    if (holdAll && !has(*found, kHoldFlag)) {
      noteAction(observer, LookupAction::kHoldEnds, *found, nameFrom(host, labelStart));
    }
    holdAll = holdAll && has(*found, kHoldFlag);
    current = *found;
    currentStart = labelStart;
  }
  if (has(current, kNoDescendFlag) &&
      (has(current, kDescendStrictFlag) || has(current, kDescendFlag))) {
    noteAction(observer, LookupAction::kNoDescend, current, nameFrom(host, currentStart));
  }
  return applyValue(database, current, holdAll, result, trace, observer);
}

// Observed lookups run without the suffix bits (lookupUrlIn passes none), so each of their
// public suffixes is looked up and reported with its value.
template <typename Observer>
bool publicSuffixListed(const CategoryDatabase& database, const ListedSuffixes* listed,
                        const DomainChoice& choice, Observer& observer) {
  if (choice.publicSuffix.empty()) return false;
  if (listed != nullptr) {
    const uint32_t entry = choice.publicSuffixEntry();
    if (entry != kNoSuffixEntry) return listed->listed(entry);
  }
  if constexpr (Observer::kObserves) {
    const Result<uint32_t> found = database.findDomain(choice.publicSuffix);
    noteLookup(observer, NameRole::kPublicSuffix, choice.publicSuffix, found);
    return found.ok();
  } else {
    return database.findDomain(choice.publicSuffix).ok();
  }
}

// The check from the chosen domain on.
// `listed` (may be null) answers for public suffixes that are suffix-table texts.
template <typename Observer>
Status checkDomain(const CategoryDatabase& database, const ListedSuffixes* listed,
                   LookupEngine& engine, const HostView& hostView, const DomainChoice& choice,
                   LookupResult& result, CheckTrace& trace, Observer& observer) {
  const std::string_view host = hostView.host;
  const std::string_view domain = choice.domain;
  if constexpr (Observer::kObserves) observer.domainChosen(choice);

  if (domain.starts_with(kTrackedDomain)) {
    countTrackedDomain(engine);
    trace.countedTrackedDomain = true;
    if constexpr (Observer::kObserves) observer.trackedDomainCounted();
  }

  const Result<uint32_t> found = database.findDomain(domain);
  noteLookup(observer, NameRole::kRegistrableDomain, domain, found);
  if (!found.ok()) {
    // Fallback: the public suffix alone decides between "unknown" (4) and "left as is" (0).
    if constexpr (Observer::kObserves) {
      const bool suffixListed = publicSuffixListed(database, listed, choice, observer);
      observer.flagActed(suffixListed ? LookupAction::kSuffixListed : LookupAction::kUnlisted, 0,
                         suffixListed ? choice.publicSuffix : domain);
      if (!suffixListed) result.resultKind = kResultKind4;
    } else if (!publicSuffixListed(database, listed, choice, observer)) {
      result.resultKind = kResultKind4;
    }
    return Status::success();
  }
  if (!database.hasCombinations()) {
    noteAction(observer, LookupAction::kNoCombinationTables, *found, domain);
    result.resultKind = kResultNone;
    return Status::success();
  }
  const size_t domainStart = static_cast<size_t>(domain.data() - host.data());
  return descendAndApply(database, host, domainStart, hostView.wwwLength, *found, result, trace,
                         observer);
}

// The check from the extracted host on.
template <typename Observer>
Status checkHost(const CategoryDatabase& database, const ListedSuffixes* listed,
                 LookupEngine& engine, const HostView& hostView, LookupResult& result,
                 CheckTrace& trace, Observer& observer) {
  if constexpr (Observer::kObserves) observer.hostExtracted(hostView);
  const Result<DomainChoice> choice = chooseDomain(hostView);
  if (!choice.ok()) return choice.error();
  return checkDomain(database, listed, engine, hostView, *choice, result, trace, observer);
}

bool isFreshRecord(const LookupResult& result) {
  const LookupResult fresh;
  return result.categoryMaskLow == fresh.categoryMaskLow &&
         result.categoryMaskHigh == fresh.categoryMaskHigh &&
         result.domainValue == fresh.domainValue && result.reserved0 == fresh.reserved0 &&
         result.reserved1 == fresh.reserved1 && result.resultKind == fresh.resultKind &&
         result.valueFlag16 == fresh.valueFlag16;
}

// How a check that wrote no log record ended, from the record it left in a fresh one: either
// untouched, only the result kind 4, or what applyValue writes for the record's domain value
// (only applyValue sets the domain value, and a check that ends otherwise leaves it as it was).
ResultCache::Outcome outcomeOf(const LookupResult& result) {
  if (isFreshRecord(result)) return ResultCache::Outcome::kUntouched;
  LookupResult kind4;
  kind4.resultKind = kResultKind4;
  if (result.domainValue == kind4.domainValue && result.resultKind == kind4.resultKind &&
      result.valueFlag16 == kind4.valueFlag16 && result.categoryMaskLow == 0 &&
      result.categoryMaskHigh == 0 && result.reserved0 == 0 && result.reserved1 == 0) {
    return ResultCache::Outcome::kKind4;
  }
  return ResultCache::Outcome::kValue;
}

// The record a stored check left in a fresh one, rebuilt into `result` (a fresh record) by the
// code that assembled it. The stored value's assembly wrote no log record when the check ran
// against this same database, so it writes none now.
Status rebuildRecord(const CategoryDatabase& database, const ResultCache::Entry& entry,
                     LookupResult& result) {
  if (entry.outcome == ResultCache::Outcome::kUntouched) return Status::success();
  if (entry.outcome == ResultCache::Outcome::kKind4) {
    result.resultKind = kResultKind4;
    return Status::success();
  }
  CheckTrace trace;
  NoLookupObserver observer;
  return applyValue(database, entry.domainValue, false, result, trace, observer);
}

bool sameRecord(const LookupResult& a, const LookupResult& b) {
  return a.categoryMaskLow == b.categoryMaskLow && a.categoryMaskHigh == b.categoryMaskHigh &&
         a.domainValue == b.domainValue && a.reserved0 == b.reserved0 &&
         a.reserved1 == b.reserved1 && a.resultKind == b.resultKind &&
         a.valueFlag16 == b.valueFlag16;
}

// Whether applyValue assembles the value's record without a log record: its combination is
// known and every category of it is in range. A stored value always is (its check wrote none);
// this keeps the rebuild below from ever logging for a record of some other origin.
bool assemblesQuietly(const CategoryDatabase& database, uint32_t value) {
  const uint32_t combinationId = value & kCombinationIdMask;
  if (combinationId == 0) return true;
  if (combinationId - 1 >= database.combinationCount()) return false;
  const Result<CategoryDatabase::CombinationRange> range = database.combinationRange(combinationId);
  if (!range.ok()) return false;
  const std::span<const uint8_t> categories = database.categoryCombinations();
  for (uint32_t position = range->start; position < range->end; ++position) {
    if (position >= categories.size() || categories[position] > kHighestKnownCategory) {
      return false;
    }
  }
  return true;
}

// Stores a finished check (whose host the cache admitted) unless it failed or wrote a log record.
// Before it is stored, the entry must rebuild exactly the record the check left, so a way of
// ending a check that outcomeOf does not know about is simply not cached.
void storeCheck(const CategoryDatabase& database, ResultCache& cache, const ResultCache::Key& key,
                const Status& status, const CheckTrace& trace, const LookupResult& result) {
  if (!status.ok() || trace.wroteLog) return;
  const ResultCache::Entry stored{result.domainValue, outcomeOf(result),
                                  trace.countedTrackedDomain};
  if (stored.outcome == ResultCache::Outcome::kValue &&
      !assemblesQuietly(database, stored.domainValue)) {
    return;
  }
  LookupResult rebuilt;
  if (!rebuildRecord(database, stored, rebuilt).ok() || !sameRecord(rebuilt, result)) return;
  cache.store(key, stored);
}

// A missed host the cache admits is stored after its check: its line is fetched meanwhile, so the
// store does not wait for memory. A host seen for the first time only leaves its admission bit.
bool admitForStore(ResultCache& cache, const ResultCache::Key& key) {
  if (!cache.admit(key)) return false;
  cache.prefetchLine(key);
  return true;
}

// A check while the cache does not serve: the way without a cache; for a host in a sampled line
// only, also a probe that keeps the hit rate current (its answer is not used), a store, and the
// costs that decide whether serving would pay.
Status checkBesideCache(const CategoryDatabase& database, const ListedSuffixes* listed,
                        LookupEngine& engine, ResultCache& cache, std::string_view url,
                        TextBuffer& workingCopy, LookupResult& result) {
  CheckTrace trace;
  NoLookupObserver observer;
  const HostSpan span = locateHost(url);
  const std::string_view urlHost = url.substr(span.start, span.end - span.start);
  ResultCache::Key key;
  if (!ResultCache::keyOf(urlHost, url.size() - span.start, key) || !ResultCache::isSampled(key)) {
    return checkHost(database, listed, engine, lowerCasedHost(url, span, workingCopy), result,
                     trace, observer);
  }
  const uint64_t start = cycleCount();
  ResultCache::Entry entry;
  const bool hit = cache.find(key, entry);
  const bool admitted = !hit && admitForStore(cache, key);
  const uint64_t probed = cycleCount();
  const Status status = checkHost(database, listed, engine, lowerCasedHost(url, span, workingCopy),
                                  result, trace, observer);
  const uint64_t checked = cycleCount();
  if (admitted) storeCheck(database, cache, key, status, trace, result);
  if (hit) {
    cache.noteHitCost(probed - start);
  } else {
    cache.noteMissCosts(checked - probed, probed - start + (cycleCount() - checked));
  }
  return status;
}

}  // namespace

Status lookupUrl(LookupEngine& engine, std::string_view url, LookupResult& result) {
  // Released on every way out.
  const DatabaseSnapshot snapshot = acquireDatabaseSnapshot(engine.currentDatabase);
  const CategoryDatabase& database = snapshot.database();
  ResultCache* const cache = snapshot.block()->resultCache;
  const ListedSuffixes* const listed = snapshot.block()->listedSuffixes;
  InlineText<256> workingCopy;
  CheckTrace trace;
  NoLookupObserver observer;
  // Entries hold what a check leaves in a fresh record; any other record goes the long way.
  if (cache == nullptr || url.empty() || !isFreshRecord(result)) {
    const Result<HostView> hostView = extractHost(url, workingCopy);
    if (!hostView.ok()) return hostView.error();
    return checkHost(database, listed, engine, *hostView, result, trace, observer);
  }

  if (!cache->serving()) {
    return checkBesideCache(database, listed, engine, *cache, url, workingCopy, result);
  }

  // The cache is probed with the host as it stands in the URL, before the URL is copied and
  // lower-cased and before the suffix walk: a hit needs neither. A host whose check failed is
  // never stored, so a hit also stands for a suffix match that succeeded.
  const HostSpan span = locateHost(url);
  const std::string_view urlHost = url.substr(span.start, span.end - span.start);
  ResultCache::Key key;
  if (!ResultCache::keyOf(urlHost, url.size() - span.start, key)) {
    return checkHost(database, listed, engine, lowerCasedHost(url, span, workingCopy), result,
                     trace, observer);
  }
  // Sampled checks measure what a hit costs, and what a miss costs with and without the cache's
  // part; the cache decides from these whether serving pays.
  const bool sampled = ResultCache::isSampled(key);
  const uint64_t start = sampled ? cycleCount() : 0;
  ResultCache::Entry entry;
  if (cache->find(key, entry)) {
    if (entry.countedTrackedDomain) countTrackedDomain(engine);
    const Status status = rebuildRecord(database, entry, result);
    if (sampled) cache->noteHitCost(cycleCount() - start);
    return status;
  }
  const bool admitted = admitForStore(*cache, key);
  const uint64_t probed = sampled ? cycleCount() : 0;
  const HostView hostView = lowerCasedHost(url, span, workingCopy);
  const Result<DomainChoice> choice = chooseDomain(hostView);
  if (!choice.ok()) return choice.error();
  const Status status =
      checkDomain(database, listed, engine, hostView, *choice, result, trace, observer);
  const uint64_t checked = sampled ? cycleCount() : 0;
  if (admitted) storeCheck(database, *cache, key, status, trace, result);
  if (sampled) cache->noteMissCosts(checked - probed, probed - start + (cycleCount() - checked));
  return status;
}

Status lookupUrlIn(const CategoryDatabase& database, LookupEngine& engine, std::string_view url,
                   LookupResult& result) {
  InlineText<256> workingCopy;
  const Result<HostView> hostView = extractHost(url, workingCopy);
  if (!hostView.ok()) return hostView.error();
  CheckTrace trace;
  NoLookupObserver observer;
  return checkHost(database, nullptr, engine, *hostView, result, trace, observer);
}

Status lookupUrlIn(const CategoryDatabase& database, LookupEngine& engine, std::string_view url,
                   LookupResult& result, LookupObserver& observer) {
  InlineText<256> workingCopy;
  const Result<HostView> hostView = extractHost(url, workingCopy);
  if (!hostView.ok()) return hostView.error();
  CheckTrace trace;
  return checkHost(database, nullptr, engine, *hostView, result, trace, observer);
}

}  // namespace urlskip
