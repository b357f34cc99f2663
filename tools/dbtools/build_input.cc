/*
 * Turns lines of "NAME CATEGORIES [FLAGS]" into the tables of a RawDatabase. buildFromText hands
 * each line to parseBuildLine, gives every distinct category list an id, joins id and flags into
 * one value, and sorts the entries by key. Failures come back as false with a text in *error, but
 * false with an empty error from parseBuildLine marks a line without content, which is skipped.
 * Columns and parsed names are views into the input text, which has to outlive them. namesFromList
 * shares only the splitting into columns and checks nothing.
 */
#include "tools/dbtools/build_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <unordered_map>

#include "tools/dbtools/domain_flags.h"
#include "tools/dbtools/line_reader.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::dbtools {
namespace {

constexpr size_t kMaxCombinations = 65535;  // ids are 16-bit, 0 meaning none
constexpr unsigned kMaxCategory = 127;

// '\r' counts as blank, so lines ending in CRLF parse like the others.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The columns of a line, comment removed.
std::vector<std::string_view> columnsOf(std::string_view line) {
  std::vector<std::string_view> columns;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    // '#' starts a comment only at the start of a column: "a.com 5 # ads" has two columns, while
    // "a.com#x 5" keeps "a.com#x" as its name.
    if (i >= line.size() || line[i] == '#') break;
    const size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    columns.push_back(line.substr(start, i - start));
  }
  return columns;
}

// Empty parts are kept, so "1,,2" gives three parts and the caller can reject the middle one.
std::vector<std::string_view> splitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parts;
}

// An unsigned number in decimal or 0x-hex, the whole text.
bool parseNumber(std::string_view text, uint64_t* value) {
  // The largest 64-bit number, 18446744073709551615, has 20 digits.
  if (text.empty() || text.size() > 20) return false;
  std::string copy(text);
  const bool hex = copy.size() > 2 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X');
  const char* begin = copy.c_str() + (hex ? 2 : 0);
  // strtoull would take a sign and turn "-1" into the largest value.
  if (*begin == '\0' || *begin == '-' || *begin == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(begin, &end, hex ? 16 : 10);
  if (*end != '\0' || errno != 0) return false;
  *value = parsed;
  return true;
}

std::string at(const std::string& inputName, size_t line) {
  return escapeText(inputName) + ":" + std::to_string(line) + ": ";
}

}  // namespace

// Adds to *flags without clearing it, so the caller sets the start value. Names and numbers may be
// mixed.
bool parseFlagList(std::string_view text, uint32_t* flags, std::string* error) {
  if (text == "-") return true;
  for (std::string_view part : splitCommas(text)) {
    if (const uint32_t mask = domainFlagByName(part); mask != 0) {
      *flags |= mask;
      continue;
    }
    uint64_t raw = 0;
    if (!parseNumber(part, &raw) || raw > UINT32_MAX) {
      *error = "unknown flag " + quoteText(part);
      return false;
    }
    // buildFromText puts the combination id into these bits: a flag value of 1 would turn id 4
    // into id 5.
    if ((raw & kCombinationIdMask) != 0) {
      *error = "flag value " + quoteText(part) +
               " sets bits 0-15; the combination id comes from the categories column";
      return false;
    }
    *flags |= static_cast<uint32_t>(raw);
  }
  return true;
}

// `names` may be null, and then only numbers are taken as categories.
bool parseBuildLine(std::string_view line, const CategoryNames* names, BuildLine* out,
                    std::string* error) {
  error->clear();
  const std::vector<std::string_view> columns = columnsOf(line);
  if (columns.empty()) return false;
  if (columns.size() < 2 || columns.size() > 3) {
    *error = "malformed line: expected NAME CATEGORIES [FLAGS], found " +
             std::to_string(columns.size()) + " column(s)";
    return false;
  }
  out->name = columns[0];
  out->categories.clear();
  out->flags = 0;
  out->categoriesAbove90 = 0;
  for (const char c : out->name) {
    if (c >= 'A' && c <= 'Z') {
      *error = "name " + quoteText(out->name) + " has upper-case letters; names must be lower case";
      return false;
    }
    // The cast lets bytes from 0x80 up pass where char is signed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      *error = "name " + quoteText(out->name) + " holds a control byte; it can never match";
      return false;
    }
  }
  if (columns[1] != "-") {
    for (std::string_view part : splitCommas(columns[1])) {
      uint64_t category = 0;
      // Numbers are tried first, so a category whose name is itself a number cannot be reached by
      // that name.
      if (!parseNumber(part, &category)) {
        const std::optional<unsigned> named =
            names != nullptr && !part.empty() ? names->numberOf(part) : std::nullopt;
        if (!named) {
          *error = "malformed category " + quoteText(part);
          return false;
        }
        category = *named;
      }
      if (category > kMaxCategory) {
        *error =
            "category " + std::to_string(category) + " is above " + std::to_string(kMaxCategory);
        return false;
      }
      const auto byte = static_cast<uint8_t>(category);
      // Repeats are dropped and the order is kept: "5,3,5" gives 5, 3. As the order stays, "3,5"
      // is another list with its own id.
      if (std::find(out->categories.begin(), out->categories.end(), byte) ==
          out->categories.end()) {
        out->categories.push_back(byte);
        if (byte > 90) ++out->categoriesAbove90;
      }
    }
  }
  if (columns.size() == 3 && !parseFlagList(columns[2], &out->flags, error)) return false;
  return true;
}

