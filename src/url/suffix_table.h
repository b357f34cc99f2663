// The built-in public-suffix table: a hashed form of the Public Suffix List, compiled into the
// program so that the same build always splits hosts the same way, whatever database is loaded.
//
// The data lives in src/url/suffix_table_data.cc, which urlskip_suffixgen generates from
// data/public_suffix_list.dat (all ICANN rules) and data/private_suffix_rules.txt (a few
// private rules). Regenerate it rather than editing it.
//
// Invariants (checked by the generator):
//  - suffixHashes, suffixKinds, suffixDomainKeys, suffixTextStarts and suffixTextLengths are
//    parallel arrays of suffixTableSize entries. Entry i's text is the suffixTextLengths[i] bytes
//    at column s % kSuffixTextRowBytes of row s / kSuffixTextRowBytes of suffixTextBytes, for
//    s = suffixTextStarts[i]; no text crosses a row (suffixEntryText in suffix_match.h reads it).
//  - suffixDomainKeys[i] is the database's domain key of entry i's text (the first 8 bytes of its
//    MD5 digest, little-endian), so that a caller can tell whether a table text is in a database
//    without digesting it. The url library itself never computes domain keys.
//  - suffixHashes is strictly ascending: no two texts share a hash, and no entry hashes to 0
//    (the hash of the empty text).
//  - Texts are lower-case ASCII; rules in other scripts are stored in their xn-- form.
//  - Every exceptionRule entry has a wildcardRule entry for the text after its first label.
#ifndef URLSKIP_SRC_URL_SUFFIX_TABLE_H_
#define URLSKIP_SRC_URL_SUFFIX_TABLE_H_

#include <cstddef>
#include <cstdint>

namespace urlskip {

// How a matched suffix text is treated by the suffix walk.
enum class SuffixKind : uint8_t {
  plainRule = 0,      // the rule itself: a public suffix, the walk stops
  exceptionRule = 1,  // X for the rule "!X": X minus its first label is the public suffix
  wildcardRule = 2,   // X for the rule "*.X": X plus one more label is the public suffix
  branchRule = 4,     // a public suffix with longer rules under it: the walk goes on
};

extern const uint32_t suffixHashes[];  // strictly ascending
extern const uint8_t suffixKinds[];    // a SuffixKind value per entry
extern const uint64_t suffixDomainKeys[];
// The entries' texts, in entry order and unseparated, in rows of this many bytes.
inline constexpr size_t kSuffixTextRowBytes = 4096;
extern const char suffixTextBytes[][kSuffixTextRowBytes];
extern const uint32_t suffixTextStarts[];  // row * kSuffixTextRowBytes + column
extern const uint8_t suffixTextLengths[];
extern const size_t suffixTableSize;

}  // namespace urlskip

#endif  // URLSKIP_SRC_URL_SUFFIX_TABLE_H_
