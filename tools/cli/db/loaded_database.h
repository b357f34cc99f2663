// What the reading db subcommands (info, dump, lookup) share: a database file loaded through
// the module's parser with the reason shown on failure, the categories of a value as the lookup
// resolves them, and their text and JSON forms.
#ifndef URLSKIP_TOOLS_CLI_DB_LOADED_DATABASE_H_
#define URLSKIP_TOOLS_CLI_DB_LOADED_DATABASE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/category_database.h"
#include "tools/dbtools/category_names.h"

namespace urlskip::cli {

// Loads a database file through the core parser; prints the reason on failure.
bool loadDatabase(const std::string& path, CategoryDatabase* database);

// Loads category names from `path` (nothing for the empty path); prints the reason on failure.
bool loadCategoryNames(const std::string& path, dbtools::CategoryNames* names);

// The categories of a value as the lookup would resolve them, with a problem text when the
// value's combination cannot be read whole.
struct ValueCategories {
  std::vector<unsigned> numbers;
  std::string problem;
};

ValueCategories categoriesOfValue(const CategoryDatabase& db, uint32_t value);

// "1,6,13" (or "1 (search),6 (mail)" with names); "-" for none; problems in parentheses.
std::string describeCategories(const CategoryDatabase& db, uint32_t value,
                               const dbtools::CategoryNames& names);

void appendJsonNumbers(std::string& out, const std::vector<unsigned>& numbers);
void appendJsonFlags(std::string& out, uint32_t value);
void appendJsonCategoryNames(std::string& out, const std::vector<unsigned>& numbers,
                             const dbtools::CategoryNames& names);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_DB_LOADED_DATABASE_H_
