/*
 * Turns a listed name into the entry name the lookup will ask for, or into a reason for skipping
 * it. reduceListedName folds case and trailing dots first, because the checks after it accept
 * lower-case only, then sorts out addresses, and last asks extractHost and chooseDomain where the
 * registrable domain starts. Using the lookup's own functions keeps entries and lookups in step.
 * isInternationalised and otherSpelling work on names apart from that path, for hosts that may be
 * spelled in two ways.
 */
#include "tools/dbtools/name_reduction.h"

#include "src/base/text_buffer.h"
#include "src/url/punycode.h"
#include "src/url/suffix_match.h"
#include "src/url/url_host.h"

namespace urlskip::dbtools {
namespace {

constexpr size_t kMaxNameLength = 253;
constexpr size_t kMaxLabelLength = 63;

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Upper-case letters are missing on purpose of the order: the caller has lowered them already.
bool isHostByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c >= 0x80;
}

bool hasLabelPrefix(std::string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
         (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

// Labels of 1 to 63 bytes of letters, digits, '-', '_' or UTF-8; at most 253 bytes in all.
bool isHostName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  size_t labelLength = 0;
  bool nonAscii = false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '.') {
      if (labelLength == 0) return false;
      labelLength = 0;
      continue;
    }
    // The count rises before the comparison, so a label's 63rd byte passes and its 64th fails.
    if (!isHostByte(c) || ++labelLength > kMaxLabelLength) return false;
    nonAscii = nonAscii || c >= 0x80;
  }
  if (labelLength == 0) return false;
  std::u32string codePoints;
  // The decoding serves only as a check that the UTF-8 is well formed; the code points are
  // dropped.
  return !nonAscii || decodeUtf8(name, codePoints);
}

// Digits, dots and hex digits after "0x" only: a form a resolver reads as an address.
bool looksLikeAddress(std::string_view name) {
  // "3232235777" and "0x7f.1" are address forms, while "dead.beef" is not, as hex letters count
  // only in a name with "0x". At least one digit is needed.
  bool digit = false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= '0' && c <= '9') {
      digit = true;
      continue;
    }
    const bool hexPrefix = c == 'x' && i > 0 && name[i - 1] == '0';
    const bool hexDigit = c >= 'a' && c <= 'f' && name.find("0x") != std::string_view::npos;
    if (c != '.' && !hexPrefix && !hexDigit) return false;
  }
  return digit;
}

}  // namespace

std::string_view skipReasonName(SkipReason reason) {
  switch (reason) {
    case SkipReason::kPublicSuffix: return "public suffix";
    case SkipReason::kAddressForm: return "address form never looked up";
    case SkipReason::kNoKnownSuffix: return "no known public suffix";
    case SkipReason::kInvalidName: return "not a host name";
    case SkipReason::kControlBytes: return "control bytes";
  }
  return "?";
}

std::string_view skipReasonKey(SkipReason reason) {
  switch (reason) {
    case SkipReason::kPublicSuffix: return "publicSuffix";
    case SkipReason::kAddressForm: return "addressForm";
    case SkipReason::kNoKnownSuffix: return "noKnownSuffix";
    case SkipReason::kInvalidName: return "invalidName";
    case SkipReason::kControlBytes: return "controlBytes";
  }
  return "?";
}

bool reduceListedName(std::string_view listed, ReducedName* out, SkipReason* reason) {
  // Every field is reset, so the same ReducedName can be used for name after name. After a failure
  // it holds the name as far as it was folded, which is no entry name.
  out->name.assign(listed);
  out->folded = false;
  out->wwwFolded = false;
  out->ownHostUnreachable = false;
  out->lookedUpAs.clear();
  out->domainStart = 0;
  std::string& name = out->name;
  for (char& c : name) {
    if (isControl(static_cast<unsigned char>(c))) {
      *reason = SkipReason::kControlBytes;
      return false;
    }
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 0x20);
      out->folded = true;
    }
  }
  // Drops all trailing dots, so "Example.COM.." becomes "example.com"; a name of dots alone
  // becomes empty and fails as kInvalidName.
  while (!name.empty() && name.back() == '.') {
    name.pop_back();
    out->folded = true;
  }
  if (name.find(':') != std::string::npos || (name.size() > 1 && name.front() == '[')) {
    *reason = SkipReason::kAddressForm;  // IPv6: the lookup cuts the host at its last ':'
    return false;
  }
  if (!isHostName(name)) {
    *reason = SkipReason::kInvalidName;
    return false;
  }
  if (isDottedIpv4(name)) return true;  // the lookup looks the whole address up
  if (looksLikeAddress(name)) {
    *reason = SkipReason::kAddressForm;
    return false;
  }

  InlineText<256> workingCopy;
  const Result<HostView> host = extractHost(name, workingCopy);
  if (!host.ok()) {
    *reason = SkipReason::kInvalidName;
    return false;
  }
  const Result<DomainChoice> choice = chooseDomain(*host);
  if (!choice.ok()) {
    switch (choice.error().kind()) {
      case LookupErrorKind::TLDLabelsNotEqual: *reason = SkipReason::kPublicSuffix; break;
      case LookupErrorKind::NoMatchingTLD: *reason = SkipReason::kNoKnownSuffix; break;
      default: *reason = SkipReason::kInvalidName; break;
    }
    return false;
  }
  size_t domainStart = name.size() - choice->domain.size();
  // The descent never takes a leading www label in, so a URL of such a host looks up its parent.
  if (host->wwwLength != 0 && domainStart >= host->wwwLength) {
    if (host->wwwLength == 4) {  // exactly "www.": the site itself
      name.erase(0, host->wwwLength);
      domainStart -= host->wwwLength;
      out->folded = true;
      out->wwwFolded = true;
    } else {
      // "www1.example.com" keeps its name and a domainStart of 5, and lookedUpAs becomes
      // "example.com".
      out->ownHostUnreachable = true;
      out->lookedUpAs = name.substr(host->wwwLength);
    }
  }
  out->domainStart = domainStart;
  return true;
}

// Tests label by label, since an "xn--" prefix counts at the start of any label, as in
// "shop.xn--abc.com", but not in the middle of one.
bool isInternationalised(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    const std::string_view label = name.substr(start, dot - start);
    if (hasLabelPrefix(label)) return true;
    for (const char c : label) {
      if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    start = dot + 1;
  }
  return false;
}

bool otherSpelling(std::string_view name, std::string* other) {
  for (const char c : name) {
    // One byte of 0x80 or above decides the direction, so a name that mixes UTF-8 and "xn--"
    // labels goes to ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return nameToAscii(name, *other);
  }
  return nameToUnicode(name, *other);
}

}  // namespace urlskip::dbtools
