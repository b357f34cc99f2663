#include "tools/suffixgen/suffix_rules.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "src/db/domain_key.h"
#include "src/url/punycode.h"

namespace urlskip::suffixgen {
namespace {

// The lookup index of the core stores entry positions in 16 bits.
constexpr size_t kMaxEntries = 65535;
// Text lengths are stored in 8 bits.
constexpr size_t kMaxTextLength = 255;

enum class RuleForm { normal, wildcard, exception };

struct Rule {
  RuleForm form;
  std::string text;      // without "*." or "!", lower-case ASCII
  std::string fullText;  // with its prefix
  std::string origin;    // "<file>:<line>", for messages
};

struct ListLine {
  std::string_view rule;  // the first word of the line
  size_t lineNumber;
};

enum class Section { none, icann, privateDomains };

std::string_view trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Calls `onRule(section, rule, lineNumber)` for each rule line; comments start with "//".
template <typename OnRule>
void forEachRuleLine(std::string_view text, OnRule onRule) {
  Section section = Section::none;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(start, end - start));
    ++lineNumber;
    start = end + 1;
    if (line.empty()) continue;
    if (line.substr(0, 2) == "//") {
      if (line.find("===BEGIN ICANN DOMAINS===") != std::string_view::npos) {
        section = Section::icann;
      } else if (line.find("===BEGIN PRIVATE DOMAINS===") != std::string_view::npos) {
        section = Section::privateDomains;
      } else if (line.find("===END ") != std::string_view::npos) {
        section = Section::none;
      }
      continue;
    }
    onRule(section, line.substr(0, line.find_first_of(" \t")), lineNumber);
  }
}

bool isRuleByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Parses one rule into `rule`; false with a message in `error`.
bool parseRule(std::string_view raw, std::string origin, Rule& rule, std::string& error) {
  std::string lowered(raw);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  std::string_view body = lowered;
  rule.form = RuleForm::normal;
  if (body.substr(0, 1) == "!") {
    rule.form = RuleForm::exception;
    body.remove_prefix(1);
  } else if (body.substr(0, 2) == "*.") {
    rule.form = RuleForm::wildcard;
    body.remove_prefix(2);
  }
  if (!nameToAscii(body, rule.text)) {
    error = origin + ": malformed UTF-8 in rule '" + std::string(raw) + "'";
    return false;
  }
  // Non-empty labels of [a-z0-9-] only.
  bool valid = !rule.text.empty() && rule.text.front() != '.' && rule.text.back() != '.' &&
               rule.text.find("..") == std::string::npos;
  for (const char c : rule.text) valid = valid && (c == '.' || isRuleByte(c));
  if (!valid) {
    error = origin + ": rule '" + std::string(raw) +
            "' is not a dotted name (a '*' may only stand as a leading \"*.\" label)";
    return false;
  }
  rule.fullText = (rule.form == RuleForm::exception  ? "!"
                   : rule.form == RuleForm::wildcard ? "*."
                                                     : "") +
                  rule.text;
  rule.origin = std::move(origin);
  return true;
}

const char* kindName(SuffixKind kind) {
  switch (kind) {
    case SuffixKind::plainRule: return "plain";
    case SuffixKind::exceptionRule: return "exception";
    case SuffixKind::wildcardRule: return "wildcard";
    case SuffixKind::branchRule: return "branch";
  }
  return "?";
}

// The proper suffixes of a dotted name, shortest first ("a.b.c" -> "c", "b.c").
std::vector<std::string_view> properSuffixes(std::string_view text) {
  std::vector<std::string_view> suffixes;
  for (size_t i = text.size(); i-- > 0;) {
    if (text[i] == '.') suffixes.push_back(text.substr(i + 1));
  }
  return suffixes;
}

using KindsByText = std::map<std::string, SuffixKind, std::less<>>;

// Follows the core's suffix walk over the entry's own text: true when the walk, given a host
// that ends in `text`, would look `text` up.
bool walkReaches(std::string_view text, const KindsByText& kinds) {
  bool matched = false;
  const std::vector<std::string_view> suffixes = properSuffixes(text);
  for (size_t i = 0; i < suffixes.size(); ++i) {
    const auto found = kinds.find(suffixes[i]);
    if (found == kinds.end()) {
      if (matched) return false;
      continue;
    }
    matched = true;
    if (found->second == SuffixKind::branchRule) continue;
    // A wildcard entry ends the walk after looking up one more label: the extended name.
    return found->second == SuffixKind::wildcardRule && i + 1 == suffixes.size();
  }
  return true;
}

}  // namespace

uint32_t ruleHash(std::string_view text) {
  uint32_t hash = 0;
  uint32_t multiplier = 63689;
  for (const char c : text) {
    hash = hash * multiplier + static_cast<unsigned char>(c);
    multiplier *= 378551;
  }
  return hash;
}

