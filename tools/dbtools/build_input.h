// The text input of `urlskip db build`, turned into the tables of a database file.
//
// One domain per line, columns separated by tabs or runs of spaces:
//   NAME  CATEGORIES  [FLAGS]
// NAME is the exact name the lookup hashes: lower case, no upper-case letters allowed.
// CATEGORIES is a comma list of numbers 0..127, or "-" for none. FLAGS is a comma list of flag
// names (see domain_flags.h) and/or numbers such as 0x00820000 that set bits 16..31; "-" or
// nothing for none. '#' starts a comment that runs to the end of the line; blank lines are
// skipped.
//
// Equal category lists (after removing repeated numbers, order kept) share one combination;
// combinations are numbered from 1 in order of first use. Entries are sorted by unsigned key.
#ifndef URLSKIP_TOOLS_DBTOOLS_BUILD_INPUT_H_
#define URLSKIP_TOOLS_DBTOOLS_BUILD_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dbtools/category_names.h"
#include "tools/dbtools/raw_database.h"

namespace urlskip::dbtools {

struct BuildOptions {
  int idSize = 0;  // 2 or 4; 0 picks 2 when every offset fits in 16 bits, else 4
};

struct BuildInputName {
  std::string name;
  uint32_t value;
  size_t line;
};

struct BuildOutput {
  RawDatabase db;
  std::vector<BuildInputName> names;  // in input order
  size_t categoriesAbove90 = 0;       // category numbers the lookup reports and skips
};

// One line of the input, parsed. `name` is a view into the line.
struct BuildLine {
  std::string_view name;
  std::vector<uint8_t> categories;  // repeats removed, order kept; empty for "-"
  uint32_t flags = 0;               // bits 16..31
  size_t categoriesAbove90 = 0;     // numbers the lookup reports and skips
};

// Parses one line. Returns false for a blank or comment line with *error empty, or for a bad
// line with the reason in *error (without a location). Category columns may name categories of
// `names` when it is given.
bool parseBuildLine(std::string_view line, const CategoryNames* names, BuildLine* out,
                    std::string* error);

// Parses a comma list of flag names and numbers setting bits 16..31 ("-" for none) into *flags.
// On failure returns false with the reason in *error.
bool parseFlagList(std::string_view text, uint32_t* flags, std::string* error);

// Parses `text` (read from `inputName`, used in messages as "inputName:line: ...").
// On failure returns false with one message in *error.
bool buildFromText(std::string_view text, const std::string& inputName, const BuildOptions& options,
                   BuildOutput* out, std::string* error);

// The names of a list file: the first column of each line that is not blank or a comment, so a
// plain list of names and a build input both serve.
std::vector<std::string> namesFromList(std::string_view text);

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_BUILD_INPUT_H_
