/*
 * Cuts a request line into channel ID, URL and decoded arguments. parseRequestLine() takes fields
 * off the front one by one, and takes the ID before it tests for any error, so that an error reply
 * can still be matched to its request. The fields are views into the caller's line until they are
 * copied into the request.
 */
#include "tools/cli/squid/squid_helper_request.h"

namespace urlskip::cli {
namespace {

bool isFieldSeparator(char c) { return c == ' ' || c == '\t'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isChannelId(std::string_view field) {
  // A field of 21 digits is therefore not an ID and is taken as the URL.
  if (field.empty() || field.size() > kMaxIdLength) return false;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits off the next field; `rest` keeps what follows it.
std::string_view nextField(std::string_view* rest) {
  size_t begin = 0;
  while (begin < rest->size() && isFieldSeparator((*rest)[begin])) ++begin;
  size_t end = begin;
  while (end < rest->size() && !isFieldSeparator((*rest)[end])) ++end;
  const std::string_view field = rest->substr(begin, end - begin);
  *rest = rest->substr(end);
  return field;
}

}  // namespace

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      // "%2C" gives 2 * 16 + 12 = 44, a comma. Decoded bytes are not looked at again, so "%2541"
      // becomes "%41" and stays so.
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

HelperRequest parseRequestLine(std::string_view line, bool truncated) {
  HelperRequest request;
  // On a truncated line the last byte is just where the cut fell, not the line's end.
  if (!truncated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view rest = line;
  std::string_view field = nextField(&rest);
  if (isChannelId(field)) {
    // An all-digit field that ends a truncated line may be the start of a longer field.
    if (!(truncated && rest.empty())) {
      request.hasId = true;
      request.id = std::string(field);
      field = nextField(&rest);
    }
  }
  if (truncated) {
    request.error = "request line too long";
    return request;
  }
  if (line.find('\0') != std::string_view::npos) {
    request.error = "request line holds a NUL byte";
    return request;
  }
  // "12 " has an ID but no URL; only a line with no bytes at all counts as empty.
  if (field.empty()) {
    request.error = line.empty() ? "empty request line" : "request line has no URL";
    return request;
  }
  request.url = std::string(field);
  // The proxy sends "-" for an ACL without arguments.
  for (field = nextField(&rest); !field.empty(); field = nextField(&rest)) {
    // Compared before decoding, so an escaped "%2D" is kept as a real argument "-".
    if (field != "-") request.arguments.push_back(percentDecode(field));
  }
  return request;
}

}  // namespace urlskip::cli
