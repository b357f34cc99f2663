#include "tools/dbtools/category_names.h"

#include <algorithm>

#include "tools/dbtools/file_io.h"
#include "tools/dbtools/line_reader.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::dbtools {
namespace {

// A text of nothing but blanks gives an empty view, so callers only have to test for empty. '\r'
// counts as blank, so lines ending in CRLF parse like the others.
std::string_view trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// Takes one to three decimal digits, leading zeros included: "007" gives 7, "127" gives 127 and
// "128" gives nothing. The length limit keeps the value at 999 or less, so it can't overflow
// before the range check.
std::optional<unsigned> parseNumber(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value >= kCategoryCount) return std::nullopt;
  return value;
}

// Out of line: GCC 12 warns falsely (-Wrestrict) about inlined short-string concatenations.
[[gnu::noinline]] std::string quoted(std::string_view text) { return quoteText(text); }

}  // namespace

bool CategoryNames::load(const std::string& path, std::string* error) {
  std::string contents;
  if (!readWholeFile(path, &contents, error)) return false;
  return parse(contents, path == "-" ? "standard input" : path, error);
}

bool CategoryNames::parse(std::string_view text, const std::string& source, std::string* error) {
  size_t lineNumber = 0;
  source_ = source;
  text = withoutByteOrderMark(text);
  while (!text.empty()) {
    ++lineNumber;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    line = trim(line);
    if (line.empty()) continue;
    const auto fail = [&](const std::string& why) {
      *error = escapeText(source) + ":" + std::to_string(lineNumber) + ": " + why;
      return false;
    };
    const size_t numberEnd = line.find_first_of(" \t");
    if (numberEnd == std::string_view::npos) return fail("expected NUMBER NAME [DESCRIPTION]");
    const std::optional<unsigned> number = parseNumber(line.substr(0, numberEnd));
    if (!number) return fail("category number must be 0 to 127");
    std::string_view rest = trim(line.substr(numberEnd));
    const size_t nameEnd = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view name = rest.substr(0, nameEnd);
    if (name.find(',') != std::string_view::npos || parseNumber(name) || name == "-") {
      return fail("category name " + quoted(name) + " must not be a number, '-' or hold a comma");
    }
    if (!names_[*number].empty()) {
      return fail("category " + std::to_string(*number) + " is named twice");
    }
    if (numberOf(name)) {
      return fail("category name " + quoted(name) + " is used twice");
    }
    names_[*number] = std::string(name);
    lines_[*number] = lineNumber;
    descriptions_[*number] = std::string(trim(rest.substr(nameEnd)));
    ++count_;
  }
  return true;
}

std::string_view CategoryNames::nameOf(unsigned number) const {
  return number < kCategoryCount ? std::string_view(names_[number]) : std::string_view();
}

std::string_view CategoryNames::descriptionOf(unsigned number) const {
  return number < kCategoryCount ? std::string_view(descriptions_[number]) : std::string_view();
}

std::optional<unsigned> CategoryNames::numberOf(std::string_view name) const {
  // Unnamed slots hold empty strings, so without this test an empty name would match the first of
  // them.
  if (name.empty()) return std::nullopt;
  for (unsigned i = 0; i < kCategoryCount; ++i) {
    if (names_[i] == name) return i;
  }
  return std::nullopt;
}

std::optional<unsigned> CategoryNames::parseCategory(std::string_view text) const {
  if (const std::optional<unsigned> number = parseNumber(text)) return number;
  return numberOf(text);
}

bool CategoryNames::parseCategoryList(std::string_view text, std::vector<unsigned>* numbers,
                                      std::string* error) const {
  numbers->clear();
  if (text == "-") return true;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    // An empty item, as in "3,,5" or after a trailing comma, is neither a number nor a name and
    // fails the whole list.
    const std::optional<unsigned> number = parseCategory(item);
    if (!number) {
      *error = quoted(item);
      error->append(" is not a category number (0 to 127)");
      if (!empty()) error->append(" or a name of the categories file");
      return false;
    }
    numbers->push_back(*number);
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  // unique drops only equal neighbours, so the sort has to come first: "9,3,9" becomes 3, 9, 9 and
  // then 3, 9.
  std::sort(numbers->begin(), numbers->end());
  numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
  return true;
}

std::string CategoryNames::label(unsigned number) const {
  std::string out = std::to_string(number);
  if (const std::string_view name = nameOf(number); !name.empty()) {
    out += " (";
    out += name;
    out += ')';
  }
  return out;
}

}  // namespace urlskip::dbtools

namespace urlskip::dbtools {

bool CategoryNames::findAbove(unsigned highest, std::string* message) const {
  for (unsigned number = highest + 1; number < kCategoryCount; ++number) {
    if (names_[number].empty()) continue;
    *message = escapeText(source_) + ":" + std::to_string(lines_[number]) + ": category " +
               label(number) + " is above " + std::to_string(highest) +
               "; the lookup skips such numbers";
    return true;
  }
  return false;
}

}  // namespace urlskip::dbtools
