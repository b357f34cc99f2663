// moduleUrl: the URL the helper hands the module for a URL as the proxy passes it.
//
// The proxy hands a request's URL lower-casing its scheme and host, escaping bytes outside
// printable ASCII (and a few others, like '[' and '"') as "%XX", and keeping any "%XX" the
// client sent, also inside the host name; a CONNECT request arrives as `host:port` with no
// scheme at all. The module reads a URL's host name byte for byte and decodes nothing, so a
// name like "b%c3%bccher.example" would not be the name "bücher.example" of the database.
//
// moduleUrl therefore changes exactly three things:
//  - A URL that does not begin with `scheme://` (the CONNECT form `host:port`, IPv6 hosts as
//    "%5B...%5D:port") gets "https://" in front.
//  - In the host part (after the last '@' of the authority, up to the first '/', '?' or '#'),
//    every "%XX" is decoded, except where the byte would end or split the host name or is not
//    text: control bytes, space, '%', '/', '\', ':', '?', '#' and '@' stay escaped.
//  - One dot that ends the decoded host name is dropped ("ads.example.com.:443" becomes
//    "https://ads.example.com:443"): the name reaches the same origin, but the module, which
//    takes a host as it stands, matches no suffix rule for it. Some proxies drop the dot before
//    the helper sees the URL, others pass it on; the helper does not rely on either.
// Everything else (the scheme, user information, port, path, query) is kept byte for byte.
// The result may hold bytes that are not UTF-8 (from "%FF"); the caller checks that.
#ifndef URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_URL_H_
#define URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_URL_H_

#include <string>
#include <string_view>

namespace urlskip::cli {

inline constexpr std::string_view kConnectScheme = "https://";

std::string moduleUrl(std::string_view proxyUrl);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_SQUID_SQUID_HELPER_URL_H_