bool buildFromText(std::string_view text, const std::string& inputName, const BuildOptions& options,
                   BuildOutput* out, std::string* error) {
  *out = BuildOutput();
  // Keyed by the list's bytes as a string (ordered maps of byte vectors trip a g++ 12 warning).
  std::map<std::string, uint32_t> combinationIds;
  std::vector<std::vector<uint8_t>> combinations;
  std::unordered_map<std::string, size_t> lineOfName;

  text = withoutByteOrderMark(text);
  size_t lineNumber = 0;
  size_t start = 0;
  BuildLine parsed;
  // With <=, a text ending in a newline gets one more pass over an empty line, which is skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    ++lineNumber;
    start = end + 1;

    if (!parseBuildLine(line, nullptr, &parsed, error)) {
      if (error->empty()) continue;
      *error = at(inputName, lineNumber) + *error;
      return false;
    }
    const std::string where = at(inputName, lineNumber);
    const std::string name(parsed.name);
    if (auto [it, inserted] = lineOfName.emplace(name, lineNumber); !inserted) {
      *error = where + "name " + quoteText(name) + " is listed twice, on lines " +
               std::to_string(it->second) + " and " + std::to_string(lineNumber);
      return false;
    }

    uint32_t value = 0;
    out->categoriesAbove90 += parsed.categoriesAbove90;
    // Without categories the value keeps id 0, which means none.
    if (!parsed.categories.empty()) {
      const std::vector<uint8_t>& categories = parsed.categories;
      const std::string listKey(categories.begin(), categories.end());
      auto found = combinationIds.find(listKey);
      if (found == combinationIds.end()) {
        if (combinations.size() >= kMaxCombinations) {
          *error = where + "more than " + std::to_string(kMaxCombinations) +
                   " distinct category lists; combination ids are 16-bit";
          return false;
        }
        // Added before its id is taken, so the id is the position plus one and the first list gets
        // 1.
        combinations.push_back(categories);
        found = combinationIds.emplace(listKey, static_cast<uint32_t>(combinations.size())).first;
      }
      value = found->second;
    }
    value |= parsed.flags;
    out->names.push_back({name, value, lineNumber});
  }

  // The tables.
  RawDatabase& db = out->db;
  // The lists 5 and 3,7 are stored as the bytes 5, 3, 7 with the offsets 0 and 1.
  for (const std::vector<uint8_t>& categories : combinations) {
    db.combinationOffsets.push_back(static_cast<uint32_t>(db.categoryCombinations.size()));
    db.categoryCombinations.insert(db.categoryCombinations.end(), categories.begin(),
                                   categories.end());
  }
  // Offsets only grow, so checking the last one covers them all.
  const bool fitsInTwo = db.combinationOffsets.empty() || db.combinationOffsets.back() <= 0xFFFF;
  if (options.idSize == 2 && !fitsInTwo) {
    *error = escapeText(inputName) + ": offsets exceed 16 bits; use an id size of 4";
    return false;
  }
  db.combinationIdSize =
      static_cast<uint8_t>(options.idSize != 0 ? options.idSize : (fitsInTwo ? 2 : 4));

  db.entries.reserve(out->names.size());
  for (const BuildInputName& entry : out->names) {
    db.entries.push_back({domainKey(entry.name), entry.value});
  }
  sortEntriesByKey(db.entries);
  // Sorting puts equal keys side by side. Repeated names were refused above, so a match here means
  // two different names with one key.
  for (size_t i = 1; i < db.entries.size(); ++i) {
    if (db.entries[i - 1].key == db.entries[i].key) {
      const uint64_t key = db.entries[i].key;
      std::string clash;
      // Entries hold no names, so the clashing ones are found by going through the input again;
      // this happens only on failure.
      for (const BuildInputName& entry : out->names) {
        if (domainKey(entry.name) == key) {
          clash += (clash.empty() ? "" : " and ") + entry.name + " (line " +
                   std::to_string(entry.line) + ")";
        }
      }
      *error = escapeText(inputName) + ": names share one key: " + escapeText(clash);
      return false;
    }
  }
  return true;
}

// Returns the first column of each line as its own string, in input order, with repeats and upper
// case kept.
std::vector<std::string> namesFromList(std::string_view text) {
  std::vector<std::string> names;
  text = withoutByteOrderMark(text);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> columns = columnsOf(text.substr(start, end - start));
    if (!columns.empty()) names.emplace_back(columns[0]);
    start = end + 1;
  }
  return names;
}

}  // namespace urlskip::dbtools
