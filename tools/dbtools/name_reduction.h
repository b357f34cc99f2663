// From a name as a list spells it to the name a database entry needs so that the lookup reaches
// it: the same reduction the lookup applies to a URL's host, run on the listed name.
//
// reduceListedName lower-cases ASCII letters and drops trailing dots (the lookup lower-cases
// the URL and never strips a dot), checks that the result is a host name the lookup can reach,
// finds its registrable domain through the built-in suffix table (extractHost and chooseDomain,
// the lookup's own functions) and folds a leading label of exactly "www" away, since the
// lookup's descent never takes such a label in and lists write a site so. Other first labels
// the lookup treats alike ("www1", "www-171": "www" and up to five more bytes) are names of
// their own: folding them would give the whole parent the list's categories. They are entered
// as written, reachable for the hosts below them, and marked: a URL of that very host is
// looked up as its parent. A strict dotted IPv4 address is its own entry, as in the lookup.
//
// Pure functions over their arguments; safe from any thread.
#ifndef URLSKIP_TOOLS_DBTOOLS_NAME_REDUCTION_H_
#define URLSKIP_TOOLS_DBTOOLS_NAME_REDUCTION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace urlskip::dbtools {

// Why a listed name was left out. The order is the order of the summary.
enum class SkipReason : uint8_t {
  kPublicSuffix,   // the name is itself a public suffix (the lookup answers an error)
  kAddressForm,    // an address form the lookup never reaches (IPv6, 010.1.1.1, 3232235777)
  kNoKnownSuffix,  // no rule of the suffix table matches (localhost, intranet.corp)
  kInvalidName,    // not a host name: empty labels, bytes such as '/', ':', '@', bad UTF-8
  kControlBytes,   // holds NUL or another control byte: never matchable
};
inline constexpr size_t kSkipReasonCount = 5;

// The summary's name of a reason: "public suffix", ...
std::string_view skipReasonName(SkipReason reason);
// The same as a JSON key: "publicSuffix", ...
std::string_view skipReasonKey(SkipReason reason);

struct ReducedName {
  std::string name;        // the entry name, as the lookup hashes it
  size_t domainStart = 0;  // the registrable domain is name.substr(domainStart)
  bool folded = false;     // case lowered, trailing dot dropped or leading www folded
  bool wwwFolded = false;  // a leading "www" label was folded away
  // The first label is www-like but not "www": a URL of this host itself looks up the parent.
  bool ownHostUnreachable = false;
  std::string lookedUpAs;  // with ownHostUnreachable: the name such a URL looks up
};

// Reduces one listed name. On failure returns false with the reason in *reason.
bool reduceListedName(std::string_view listed, ReducedName* out, SkipReason* reason);

// True when the name holds a byte of 0x80 or above, or an "xn--" label: then it has a second
// spelling (UTF-8 or A-label) that hosts may hand instead.
bool isInternationalised(std::string_view name);

// The other spelling of an internationalised name: the A-label form of a UTF-8 name, or the
// UTF-8 form of an A-label name. Returns false when there is none (malformed).
bool otherSpelling(std::string_view name, std::string* other);

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_NAME_REDUCTION_H_