bool buildSuffixTable(std::string_view listText, std::string_view privateSelection,
                      std::vector<TableEntry>& entries, TableSummary& summary, std::string& error) {
  entries.clear();
  summary = TableSummary();
  std::vector<Rule> rules;
  std::set<std::string, std::less<>> privateRules;  // raw texts of the private section
  bool sawIcann = false;

  forEachRuleLine(listText, [&](Section section, std::string_view raw, size_t lineNumber) {
    if (!error.empty()) return;
    if (section == Section::icann) {
      sawIcann = true;
      Rule rule;
      if (!parseRule(raw, "list:" + std::to_string(lineNumber), rule, error)) return;
      rules.push_back(std::move(rule));
      ++summary.icannRules;
    } else if (section == Section::privateDomains) {
      privateRules.emplace(raw);
    }
  });
  if (!error.empty()) return false;
  if (!sawIcann || privateRules.empty()) {
    error = "the list has no ICANN section or no private section";
    return false;
  }

  forEachRuleLine(privateSelection, [&](Section, std::string_view raw, size_t lineNumber) {
    if (!error.empty()) return;
    const std::string origin = "selection:" + std::to_string(lineNumber);
    if (privateRules.find(raw) == privateRules.end()) {
      error = origin + ": '" + std::string(raw) + "' is not a rule of the list's private section";
      return;
    }
    Rule rule;
    if (!parseRule(raw, origin, rule, error)) return;
    rules.push_back(std::move(rule));
    ++summary.privateRules;
  });
  if (!error.empty()) return false;

  // Every text by form, rejecting rules given twice.
  std::map<std::string, const Rule*, std::less<>> normal, wildcard, exception;
  std::set<std::string, std::less<>> hasLongerRule;
  for (const Rule& rule : rules) {
    auto& byForm = rule.form == RuleForm::normal     ? normal
                   : rule.form == RuleForm::wildcard ? wildcard
                                                     : exception;
    const auto [existing, inserted] = byForm.emplace(rule.text, &rule);
    if (!inserted) {
      error = rule.origin + ": rule '" + rule.fullText + "' is already given at " +
              existing->second->origin;
      return false;
    }
    for (const std::string_view suffix : properSuffixes(rule.fullText)) {
      hasLongerRule.emplace(suffix);
    }
  }
  for (const auto& [text, rule] : exception) {
    const size_t dot = text.find('.');
    if (normal.count(text) != 0 || wildcard.count(text) != 0) {
      error = rule->origin + ": exception '" + rule->fullText + "' is also a rule of its own";
      return false;
    }
    if (dot == std::string::npos || wildcard.count(std::string_view(text).substr(dot + 1)) == 0) {
      error = rule->origin + ": exception '" + rule->fullText + "' has no wildcard rule '*." +
              (dot == std::string::npos ? std::string() : text.substr(dot + 1)) + "'";
      return false;
    }
  }

  KindsByText kinds;
  for (const auto& [text, rule] : wildcard) kinds.emplace(text, SuffixKind::wildcardRule);
  for (const auto& [text, rule] : exception) kinds.emplace(text, SuffixKind::exceptionRule);
  for (const auto& [text, rule] : normal) {
    if (wildcard.count(text) != 0) {
      ++summary.mergedStems;  // one wildcard entry stands for both rules
      continue;
    }
    kinds.emplace(text,
                  hasLongerRule.count(text) != 0 ? SuffixKind::branchRule : SuffixKind::plainRule);
  }

  for (const auto& [text, kind] : kinds) {
    entries.push_back(TableEntry{text, ruleHash(text), kind, domainKey(text)});
    switch (kind) {
      case SuffixKind::plainRule: ++summary.plain; break;
      case SuffixKind::branchRule: ++summary.branch; break;
      case SuffixKind::wildcardRule: ++summary.wildcard; break;
      case SuffixKind::exceptionRule: ++summary.exception; break;
    }
    if (!walkReaches(text, kinds)) summary.unreachable.push_back(text);
  }
  std::sort(entries.begin(), entries.end(),
            [](const TableEntry& a, const TableEntry& b) { return a.hash < b.hash; });

  if (entries.size() > kMaxEntries) {
    error = std::to_string(entries.size()) + " entries, more than the lookup index can address (" +
            std::to_string(kMaxEntries) + ")";
    return false;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].text.size() > kMaxTextLength) {
      error = "'" + entries[i].text + "' is longer than a table text may be (" +
              std::to_string(kMaxTextLength) + " bytes)";
      return false;
    }
    if (entries[i].hash == 0) {
      error = "'" + entries[i].text + "' hashes to 0, the hash of the empty text";
      return false;
    }
    if (i > 0 && entries[i - 1].hash >= entries[i].hash) {
      error = "hash collision: '" + entries[i - 1].text + "' and '" + entries[i].text +
              "' both hash to " + std::to_string(entries[i].hash);
      return false;
    }
  }
  return true;
}

