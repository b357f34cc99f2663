// CategoryNames: the names of category numbers, read from a categories file.
//
// The file has one category a line, `NUMBER NAME [DESCRIPTION...]`, '#' starting a comment;
// numbers run from 0 to 127, names are unique, case-sensitive and contain no spaces or commas.
// The builder reads category names wherever it takes numbers; the tools print names next to
// numbers. An empty CategoryNames knows no names: every lookup by name fails and numbers print
// bare. Immutable after load; safe to share between threads.
#ifndef URLSKIP_TOOLS_DBTOOLS_CATEGORY_NAMES_H_
#define URLSKIP_TOOLS_DBTOOLS_CATEGORY_NAMES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace urlskip::dbtools {

inline constexpr unsigned kCategoryCount = 128;

class CategoryNames {
 public:
  // Reads a categories file ("-" for standard input). On failure returns false with *error
  // naming the file and line.
  bool load(const std::string& path, std::string* error);
  // The same from a text already read; `source` names it in errors.
  bool parse(std::string_view text, const std::string& source, std::string* error);

  bool empty() const { return count_ == 0; }
  // The name of a number, or the empty view when it has none.
  std::string_view nameOf(unsigned number) const;
  std::string_view descriptionOf(unsigned number) const;
  // The number of a name, when known.
  std::optional<unsigned> numberOf(std::string_view name) const;

  // Parses one category given as a number (0..127) or a known name; nullopt otherwise.
  std::optional<unsigned> parseCategory(std::string_view text) const;
  // Parses a comma list of categories ("-" for none) into ascending unique numbers. On failure
  // returns false with *error naming the item that is neither a number nor a known name.
  bool parseCategoryList(std::string_view text, std::vector<unsigned>* numbers,
                         std::string* error) const;

  // "30" or "30 (ads)": the number with its name when it has one.
  std::string label(unsigned number) const;

  // The first line that names a number above `highest` (in number order), as a message
  // "source:line: category N is above HIGHEST ..."; false when there is none.
  bool findAbove(unsigned highest, std::string* message) const;

 private:
  std::array<std::string, kCategoryCount> names_;
  std::array<std::string, kCategoryCount> descriptions_;
  std::array<size_t, kCategoryCount> lines_{};
  std::string source_;
  unsigned count_ = 0;
};

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_CATEGORY_NAMES_H_
