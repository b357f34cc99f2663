// Public-suffix matching: finds the public suffix of a host in the built-in suffix table and from
// it the registrable domain, the name a check looks up first.
//
// A suffix text is looked up by its suffixHash; two texts with the same hash are not told apart
// (the table itself is collision-free). The walk goes over the host's candidate suffixes from
// the shortest to the longest; a miss after a match ends it, so a longer rule is reached only
// when every shorter candidate between it and the latest match is itself in the table. The walk
// also ends at the first candidate longer than kSuffixTextLengthLimit: no table text is that
// long, so such a candidate could match only through a hash collision, and stopping there keeps
// the cost of a walk linear in the host's length (a host of many labels would otherwise have
// every candidate hashed in full).
//
// Invariants:
//  - Nothing here allocates: every candidate, the extended name and both texts of a
//    DomainChoice are views into the host they were computed from.
//  - The table is constant and all state is on the stack, so any number of threads may call
//    these functions at once.
#ifndef URLSKIP_SRC_URL_SUFFIX_MATCH_H_
#define URLSKIP_SRC_URL_SUFFIX_MATCH_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "src/base/result.h"
#include "src/url/suffix_table.h"
#include "src/url/url_host.h"

namespace urlskip {

// The public suffix is the last `suffixLength` bytes of the host and has `suffixLabels` labels.
struct SuffixMatch {
  size_t suffixLength;
  uint32_t suffixLabels;
};

// The position of no suffix-table entry.
inline constexpr uint32_t kNoSuffixEntry = 0xFFFFFFFFu;

// `domain` is the registrable domain and runs to the host's end; `publicSuffix` is the last
// bytes of the host (empty for an IPv4 host). Both are views into the host.
//
// publicSuffixEntry() is the position of the suffix-table entry whose text is exactly
// `publicSuffix` (compared byte for byte, not only by hash), or kNoSuffixEntry when no entry has
// that text: for instance a suffix one label longer than a wildcard entry, an IPv4 host, or a
// text that only shares an entry's hash. With it a caller can tell whether the public suffix is
// in a database from suffixDomainKeys alone, without digesting it. The walk keeps the entry its
// hash met; the texts are compared only when a caller asks, which most checks never do.
struct DomainChoice {
  std::string_view domain;
  std::string_view publicSuffix;
  uint32_t entryByHash = kNoSuffixEntry;  // the entry whose hash the suffix matched, if any

  uint32_t publicSuffixEntry() const;
};

// No text of the suffix table is longer than this (the generator's test checks it against the
// list); longer candidates are never looked up.
inline constexpr size_t kSuffixTextLengthLimit = 64;

// The table's 32-bit string hash over the bytes as they stand (h = h*a + c; a = a*378551, with
// a starting at 63689, modulo 2^32). The empty text hashes to 0.
uint32_t suffixHash(std::string_view text);

// The kind of the table entry with this hash, if there is one.
std::optional<SuffixKind> suffixKindOfHash(uint32_t hash);

// The kind of the table entry for this text, if there is one.
std::optional<SuffixKind> suffixKindOf(std::string_view text);

// The position of the table entry with this hash, or kNoSuffixEntry.
uint32_t suffixEntryOfHash(uint32_t hash);

// The text of the table entry at `entry` (< suffixTableSize).
std::string_view suffixEntryText(uint32_t entry);

// The public suffix of `host`, or none when no rule matches. Fails with MissingTldException when
// the walk meets an exception entry whose text has no dot.
Result<std::optional<SuffixMatch>> matchSuffix(std::string_view host);

// The registrable domain and public suffix of an extracted host. Fails with TLDLabelsNotEqual
// when the host is nothing but a public suffix, with NoMatchingTLD when no rule matches and the
// host is not a dotted IPv4 address, and with MissingTldException as matchSuffix does.
Result<DomainChoice> chooseDomain(const HostView& hostView);

// The strict dotted IPv4 form: four decimal numbers of one to three digits, each at most 255
// and without a leading 0 unless it is 0 itself, separated by three dots, nothing else.
bool isDottedIpv4(std::string_view host);

}  // namespace urlskip

#endif  // URLSKIP_SRC_URL_SUFFIX_MATCH_H_
