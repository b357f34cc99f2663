/*
 * Sorts one line of a block list into names or a reason for having none. parseListLine picks the
 * parser by format; each parser first clears the names and local count of the caller's ParsedLine,
 * so one object can serve a whole file and keep its vector's storage. Plain and hosts lines are
 * cut at '#' and split into words, while ad-blocking rules are matched from the left, one part
 * after the other. The names are views into the line, so they must be used or copied before its
 * buffer changes.
 */
#include "tools/dbtools/list_formats.h"

namespace urlskip::dbtools {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Cuts at the first '#' wherever it stands, also inside a word: "ads.example#x" leaves
// "ads.example".
std::string_view withoutComment(std::string_view line) {
  const size_t hash = line.find('#');
  return hash == std::string_view::npos ? line : line.substr(0, hash);
}

// Appends to the vector without clearing it; runs of blanks give no empty words.
void splitWords(std::string_view text, std::vector<std::string_view>* words) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (i > start) words->push_back(text.substr(start, i - start));
  }
}

// An IPv4 or IPv6 address as a hosts file writes it (not validated further: the names matter).
bool isAddressWord(std::string_view word) {
  bool colon = false;
  bool digit = false;
  for (const char c : word) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == ':') {
      colon = true;
    } else if (c == '.') {
    } else if (!((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '%')) {
      return false;
    }
  }
  return colon || digit;
}

