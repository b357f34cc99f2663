#include "tools/cli/squid/squid_helper_url.h"

namespace urlskip::cli {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of a leading `scheme://`, or 0 when the text does not start with one.
size_t schemePrefixLength(std::string_view url) {
  if (url.empty() || !isAlpha(url[0])) return 0;
  size_t i = 1;
  while (i < url.size() &&
         (isAlpha(url[i]) || isDigit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  if (url.substr(i, 3) != "://") return 0;
  return i + 3;
}

// Bytes that stay escaped in a host: decoding them would move the host's end or its port mark
// for the module, or put non-text into the name.
bool staysEscaped(unsigned char byte) {
  if (byte < 0x20 || byte == 0x7F) return true;
  switch (byte) {
    case ' ':
    case '%':
    case '/':
    case '\\':
    case ':':
    case '?':
    case '#':
    case '@': return true;
    default: return false;
  }
}

// `out` holds the decoded host from `hostStart` on, with its port if any. One dot that ends
// the name goes: "ads.example.com." reaches the same origin as "ads.example.com", but the
// module matches no suffix rule for a name that ends in a dot. A bracketed (IPv6) host and a
// name that is only the dot stay as they are.
void dropTrailingDot(std::string& out, size_t hostStart) {
  if (hostStart < out.size() && out[hostStart] == '[') return;
  size_t nameEnd = out.find(':', hostStart);
  if (nameEnd == std::string::npos) nameEnd = out.size();
  if (nameEnd - hostStart > 1 && out[nameEnd - 1] == '.') out.erase(nameEnd - 1, 1);
}

}  // namespace

std::string moduleUrl(std::string_view proxyUrl) {
  std::string out;
  out.reserve(proxyUrl.size() + kConnectScheme.size());
  size_t authority = schemePrefixLength(proxyUrl);
  if (authority == 0) out.append(kConnectScheme);
  out.append(proxyUrl.substr(0, authority));

  size_t authorityEnd = proxyUrl.find_first_of("/?#", authority);
  if (authorityEnd == std::string_view::npos) authorityEnd = proxyUrl.size();
  size_t host = authority;
  if (const size_t at = proxyUrl.substr(0, authorityEnd).rfind('@');
      at != std::string_view::npos && at >= authority) {
    host = at + 1;
  }
  out.append(proxyUrl.substr(authority, host - authority));
  const size_t hostStart = out.size();

  for (size_t i = host; i < authorityEnd; ++i) {
    const char c = proxyUrl[i];
    if (c == '%' && i + 2 < authorityEnd) {
      const int high = hexValue(proxyUrl[i + 1]);
      const int low = hexValue(proxyUrl[i + 2]);
      if (high >= 0 && low >= 0) {
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        if (!staysEscaped(byte)) {
          out.push_back(static_cast<char>(byte));
          i += 2;
          continue;
        }
      }
    }
    out.push_back(c);
  }
  dropTrailingDot(out, hostStart);
  out.append(proxyUrl.substr(authorityEnd));
  return out;
}

}  // namespace urlskip::cli
