/*
 * Loads a database through the module's parser and turns entry values into category lists and text
 * for the db subcommands. categoriesOfValue is the one place that resolves a value;
 * describeCategories formats its result as text, and callers pass its numbers to the JSON
 * appenders. A damaged combination is carried along as a problem text instead of an error, so one
 * bad entry does not end a command. The two loaders print their own failure message and return
 * false, which leaves the caller just the exit status to choose.
 */
#include "tools/cli/db/loaded_database.h"

#include <utility>

#include "src/db/domain_value.h"
#include "src/db/parser.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/version.h"
#include "tools/cli/database/database_access.h"
#include "tools/dbtools/domain_flags.h"

namespace urlskip::cli {

// Opening and parsing fail separately but report alike: the error text, then a longer reason in
// parentheses if explainRejection finds one. *database is assigned only on success.
bool loadDatabase(const std::string& path, CategoryDatabase* database) {
  Result<PlatformFile> file = openDatabaseFile(path);
  if (!file.ok()) {
    std::string message = "cannot open " + quotedPath(path) + ": " + lookupErrorText(file.error());
    const std::string why = explainRejection(path, file.error());
    if (!why.empty()) message += " (" + why + ")";
    failure(message);
    return false;
  }
  // The open file is handed over to the parser, so the explanation below has to start again from
  // the path.
  Result<CategoryDatabase> parsed = parseDatabase(std::move(file).value());
  if (!parsed.ok()) {
    const LookupError& error = parsed.error();
    std::string message = quotedPath(path) + " rejected: " + lookupErrorText(error);
    const std::string why = explainRejection(path, error);
    if (!why.empty()) message += " (" + why + ")";
    failure(message);
    return false;
  }
  *database = std::move(parsed).value();
  return true;
}

ValueCategories categoriesOfValue(const CategoryDatabase& db, uint32_t value) {
  ValueCategories out;
  const uint32_t id = value & kCombinationIdMask;
  // Id 0 stands for no combination, which is no problem. Returning here also keeps id - 1 below
  // from wrapping around.
  if (id == 0) return out;
  if (!db.hasCombinations()) {
    out.problem = "no combination tables";
    return out;
  }
  Result<CategoryDatabase::CombinationRange> range = db.combinationRange(id);
  // Ids count from 1: with 3 combinations, ids 1 to 3 pass and id 4 fails because 3 >= 3.
  if (id - 1 >= db.combinationCount() || !range.ok()) {
    out.problem = "unknown combination " + std::to_string(id);
    return out;
  }
  for (uint32_t position = range->start; position < range->end; ++position) {
    Result<uint8_t> category = db.categoryAt(position);
    if (!category.ok()) {
      out.problem = "past the end";
      // Numbers read before the failure are kept, so a range of three that breaks at the third
      // yields two numbers and this text.
      break;
    }
    out.numbers.push_back(*category);
  }
  // A range without members differs from id 0, which returned above with no problem text.
  if (out.numbers.empty() && out.problem.empty()) out.problem = "empty";
  return out;
}

std::string describeCategories(const CategoryDatabase& db, uint32_t value,
                               const dbtools::CategoryNames& names) {
  const ValueCategories categories = categoriesOfValue(db, value);
  std::string out;
  for (const unsigned number : categories.numbers) {
    if (!out.empty()) out += ',';
    out += names.label(number);
  }
  // The problem follows the numbers as one more list item, such as "1,6,(past the end)".
  if (!categories.problem.empty()) {
    if (!out.empty()) out += ',';
    out += "(" + categories.problem + ")";
  }
  return out.empty() ? "-" : out;
}

void appendJsonNumbers(std::string& out, const std::vector<unsigned>& numbers) {
  out += '[';
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(numbers[i]);
  }
  out += ']';
}

void appendJsonFlags(std::string& out, uint32_t value) {
  out += '[';
  bool first = true;
  for (const DomainFlagInfo& flag : kDomainFlags) {
    // Set bits that no mask in kDomainFlags covers leave no trace in this list; the raw value is
    // printed next to it.
    if ((value & flag.mask) == 0) continue;
    if (!first) out += ',';
    first = false;
    appendJsonString(out, flag.name);
  }
  out += ']';
}

void appendJsonCategoryNames(std::string& out, const std::vector<unsigned>& numbers,
                             const dbtools::CategoryNames& names) {
  out += '[';
  // Writes one element per number, null for an unnamed one, so both arrays can be matched by
  // index.
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) out += ',';
    const std::string_view name = names.nameOf(numbers[i]);
    if (name.empty()) {
      out += "null";
    } else {
      appendJsonString(out, name);
    }
  }
  out += ']';
}

bool loadCategoryNames(const std::string& path, dbtools::CategoryNames* names) {
  if (path.empty()) return true;
  std::string error;
  if (names->load(path, &error)) return true;
  failure(error);
  return false;
}

}  // namespace urlskip::cli