bool isLocalName(std::string_view name) {
  static constexpr std::string_view kLocal[] = {
      "localhost",     "localhost.localdomain", "local",        "broadcasthost",
      "ip6-localhost", "ip6-loopback",          "ip6-localnet", "ip6-mcastprefix",
      "ip6-allnodes",  "ip6-allrouters",        "ip6-allhosts", "0.0.0.0"};
  for (const std::string_view local : kLocal) {
    if (name.size() != local.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      // Only the listed name is folded, so the entries of kLocal must be lower-case.
      const char c = (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<char>(name[i] + 32) : name[i];
      same = c == local[i];
    }
    if (same) return true;
  }
  return false;
}

// Options that widen or keep what a domain rule blocks.
bool isNonNarrowingOption(std::string_view option) {
  // Compared exactly, case included. Whatever is not named here, an empty or unknown option too,
  // counts as narrowing, so the rule is left out rather than widened.
  return option == "important" || option == "all" || option == "document" || option == "doc";
}

bool isThirdPartyOption(std::string_view option) {
  return option == "third-party" || option == "3p";
}

// A line that is nothing but a host name: the bytes of host names, at least one dot, a letter
// or digit at both ends. Whether the name is reachable is the reduction's business; this only
// tells a host rule from a URL pattern ("-ad-banner.", "_300x250.", "/ads/", "ad.js$script").
bool isBareHostName(std::string_view rule) {
  const auto isEnd = [](char ch) {
    // Where char is signed, bytes of 0x80 and above are negative, and without the cast the last
    // test would miss them.
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
  };
  if (rule.empty() || !isEnd(rule.front()) || !isEnd(rule.back()) ||
      rule.find('.') == std::string_view::npos) {
    return false;
  }
  for (const char ch : rule) {
    const auto c = static_cast<unsigned char>(ch);
    const bool hostByte = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c >= 0x80;
    if (!hostByte) return false;
  }
  return true;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a new LineNote
// without a text. The views returned are of string literals and stay valid.
std::string_view lineNoteName(LineNote note) {
  switch (note) {
    case LineNote::kNames: return "names";
    case LineNote::kBlank: return "blank or comment";
    case LineNote::kMalformed: return "malformed";
    case LineNote::kNotDomainRule: return "not a domain rule";
    case LineNote::kExceptionRule: return "exception rule";
    case LineNote::kNarrowingOptions: return "rule with narrowing options";
    case LineNote::kBareHost: return "bare host rule";
    case LineNote::kThirdParty: return "third-party rule taken";
  }
  return "?";
}

std::string_view lineNoteKey(LineNote note) {
  switch (note) {
    case LineNote::kNames: return "names";
    case LineNote::kBlank: return "blank";
    case LineNote::kMalformed: return "malformed";
    case LineNote::kNotDomainRule: return "notDomainRule";
    case LineNote::kExceptionRule: return "exceptionRule";
    case LineNote::kNarrowingOptions: return "narrowingOptions";
    case LineNote::kBareHost: return "bareHost";
    case LineNote::kThirdParty: return "thirdPartyTaken";
  }
  return "?";
}

void parsePlainLine(std::string_view line, ParsedLine* out) {
  out->names.clear();
  out->localNames = 0;
  splitWords(withoutComment(line), &out->names);
  if (out->names.empty()) {
    out->note = LineNote::kBlank;
  } else if (out->names.size() > 1) {
    out->names.clear();
    out->note = LineNote::kMalformed;
  } else {
    out->note = LineNote::kNames;
  }
}

void parseHostsLine(std::string_view line, ParsedLine* out) {
  out->names.clear();
  out->localNames = 0;
  std::vector<std::string_view> words;
  splitWords(withoutComment(line), &words);
  if (words.empty()) {
    out->note = LineNote::kBlank;
    return;
  }
  // An address alone is malformed too, as is a line that starts with a name.
  if (words.size() < 2 || !isAddressWord(words[0])) {
    out->note = LineNote::kMalformed;
    return;
  }
  for (size_t i = 1; i < words.size(); ++i) {
    if (isLocalName(words[i])) {
      ++out->localNames;
    } else {
      out->names.push_back(words[i]);
    }
  }
  out->note = LineNote::kNames;
}

// The order of the tests matters: comments and "@@" exceptions go first, then bare hosts, then
// "||" rules. For example "||ads.example^$important,3p" has the name "ads.example" and two
// options; with takeThirdParty it ends as kThirdParty with that name, without it as
// kNarrowingOptions with none.
void parseAdblockLine(std::string_view line, ParsedLine* out, const ListOptions& listOptions) {
  out->names.clear();
  out->localNames = 0;
  const std::string_view rule = trim(line);
  if (rule.empty() || rule[0] == '!' || rule[0] == '[') {
    out->note = LineNote::kBlank;
    return;
  }
  if (rule.substr(0, 2) == "@@") {
    out->note = LineNote::kExceptionRule;
    return;
  }
  if (isBareHostName(rule)) {
    out->names.push_back(rule);
    out->note = LineNote::kBareHost;
    return;
  }
  // Set ahead of the returns below, so each part that does not fit leaves the line as
  // kNotDomainRule.
  out->note = LineNote::kNotDomainRule;
  if (rule.substr(0, 2) != "||") return;
  std::string_view rest = rule.substr(2);
  const size_t caret = rest.find('^');
  if (caret == std::string_view::npos || caret == 0) return;
  const std::string_view name = rest.substr(0, caret);
  // A wildcard, path or port before the '^' means more than a domain, so "||ads.*.example^" is
  // refused.
  if (name.find_first_of("*/|$^:@?#=~") != std::string_view::npos) return;
  rest = rest.substr(caret + 1);
  if (!rest.empty() && rest[0] == '|') rest.remove_prefix(1);
  if (!rest.empty()) {
    // Only options may follow the separator; "||ads.example^/x" is a path rule and stays
    // kNotDomainRule.
    if (rest[0] != '$') return;
    std::string_view options = rest.substr(1);
    bool thirdParty = false;
    // One narrowing option is enough to drop the rule, wherever it stands in the list. On the last
    // option comma is npos, and substr then takes all that is left.
    for (;;) {
      const size_t comma = options.find(',');
      const std::string_view option = options.substr(0, comma);
      // With takeThirdParty unset, "third-party" falls through to the next test and counts as
      // narrowing.
      if (listOptions.takeThirdParty && isThirdPartyOption(option)) {
        thirdParty = true;
      } else if (!isNonNarrowingOption(option)) {
        out->note = LineNote::kNarrowingOptions;
        return;
      }
      if (comma == std::string_view::npos) break;
      options = options.substr(comma + 1);
    }
    if (thirdParty) {
      // The name is added only after all options have passed, so a rule refused halfway leaves
      // names empty.
      out->names.push_back(name);
      out->note = LineNote::kThirdParty;
      return;
    }
  }
  out->names.push_back(name);
  out->note = LineNote::kNames;
}

void parseListLine(ListFormat format, std::string_view line, ParsedLine* out,
                   const ListOptions& options) {
  switch (format) {
    case ListFormat::kHosts: parseHostsLine(line, out); return;
    case ListFormat::kAdblock: parseAdblockLine(line, out, options); return;
    // Native lines are read by the same rule as plain ones: one name, with '#' for comments.
    case ListFormat::kPlain:
    case ListFormat::kNative: parsePlainLine(line, out); return;
  }
}

}  // namespace urlskip::dbtools
