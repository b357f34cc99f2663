/*
 * Adds each checked request to running totals as it arrives and turns those totals into ranked
 * tables and a timeline when the log is done. add() updates totals, categories, client and time
 * bucket at once, but the host's counters two requests later through a small ring, which finish()
 * drains first. A host keeps an id into a shared list of distinct category masks, not the masks
 * themselves. finish() then walks the host table once to group hosts by registrable domain, and
 * the per-category, blocked and uncategorized tables are drawn from those groups.
 */
#include "tools/cli/report/report_aggregator.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "src/base/text_buffer.h"
#include "src/url/suffix_match.h"
#include "src/url/url_host.h"

namespace urlskip::cli::report {
namespace {

// Bucket widths, each a multiple of the one before, so buckets merge exactly.
constexpr int64_t kWidths[] = {3600, 21600, 86400, 604800, 2419200, 31449600};  // 1h to 52w

// Calls `visit` for each category number whose bit is set.
template <typename Visit>
void forEachCategory(uint64_t low, uint64_t high, Visit visit) {
  // `bits & (bits - 1)` clears the lowest set bit, so the loop runs once per set bit, lowest
  // first. With low = 10 (binary 1010) it visits 1, leaves 8, visits 3 and ends.
  for (uint64_t bits = low; bits != 0; bits &= bits - 1) {
    visit(static_cast<unsigned>(std::countr_zero(bits)));
  }
  // The second word continues the numbering: its bit 0 is category 64, its bit 63 category 127.
  for (uint64_t bits = high; bits != 0; bits &= bits - 1) {
    visit(64 + static_cast<unsigned>(std::countr_zero(bits)));
  }
}

// The registrable domain of a lower-cased host (a view into it): what the lookup looks up
// first. A host the suffix match rejects (an IPv6 literal, a bare suffix) stands for itself.
std::string_view domainOf(std::string_view host) {
  InlineText<256> copy;
  Result<HostView> view = extractHost(host, copy);
  // The result below is measured from the end of `host`, so the extracted host must be the very
  // same text; if extraction changed it, the host stands for itself.
  if (!view.ok() || view->host != host) return host;
  Result<DomainChoice> choice = chooseDomain(*view);
  if (!choice.ok()) return host;
  // The domain is a suffix of the host, so its length is enough to find it again in the caller's
  // string. Returning choice->domain itself could leave a view into `copy`, which ends with this
  // call.
  return host.substr(host.size() - choice->domain.size());
}

// Sums over the hosts of one registrable domain. The uncategorized fields cover just the hosts
// whose latest answer had no category, so a domain can have both categorized and uncategorized
// hosts.
struct DomainTotals {
  // A view into a name held by hosts_, so it is good while that table stays unchanged.
  std::string_view name;
  uint64_t requests = 0;
  uint64_t bytes = 0;
  uint64_t blocked = 0;
  uint64_t uncategorizedRequests = 0;
  uint64_t uncategorizedBytes = 0;
  uint32_t hosts = 0;
  uint32_t uncategorizedHosts = 0;
};

// Requests of one domain under one category; `key` is category << 32 | domain index.
struct CategoryDomain {
  // Sorting by this one number groups the rows by category and, within it, by domain. Category 5
  // with domain index 3 gives 5 * 2^32 + 3; the high half gives back 5 and the low half 3.
  uint64_t key;
  uint64_t requests;
  uint64_t bytes;
};

// Most first, then by name.
template <typename Row, typename Count>
void rankAndCut(std::vector<Row>& rows, size_t top, Count count) {
  // Ties fall back to the name, which is unique among the rows of one category, so the order does
  // not depend on the order of the log.
  const auto before = [&](const Row& a, const Row& b) {
    if (count(a) != count(b)) return count(a) > count(b);
    return a.domain < b.domain;
  };
  // With more rows than wanted, only the first `top` places are put in order and the rest is
  // dropped unsorted.
  if (rows.size() > top) {
    std::partial_sort(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(top), rows.end(), before);
    rows.resize(top);
  } else {
    std::sort(rows.begin(), rows.end(), before);
  }
}

}  // namespace

ReportAggregator::ReportAggregator(const AggregatorOptions& options) : options_(options) {}

// The masks are the module's answer for record.url. A request in several categories counts fully,
// bytes included, under each of them, so the category rows can add up to more than the totals: one
// request of 500 bytes in two categories adds 500 to both rows but 500 once to bytes_.
void ReportAggregator::add(const LogRecord& record, uint64_t maskLow, uint64_t maskHigh) {
  ++requests_;
  bytes_ += record.bytes;
  if (record.blocked) ++blocked_;
  const bool categorized = (maskLow | maskHigh) != 0;
  if (categorized) ++categorized_;

  const auto count = [&](unsigned category) {
    CategoryCounters& counters = categories_[category];
    ++counters.requests;
    counters.bytes += record.bytes;
    if (record.blocked) ++counters.blocked;
  };
  forEachCategory(maskLow, maskHigh, count);
  // Requests without a category get the extra last slot of categories_, so each request lands in
  // at least one slot.
  if (!categorized) count(kUncategorized);

  // The host as the lookup sees it: lower-cased, without user, port or path. Its counters are
  // updated kPipeline - 1 requests later (see PendingHost).
  PendingHost& pending = pending_[added_ % kPipeline];
  const HostSpan span = locateHost(record.url);
  // Copied because the record's URL is a view into the log line, while this entry is read up to
  // two requests later.
  pending.host.assign(record.url.data() + span.start, span.end - span.start);
  for (char& c : pending.host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  // Cut before hashing, so the hash belongs to the name as it is looked up; hosts alike in their
  // first kMaxNameBytes bytes share one entry.
  if (pending.host.size() > kMaxNameBytes) pending.host.resize(kMaxNameBytes);
  pending.hash = hashName(pending.host);
  pending.bytes = record.bytes;
  pending.blocked = record.blocked;
  pending.maskLow = maskLow;
  pending.maskHigh = maskHigh;
  // Three steps run side by side: the slot of this request is prefetched, then the entry of the
  // request before it, then the one before that is counted. On the third call added_ becomes 3, so
  // entry 1 is prefetched and pending_[0], the first request, is counted; the fourth call then
  // overwrites pending_[0].
  hosts_.prefetchSlot(pending.hash);
  ++added_;
  if (added_ >= 2) hosts_.prefetchEntry(pending_[(added_ - 2) % kPipeline].hash);
  if (added_ >= kPipeline) countHost(pending_[added_ % kPipeline]);

  if (options_.clients && !record.client.empty()) {
    // Client and user, apart by a byte no field holds.
    clientScratch_.assign(record.client.substr(0, 127));
    // Both parts are cut to 127 bytes, and finish() splits the key again at this byte. An empty
    // user leaves the key ending in it, so the split still works.
    clientScratch_ += '\n';
    clientScratch_.append(record.user.substr(0, 127));
    Counters& client = clients_.find(clientScratch_);
    ++client.requests;
    if (record.blocked) ++client.blocked;
  }

  if (record.hasTime) {
    // The first time seen sets both ends; without this the zero defaults would pull firstTime_ to
    // 1970. Minimum and maximum are needed after that because times may go backwards, for example
    // from one log to the next.
    if (!hasTimes_) {
      firstTime_ = lastTime_ = record.time;
      hasTimes_ = true;
    }
    firstTime_ = std::min(firstTime_, record.time);
    lastTime_ = std::max(lastTime_, record.time);
    addToTimeline(record.time, maskLow, maskHigh);
  }
}

// Gives equal mask pairs the same id, which is the pair's index in answers_. The size taken before
// the insert is the index the new pair gets, so the map and the list must grow together. Id 0 is
// preset to the empty answer.
uint32_t ReportAggregator::answerId(uint64_t maskLow, uint64_t maskHigh) {
  const auto [it, added] =
      answerIds_.try_emplace({maskLow, maskHigh}, static_cast<uint32_t>(answers_.size()));
  if (added) answers_.emplace_back(maskLow, maskHigh);
  return it->second;
}

// Runs on an entry leaving the ring. New counters start with answer 0, no category, so a first
// request without categories needs no id lookup.
void ReportAggregator::countHost(const PendingHost& pending) {
  Counters& host = hosts_.find(pending.host, pending.hash);
  ++host.requests;
  host.bytes += pending.bytes;
  if (pending.blocked) ++host.blocked;
  const std::pair<uint64_t, uint64_t>& latest = answers_[host.answer];
  // Most repeats of a host bring the answer it already has, and this comparison spares them the
  // map lookup. `latest` is not read after answerId(), which may grow answers_ and move its
  // elements.
  if (latest.first != pending.maskLow || latest.second != pending.maskHigh) {
    host.answer = answerId(pending.maskLow, pending.maskHigh);
  }
}

void ReportAggregator::flushHosts() {
  // The requests still waiting, oldest first.
  const uint64_t waiting = std::min<uint64_t>(added_, kPipeline - 1);
  // With five requests added, the fifth call counted index 2, so indexes 3 and 4 are left, in ring
  // places 0 and 1. With fewer than two requests, `waiting` is just their number.
  for (uint64_t i = added_ - waiting; i < added_; ++i) countHost(pending_[i % kPipeline]);
  // Emptying the ring this way keeps a second flush from counting the same requests again.
  added_ = 0;
}

// Counts one request in its time bucket and widens the buckets when the span grows past the limit.
// Bucket numbers count from 1970 in units of bucketSeconds_, so they mean something only together
// with the current width.
void ReportAggregator::addToTimeline(int64_t time, uint64_t maskLow, uint64_t maskHigh) {
  const int64_t number = time / bucketSeconds_;
  // Neighbouring log lines mostly share a bucket, so the latest one is remembered. The pointer
  // stays good while buckets are added, since std::map does not move its elements.
  if (number != lastBucket_ || lastCounts_ == nullptr) {
    lastCounts_ = &buckets_[number];
    lastBucket_ = number;
  }
  BucketCounts& counts = *lastCounts_;
  ++counts[kBucketRequests];
  if ((maskLow | maskHigh) == 0) {
    ++counts[kUncategorized];
  } else {
    forEachCategory(maskLow, maskHigh, [&](unsigned category) { ++counts[category]; });
  }
  // The page draws every bucket from the first to the last, so it is the span that must stay
  // within kMaxBuckets, not the number of buckets seen: one stray time stamp years away
  // would otherwise ask for millions of empty ones.
  const auto span = [this] {
    // The map is ordered and holds at least the bucket just counted, so its two ends give the
    // span. Buckets 10 and 14 alone give 5.
    return static_cast<uint64_t>(buckets_.rbegin()->first - buckets_.begin()->first) + 1;
  };
  if (span() <= kMaxBuckets) return;
  // Too wide: the next wider buckets until the span fits.
  while (span() > kMaxBuckets) {
    // Doubling serves only once the widest listed width is in use; otherwise the loop below picks
    // the next listed one.
    int64_t wider = bucketSeconds_ * 2;
    for (const int64_t width : kWidths) {
      if (width > bucketSeconds_) {
        wider = width;
        break;
      }
    }
    std::map<int64_t, BucketCounts> merged;
    for (const auto& [bucketNumber, bucket] : buckets_) {
      // The old bucket's start time decides where it goes: hour bucket 7 starts at 25200 seconds,
      // and 25200 / 21600 puts it in six-hour bucket 1. Because each width is a multiple of the
      // one before, no old bucket straddles two new ones.
      BucketCounts& into = merged[bucketNumber * bucketSeconds_ / wider];
      for (size_t i = 0; i < into.size(); ++i) into[i] += bucket[i];
    }
    buckets_.swap(merged);
    bucketSeconds_ = wider;
    // The remembered pointer leads into the map about to be destroyed, and lastBucket_ is numbered
    // in the old width. Null forces a fresh lookup on the next request.
    lastCounts_ = nullptr;
  }
}

void ReportAggregator::unreadable(const std::string& input, uint64_t line, std::string_view reason,
                                  std::string_view text) {
  ++unreadable_;
  // Later problems are still counted above; just their text is not kept, which bounds the memory a
  // wholly unreadable log takes.
  if (problems_.size() < kMaxProblems) {
    problems_.push_back(
        {input, line, std::string(reason), std::string(text.substr(0, kExcerptBytes))});
  }
}

ReportData ReportAggregator::finish(const dbtools::CategoryNames& names) {
  // Must come before hosts_ is read: up to two requests are still in the ring, and their hosts may
  // not be in the table yet.
  flushHosts();
  ReportData data;
  data.top = options_.top;
  data.clientsShown = options_.clients;
  data.lines = lines_;
  data.requests = requests_;
  data.unreadableLines = unreadable_;
  data.outsideTimeRange = outsideTimeRange_;
  data.distinctHosts = hosts_.size();
  data.categorizedRequests = categorized_;
  data.blockedRequests = blocked_;
  data.bytes = bytes_;
  data.hasTimes = hasTimes_;
  data.firstTime = firstTime_;
  data.lastTime = lastTime_;
  data.problems = problems_;
  const auto nameOf = [&](unsigned category) {
    return category == kUncategorized ? std::string() : std::string(names.nameOf(category));
  };

  // Categories, most requests first; "no category" last.
  for (unsigned category = 0; category < kUncategorized; ++category) {
    const CategoryCounters& counters = categories_[category];
    if (counters.requests == 0) continue;
    data.categories.push_back(
        {category, nameOf(category), counters.requests, counters.bytes, counters.blocked});
  }
  // A stable sort leaves categories with equal counts in the order of their numbers.
  std::stable_sort(
      data.categories.begin(), data.categories.end(),
      [](const CategoryRow& a, const CategoryRow& b) { return a.requests > b.requests; });
  if (categories_[kUncategorized].requests != 0) {
    const CategoryCounters& counters = categories_[kUncategorized];
    data.categories.push_back(
        {kUncategorized, "", counters.requests, counters.bytes, counters.blocked});
  }

  // Timeline: the top categories as series, every bucket from the first to the last.
  Timeline& timeline = data.timeline;
  timeline.bucketSeconds = bucketSeconds_;
  {
    // A second ranking, this time with the "no category" row among the others, so it can become a
    // series when it is large enough.
    std::vector<CategoryRow> ranked = data.categories;
    std::stable_sort(ranked.begin(), ranked.end(), [](const CategoryRow& a, const CategoryRow& b) {
      return a.requests > b.requests;
    });
    for (size_t i = 0; i < ranked.size() && i < kTimelineSeries; ++i) {
      timeline.categories.push_back(ranked[i].category);
      timeline.names.push_back(ranked[i].name);
    }
  }
  if (!buckets_.empty()) {
    const int64_t first = buckets_.begin()->first;
    const int64_t last = buckets_.rbegin()->first;
    auto it = buckets_.begin();
    for (int64_t number = first; number <= last; ++number) {
      TimelineBucket bucket;
      bucket.start = number * bucketSeconds_;
      bucket.counts.assign(timeline.categories.size(), 0);
      if (it != buckets_.end() && it->first == number) {
        const BucketCounts& counts = it->second;
        bucket.requests = counts[kBucketRequests];
        // Sums the category slots, "no category" included, and the loop below takes the series out
        // again. These are category counts, not requests: with 6, 3 and 2 in three categories and
        // the first as sole series, other is 11 - 6 = 5, even if the bucket had 10 requests.
        for (size_t i = 0; i < kBucketRequests; ++i) bucket.other += counts[i];
        for (size_t s = 0; s < timeline.categories.size(); ++s) {
          bucket.counts[s] = counts[timeline.categories[s]];
          bucket.other -= bucket.counts[s];
        }
        // Moves on only after a match; numbers without a stored bucket get a row of zeros, and the
        // iterator waits for the next stored one.
        ++it;
      }
      timeline.buckets.push_back(std::move(bucket));
    }
  }

  // Domains: each distinct host adds to its registrable domain.
  std::vector<DomainTotals> domains;
  // A small open-addressing table from domain name to index + 1, with 0 for a free slot. Its size
  // is a power of two and at least twice the number of hosts, so it is at most half full and the
  // probing below ends at a free slot. 10 hosts give 32 slots, 5 give 16.
  std::vector<uint32_t> slots(std::bit_ceil(std::max<size_t>(16, hosts_.size() * 2)), 0);
  const size_t slotMask = slots.size() - 1;
  std::vector<CategoryDomain> categoryDomains;
  for (size_t i = 0; i < hosts_.size(); ++i) {
    const std::string_view host = hosts_.nameAt(i);
    const Counters& counters = hosts_.countersAt(i);
    const std::string_view domain = domainOf(host);
    size_t slot = hashName(domain) & slotMask;
    while (slots[slot] != 0 && domains[slots[slot] - 1].name != domain) {
      slot = (slot + 1) & slotMask;
    }
    if (slots[slot] == 0) {
      domains.push_back({domain});
      slots[slot] = static_cast<uint32_t>(domains.size());
    }
    const uint32_t index = slots[slot] - 1;
    DomainTotals& totals = domains[index];
    totals.requests += counters.requests;
    totals.bytes += counters.bytes;
    totals.blocked += counters.blocked;
    ++totals.hosts;
    // All of a host's requests go under its latest answer, so when the answer changed during the
    // log these sums can differ from the per-request counts in categories_.
    const auto [maskLow, maskHigh] = answers_[counters.answer];
    if ((maskLow | maskHigh) == 0) {
      totals.uncategorizedRequests += counters.requests;
      totals.uncategorizedBytes += counters.bytes;
      ++totals.uncategorizedHosts;
    }
    forEachCategory(maskLow, maskHigh, [&](unsigned category) {
      categoryDomains.push_back(
          {uint64_t{category} << 32 | index, counters.requests, counters.bytes});
    });
  }
  slots = {};
  data.distinctDomains = domains.size();

  // Top domains per category, in the order of the category table.
  std::sort(categoryDomains.begin(), categoryDomains.end(),
            [](const CategoryDomain& a, const CategoryDomain& b) { return a.key < b.key; });
  std::vector<std::vector<DomainRow>> perCategory(kUncategorized);
  for (size_t i = 0; i < categoryDomains.size();) {
    const uint64_t key = categoryDomains[i].key;
    DomainRow row;
    row.domain = std::string(domains[static_cast<uint32_t>(key)].name);
    // Entries with one key lie side by side after the sort; each came from a different host, so
    // their number is the host count.
    for (; i < categoryDomains.size() && categoryDomains[i].key == key; ++i) {
      row.requests += categoryDomains[i].requests;
      row.bytes += categoryDomains[i].bytes;
      ++row.hosts;
    }
    perCategory[key >> 32].push_back(std::move(row));
  }
  categoryDomains = {};
  for (const CategoryRow& category : data.categories) {
    if (category.category == kUncategorized) continue;
    std::vector<DomainRow>& rows = perCategory[category.category];
    rankAndCut(rows, options_.top, [](const DomainRow& row) { return row.requests; });
    data.topDomains.push_back({category.category, category.name, std::move(rows)});
  }

  // Blocked and uncategorized domains.
  std::vector<const DomainTotals*> blocked, uncategorized;
  // The lists below hold pointers into `domains`, which must not grow from here on.
  for (const DomainTotals& totals : domains) {
    if (totals.blocked != 0) blocked.push_back(&totals);
    if (totals.uncategorizedRequests != 0) uncategorized.push_back(&totals);
  }
  const auto rankDomains = [&](std::vector<const DomainTotals*>& rows, auto count) {
    const auto before = [&](const DomainTotals* a, const DomainTotals* b) {
      if (count(*a) != count(*b)) return count(*a) > count(*b);
      return a->name < b->name;
    };
    // When the list is shorter than top, partial_sort covers it whole, so one call serves both
    // cases.
    const size_t keep = std::min(rows.size(), options_.top);
    std::partial_sort(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(keep), rows.end(),
                      before);
    rows.resize(keep);
  };
  rankDomains(blocked, [](const DomainTotals& t) { return t.blocked; });
  rankDomains(uncategorized, [](const DomainTotals& t) { return t.uncategorizedRequests; });
  for (const DomainTotals* totals : blocked) {
    data.blockedDomains.push_back({std::string(totals->name), totals->requests, totals->bytes,
                                   totals->blocked, totals->hosts});
  }
  for (const DomainTotals* totals : uncategorized) {
    // Counts just the domain's uncategorized hosts, unlike the blocked rows above, which carry the
    // domain's full requests and bytes beside the blocked count.
    data.uncategorizedDomains.push_back({std::string(totals->name), totals->uncategorizedRequests,
                                         totals->uncategorizedBytes, 0,
                                         totals->uncategorizedHosts});
  }

  // Clients with the most blocked requests.
  if (options_.clients) {
    for (size_t i = 0; i < clients_.size(); ++i) {
      const Counters& counters = clients_.countersAt(i);
      if (counters.blocked == 0) continue;
      const std::string_view key = clients_.nameAt(i);
      const size_t split = key.find('\n');
      data.clients.push_back({std::string(key.substr(0, split)), std::string(key.substr(split + 1)),
                              counters.requests, counters.blocked});
    }
    // Equal blocked counts are ordered by total requests, then by client and user, which together
    // identify a row.
    const auto before = [](const ClientRow& a, const ClientRow& b) {
      if (a.blocked != b.blocked) return a.blocked > b.blocked;
      if (a.requests != b.requests) return a.requests > b.requests;
      return std::tie(a.client, a.user) < std::tie(b.client, b.user);
    };
    const size_t keep = std::min(data.clients.size(), options_.top);
    std::partial_sort(data.clients.begin(), data.clients.begin() + static_cast<ptrdiff_t>(keep),
                      data.clients.end(), before);
    data.clients.resize(keep);
  }
  return data;
}

}  // namespace urlskip::cli::report
