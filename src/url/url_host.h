// extractHost: reduces a URL to the host name whose domain is looked up.
//
// The stage is tolerant and byte-oriented: it validates and decodes nothing and fails only on
// an empty URL. A host that is not a usable domain name is rejected later, by the suffix match.
//
// The URL is copied into a working copy owned by the caller (an InlineText<256>, so URLs of up
// to 256 bytes cost no allocation) and lower-cased there (A-Z only; every other byte stays as it
// is). The caller's text is never modified.
//
// Invariants of the result:
//  - `host` is a view into the working copy and stays valid until the copy is cleared or
//    destroyed; it may be empty.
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

// Copies `url` into `workingCopy` (cleared first), lower-cases it there, and returns views into
// it. Fails only with EmptyUrl.
Result<HostView> extractHost(std::string_view url, TextBuffer& workingCopy);

}  // namespace urlskip

#endif  // URLSKIP_SRC_URL_URL_HOST_H_
