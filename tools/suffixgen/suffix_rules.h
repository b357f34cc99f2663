// Building the built-in suffix table from a Public Suffix List file and our selection of its
// private-section rules.
//
// Which rules go in: every rule of the list's ICANN section, plus each rule named in the
// selection file, which must be a rule of the list's private section. Rule texts are lower-case
// ASCII; labels in other scripts are converted to their xn-- form.
//
// How a rule becomes an entry:
//  - "*.X" -> text X, wildcardRule; "!X" -> text X, exceptionRule.
//  - any other rule X -> branchRule when the list holds a longer rule ending in "." X, else
//    plainRule.
//  - When X is both a rule of its own and the stem of "*.X", the two become one wildcardRule
//    entry: the walk treats a wildcard stem that is the whole rest of the host as a public
//    suffix anyway, and for longer hosts the wildcard is the longer, prevailing rule. A branch
//    entry would be wrong there, since it lets the walk go on past the wildcard.
//
// Checks that fail the build (with a message naming the rules involved): malformed lines or
// UTF-8, a '*' anywhere but a leading "*." label, a rule given twice, an exception that is also
// a normal or wildcard rule, an exception without its wildcard, a selected private rule that is
// not in the private section, two texts with the same hash, a text hashing to 0, a text longer
// than 255 bytes, and more entries than the lookup index can address.
#ifndef URLSKIP_TOOLS_SUFFIXGEN_SUFFIX_RULES_H_
#define URLSKIP_TOOLS_SUFFIXGEN_SUFFIX_RULES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/url/suffix_table.h"

namespace urlskip::suffixgen {

struct TableEntry {
  std::string text;
  uint32_t hash;
  SuffixKind kind;
  uint64_t domainKey;  // the database's key of `text`
};

struct TableSummary {
  size_t icannRules = 0;
  size_t privateRules = 0;
  size_t plain = 0;
  size_t branch = 0;
  size_t wildcard = 0;
  size_t exception = 0;
  size_t mergedStems = 0;  // texts that were both a rule and a wildcard stem
  // Entries the suffix walk can never reach, because a shorter suffix of theirs is missing from
  // the table while a still shorter one is present (a miss after a match ends the walk).
  std::vector<std::string> unreachable;
};

// The table's hash, independent of the core's implementation.
uint32_t ruleHash(std::string_view text);

// Builds the entries, sorted by hash. Returns false with a message in `error`.
bool buildSuffixTable(std::string_view listText, std::string_view privateSelection,
                      std::vector<TableEntry>& entries, TableSummary& summary, std::string& error);

// The C++ source of src/url/suffix_table_data.cc; its header comment names the two inputs by the
// given names (file names only, never paths).
std::string renderTableSource(const std::vector<TableEntry>& entries, const TableSummary& summary,
                              std::string_view listName, std::string_view selectionName);

}  // namespace urlskip::suffixgen

#endif  // URLSKIP_TOOLS_SUFFIXGEN_SUFFIX_RULES_H_
