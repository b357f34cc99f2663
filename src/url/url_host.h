// extractHost: reduces a URL to the host name whose domain is looked up.
//
// The stage is tolerant and byte-oriented: it validates and decodes nothing and fails only on
// an empty URL. A host that is not a usable domain name is rejected later, by the suffix match.
//
// The host, and only the host, is copied into a working copy owned by the caller (an
// InlineText<256>, so hosts of up to 256 bytes, and so all URLs of up to 256 bytes, cost no
// allocation) and lower-cased there (A-Z only; every other byte stays as it is). The rest of the
// URL is read in place and never copied; the caller's text is never modified.
//
// Invariants of the result:
//  - `host` is a view of the whole working copy (its size is the host's) and stays valid until
//    the copy is cleared or destroyed; it may be empty.
//  - `labelCount` is 1 plus the number of dots in `host` in front of its first ':'.
//  - `wwwLength` is the length of the first label including its dot when that label is "www"
//    followed by at most five bytes, and 0 otherwise.
#ifndef URLSKIP_SRC_URL_URL_HOST_H_
#define URLSKIP_SRC_URL_URL_HOST_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/base/result.h"
#include "src/base/text_buffer.h"

namespace urlskip {

struct HostView {
  std::string_view host;
  uint32_t labelCount;
  size_t wwwLength;
};

// Finds the host of `url`, copies it into `workingCopy` (cleared first), lower-cases it there, and
// returns its view. Fails only with EmptyUrl.
Result<HostView> extractHost(std::string_view url, TextBuffer& workingCopy);

// The two halves of extractHost, for a caller that wants the host's place before paying for the
// copy (the result cache is probed with the host alone). Lower-casing changes no byte the scan
// acts on, so the host found in the caller's text is the one the copy holds.
struct HostSpan {
  size_t start;  // the host is url[start, end)
  size_t end;
  uint32_t labelCount;      // as HostView::labelCount
  size_t firstLabelLength;  // up to and including the first counted dot; 0 without one
};

// Where the host of `url` stands; reads `url` only.
HostSpan locateHost(std::string_view url);

// The copy and lower-casing of extractHost, given the span locateHost found in the same `url`;
// the working copy then holds the lowered host alone, as after extractHost.
HostView lowerCasedHost(std::string_view url, const HostSpan& span, TextBuffer& workingCopy);

}  // namespace urlskip

#endif  // URLSKIP_SRC_URL_URL_HOST_H_