std::string renderTableSource(const std::vector<TableEntry>& entries, const TableSummary& summary,
                              std::string_view listName, std::string_view selectionName) {
  std::string out;
  char line[160];
  // The first line is the widely recognised generated-file marker, which editors, linters and
  // code review tools match to keep their hands off the file.
  out += "// Code generated by urlskip_suffixgen. DO NOT EDIT.\n";
  out += "//\n";
  out += "// The built-in public-suffix table, made from the inputs below by tools/suffixgen.\n";
  out += "//\n";
  std::snprintf(line, sizeof line,
                "// Inputs: %.*s, all %zu rules of its ICANN section;\n"
                "//         %.*s, %zu rules of its private section.\n",
                static_cast<int>(listName.size()), listName.data(), summary.icannRules,
                static_cast<int>(selectionName.size()), selectionName.data(), summary.privateRules);
  out += line;
  std::snprintf(line, sizeof line,
                "// %zu entries sorted by hash: %zu plain, %zu branch, %zu wildcard, %zu "
                "exception.\n",
                entries.size(), summary.plain, summary.branch, summary.wildcard, summary.exception);
  out += line;
  out += "#include \"src/url/suffix_table.h\"\n\nnamespace urlskip {\n\n";

  out += "const uint32_t suffixHashes[] = {\n";
  for (const TableEntry& entry : entries) {
    std::snprintf(line, sizeof line, "    0x%08Xu,  // %s, %s\n", entry.hash, entry.text.c_str(),
                  kindName(entry.kind));
    out += line;
  }
  out += "};\n\nconst uint8_t suffixKinds[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i % 16 == 0) out += "    ";
    out += std::to_string(static_cast<unsigned>(entries[i].kind));
    out += ",";
    out += (i % 16 == 15 || i + 1 == entries.size()) ? "\n" : " ";
  }
  out += "};\n\n";

  out += "const uint64_t suffixDomainKeys[] = {\n";
  for (const TableEntry& entry : entries) {
    std::snprintf(line, sizeof line, "    0x%016llXull,  // %s\n",
                  static_cast<unsigned long long>(entry.domainKey), entry.text.c_str());
    out += line;
  }
  out += "};\n\n";

  // The texts, packed in entry order into rows of kSuffixTextRowBytes (each row's string stays
  // well below the length every compiler must accept); no text crosses a row. Rule texts are
  // lower-case ASCII letters, digits, '-' and '.': nothing to escape.
  std::vector<size_t> starts;
  out += "const char suffixTextBytes[][" + std::to_string(kSuffixTextRowBytes) + "] = {\n";
  size_t row = 0;
  size_t column = 0;
  out += "    // row 0\n";
  for (const TableEntry& entry : entries) {
    // Room for the row string's terminating NUL.
    if (column + entry.text.size() >= kSuffixTextRowBytes) {
      ++row;
      column = 0;
      out += "    ,\n    // row " + std::to_string(row) + "\n";
    }
    starts.push_back(row * kSuffixTextRowBytes + column);
    column += entry.text.size();
    out += "    \"" + entry.text + "\"\n";
  }
  out += "};\n\nconst uint32_t suffixTextStarts[] = {\n";
  for (size_t i = 0; i < starts.size(); ++i) {
    if (i % 10 == 0) out += "    ";
    out += std::to_string(starts[i]);
    out += ",";
    out += (i % 10 == 9 || i + 1 == starts.size()) ? "\n" : " ";
  }
  out += "};\n\nconst uint8_t suffixTextLengths[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i % 16 == 0) out += "    ";
    out += std::to_string(entries[i].text.size());
    out += ",";
    out += (i % 16 == 15 || i + 1 == entries.size()) ? "\n" : " ";
  }
  out += "};\n\n";
  const std::string count = std::to_string(entries.size());
  out += "const size_t suffixTableSize = " + count + ";\n";
  out += "static_assert(sizeof(suffixHashes) / sizeof(suffixHashes[0]) == " + count + ");\n";
  out += "static_assert(sizeof(suffixKinds) == " + count + ");\n";
  out +=
      "static_assert(sizeof(suffixDomainKeys) / sizeof(suffixDomainKeys[0]) == " + count + ");\n";
  out +=
      "static_assert(sizeof(suffixTextStarts) / sizeof(suffixTextStarts[0]) == " + count + ");\n";
  out += "static_assert(sizeof(suffixTextLengths) == " + count + ");\n";
  out += "static_assert(sizeof(suffixTextBytes) / sizeof(suffixTextBytes[0]) == " +
         std::to_string(row + 1) + ");\n";
  out += "// The lookup index stores entry positions in 16 bits.\n";
  out += "static_assert(" + count + " <= " + std::to_string(kMaxEntries) + ");\n";
  out += "\n}  // namespace urlskip\n";
  return out;
}

}  // namespace urlskip::suffixgen
