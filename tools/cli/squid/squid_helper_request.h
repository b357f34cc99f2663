// The request side of the proxy's external ACL helper protocol.
//
// A request line is `[ID] URL [ARGUMENT...]`, fields separated by spaces or tabs, ended by "\n"
// (a "\r" before it is dropped). ID is the channel ID the proxy adds when it runs the helper
// with concurrency: a field of 1 to kMaxIdLength decimal digits. A URL is never all digits (a
// URL has a scheme or a port), so a leading all-digit field is always an ID. IDs are echoed
// byte for byte, never read as numbers.
//
// The proxy URL-escapes every ARGUMENT (the words after the ACL's type in its `acl` line);
// parseRequestLine decodes them. A "-" stands for "no arguments" and is dropped. The URL is kept as
// it arrived; its rewriting for the module is squid_helper_url.h's.
//
// Parsing never fails as a whole: a line it cannot use yields a request with `error` set and,
// whenever the line begins with an ID, that ID, so the reply can still carry it.
#ifndef URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_REQUEST_H_
#define URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_REQUEST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace urlskip::cli {

inline constexpr size_t kMaxIdLength = 20;

struct HelperRequest {
  bool hasId = false;
  std::string id;                      // the channel ID, when hasId
  std::string url;                     // the URL field as received
  std::vector<std::string> arguments;  // decoded ACL arguments, without "-"
  std::string error;                   // non-empty: the line is malformed, and why
};

// Parses one request line, without its "\n". `truncated` says the line was longer than the
// reader keeps and `line` holds only its beginning: the request then carries only the ID.
HelperRequest parseRequestLine(std::string_view line, bool truncated = false);

// Decodes every "%XX" (two hex digits) into its byte; other bytes, and a '%' not followed by
// two hex digits, are kept.
std::string percentDecode(std::string_view text);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_REQUEST_H_
