// lookupUrl: the URL check itself, from a URL text to the category result of its domain.
//
// Order of work: take a database snapshot (held to the end, on every way out); extract the host
// and choose the registrable domain; count the tracked domain (a prefix test, once per check,
// before any query); look the domain up; fall back to the public suffix when it is missing;
// descend to longer subdomain names while the found value's flags ask for it, never taking in a
// leading www label; apply the final value to the record.
//
// A name missing from the database is an outcome (resultKind 4 or 0), not an error. The errors
// are those of host extraction and suffix matching, and NoDomainCategoryCombinationItem /
// NoDomainCombinationsIDItem from category resolution; on those the record keeps whatever was
// written before. The lookup only sets mask bits and writes each field at most once; fields it
// does not write keep the caller's values, and reserved0/reserved1 are never written.
//
// lookupUrl consults the snapshot's result cache (src/engine/result_cache.h) once the host is
// located, before the URL is copied: a hit yields the stored record and counts the tracked
// domain as the check it stands for did; a miss runs the check and may store it, never when it
// failed or wrote a log record. Records, log records and counts are the same with and without
// the cache. lookupUrlIn never uses it.
//
// The log records a check writes are the rows of src/engine/lookup_log.h.
//
// URLs of up to 256 bytes are checked without any allocation.
#ifndef URLSKIP_SRC_ENGINE_URL_LOOKUP_H_
#define URLSKIP_SRC_ENGINE_URL_LOOKUP_H_

#include <cstdint>
#include <string_view>

#include "src/base/result.h"
#include "src/db/domain_value.h"
#include "src/engine/lookup_engine.h"
#include "src/engine/lookup_observer.h"

namespace urlskip {

struct LookupResult {
  uint64_t categoryMaskLow = 0;   // categories 0-63
  uint64_t categoryMaskHigh = 0;  // categories 64-127; bit 63 also from category127Flag
  uint32_t domainValue = 0xFFFFFFFF;
  uint8_t reserved0 = 0;
  uint8_t reserved1 = 0;
  uint8_t resultKind = 0;  // 0, 1 or 4
  uint8_t valueFlag16 = 0;
};

Status lookupUrl(LookupEngine& engine, std::string_view url, LookupResult& result);

// The same check against a database the caller keeps alive (lookupUrl passes its snapshot's);
// the engine is used only for counting the tracked domain.
Status lookupUrlIn(const CategoryDatabase& database, LookupEngine& engine, std::string_view url,
                   LookupResult& result);

// lookupUrlIn once more, reporting its steps to `observer` (src/engine/lookup_observer.h): the
// same code as the check, so an explanation cannot drift from it. Slower (virtual hooks); for
// tools, not for the check path.
Status lookupUrlIn(const CategoryDatabase& database, LookupEngine& engine, std::string_view url,
                   LookupResult& result, LookupObserver& observer);

}  // namespace urlskip

#endif  // URLSKIP_SRC_ENGINE_URL_LOOKUP_H_
