// urlskip db diff: the entries added, removed and changed between two database files, so that
// an update can be reviewed before a host reloads it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/base/lookup_error.h"
#include "src/base/text_buffer.h"
#include "src/db/category_database.h"
#include "src/db/parser.h"
#include "src/port/platform_file.h"
#include "tools/cli/commands.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"
#include "tools/dbtools/category_names.h"
#include "tools/dbtools/database_diff.h"
#include "tools/dbtools/domain_flags.h"
#include "tools/dbtools/file_io.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::cli {
namespace {

// Compares two database files and prints one line per differing entry, then the totals.
// runDbDiffCommand reads the optional category names and name lists first, loads both databases
// through load, and gets the differences from diffDatabases. Databases hold keys, not names, so a
// map from key to name built from the lists supplies the labels, and the lines are sorted by
// label. meaningText and categoriesText turn each side of a change into text.
const char kDiffUsage[] =
    "usage: urlskip db diff OLD NEW [--names LIST]... [--categories FILE]\n"
    "\n"
    "Lists the entries added (+), removed (-) and changed (~) between two database files, then\n"
    "a count of each. An entry changes when its flags or the categories of its combination\n"
    "differ; renumbered combinations with the same categories are no change. Both files are\n"
    "loaded with the module's parser. Options take their value as the next argument or after\n"
    "'='.\n"
    "\n"
    "options:\n"
    "  --names LIST       show names instead of keys for the names LIST mentions (build inputs,\n"
    "                     plain lists, hosts files and ad-blocking rules all serve; the parents\n"
    "                     a build adds are named too); may be given several times\n"
    "  --categories FILE  print category names next to numbers\n"
    "\n"
    "Exit status: 0 when both files load (whatever the differences), 1 when one cannot be\n"
    "loaded, 2 for usage errors, 4 output lost.\n";

// Opens and parses one file. On failure it returns false with a message in error that names the
// path and tells a file that cannot be opened from one the parser rejects; database is assigned
// only on success.
bool load(const std::string& path, CategoryDatabase* database, std::string* error) {
  // Copies the text into a std::string because the buffer it is built in ends with this lambda.
  const auto text = [](const LookupError& failure) {
    InlineText<256> out;
    appendLookupErrorText(failure, out);
    return std::string(out.view());
  };
  Result<PlatformFile> file = PlatformFile::openForReading(path);
  if (!file.ok()) {
    *error = "cannot open " + dbtools::quoteText(path) + ": " + text(file.error());
    return false;
  }
  Result<CategoryDatabase> parsed = parseDatabase(std::move(file).value());
  if (!parsed.ok()) {
    *error = dbtools::quoteText(path) + " rejected: " + text(parsed.error());
    return false;
  }
  *database = std::move(parsed).value();
  return true;
}

// Adds names to a comma list of numbers. If only 3 has a name, say news, "3,17" becomes
// "3(news),17". The list comes back unchanged when no names are loaded or when it does not start
// with a digit, as with a placeholder for no categories.
std::string categoriesText(const std::string& numbers, const dbtools::CategoryNames& names) {
  if (names.empty() || numbers.empty() || numbers[0] < '0' || numbers[0] > '9') return numbers;
  std::string out;
  size_t start = 0;
  while (start < numbers.size()) {
    size_t comma = numbers.find(',', start);
    // The last item has no comma after it, so its end is the end of the text; start then moves
    // past the end and the loop stops.
    if (comma == std::string::npos) comma = numbers.size();
    const std::string item = numbers.substr(start, comma - start);
    if (!out.empty()) out.push_back(',');
    // The digit test also keeps std::stoul from throwing on an item without a number; such an item
    // is copied as it is.
    if (!item.empty() && item[0] >= '0' && item[0] <= '9') {
      const unsigned number = static_cast<unsigned>(std::stoul(item));
      const std::string_view name = names.nameOf(number);
      out += item;
      if (!name.empty()) {
        out.push_back('(');
        out.append(name);
        out.push_back(')');
      }
    } else {
      out += item;
    }
    start = comma + 1;
  }
  return out;
}

std::string meaningText(const dbtools::EntryMeaning& meaning, const dbtools::CategoryNames& names) {
  return "flags " + dbtools::describeDomainFlags(meaning.value) + " categories " +
         categoriesText(meaning.categories, names);
}

}  // namespace

int runDbDiffCommand(int argc, char** argv) {
  std::vector<std::string> nameLists;
  std::string categoriesPath;
  ArgumentParser parser("db diff");
  parser.values("names", &nameLists).value("categories", &categoriesPath);
  int status = kExitSuccess;
  if (!parser.parseCommand(argc, argv, kDiffUsage, &status)) return status;
  const std::vector<std::string>& files = parser.operands();
  if (files.size() != 2) return parser.usageError("two database files are needed, OLD and NEW");

  std::string error;
  dbtools::CategoryNames categories;
  if (!categoriesPath.empty() && !categories.load(categoriesPath, &error)) {
    return failure(error);
  }
  // Filled from all --names lists before the databases are opened, so an unreadable list fails
  // first.
  std::unordered_map<uint64_t, std::string> names;
  for (const std::string& list : nameLists) {
    std::string text;
    if (!dbtools::readWholeFile(list, &text, &error)) return failure(error);
    dbtools::indexNames(text, &names);
  }
  CategoryDatabase before;
  CategoryDatabase after;
  // Stops at the first file that fails, so error describes OLD when both are bad.
  if (!load(files[0], &before, &error) || !load(files[1], &after, &error)) {
    return failure(error);
  }

  const dbtools::DatabaseDiff diff = dbtools::diffDatabases(before, after);
  // change points into diff.changes, which must stay unmodified while lines is in use. Sorting
  // moves these small records and leaves the changes where they are.
  struct Line {
    std::string label;
    const dbtools::EntryChange* change;
  };
  std::vector<Line> lines;
  lines.reserve(diff.changes.size());
  for (const dbtools::EntryChange& change : diff.changes) {
    const auto found = names.find(change.key);
    // A key that no list mentions is shown in hexadecimal, so named and unnamed entries sort
    // together as plain text.
    lines.push_back(
        {found != names.end() ? dbtools::escapeText(found->second) : hex64(change.key), &change});
  }
  // Entries with equal labels keep the order diffDatabases gave them.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.label < b.label; });
  size_t added = 0;
  size_t removed = 0;
  size_t changed = 0;
  for (const Line& line : lines) {
    const dbtools::EntryChange& change = *line.change;
    // An entry missing from the old file has only an after side to print, one missing from the new
    // file only a before side. One present in both is a change and prints both.
    if (!change.inOld) {
      ++added;
      printOut("+ %s %s\n", line.label.c_str(), meaningText(change.after, categories).c_str());
    } else if (!change.inNew) {
      ++removed;
      printOut("- %s %s\n", line.label.c_str(), meaningText(change.before, categories).c_str());
    } else {
      ++changed;
      printOut("~ %s %s -> %s\n", line.label.c_str(),
               meaningText(change.before, categories).c_str(),
               meaningText(change.after, categories).c_str());
    }
  }
  // Unchanged entries come as a count from the diff, since the loop above sees only differences.
  printOut("%zu added, %zu removed, %zu changed, %zu unchanged\n", added, removed, changed,
           diff.unchanged);
  return kExitSuccess;
}

}  // namespace urlskip::cli
