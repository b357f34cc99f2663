// urlskip db dump: every entry of a database file, with names and category names where known.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "src/db/category_database.h"
#include "src/db/domain_value.h"
#include "tools/cli/commands.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"
#include "tools/cli/database/database_access.h"
#include "tools/cli/db/loaded_database.h"
#include "tools/dbtools/build_input.h"
#include "tools/dbtools/category_names.h"
#include "tools/dbtools/domain_flags.h"
#include "tools/dbtools/line_reader.h"

namespace urlskip::cli {
namespace {

const char kDumpUsage[] =
    "usage: urlskip db dump [--names LIST] [--categories FILE] [--json] FILE\n"
    "\n"
    "Prints every entry: key, value, combination id, flags and categories.\n"
    "FILE '-' reads standard input.\n"
    "\n"
    "options:\n"
    "  --names LIST        resolve keys back to names; LIST has one name per line (a build\n"
    "                      input serves too: its first column is used); '-' reads standard\n"
    "                      input\n"
    "  --categories FILE   show category names from FILE (NUMBER NAME per line)\n"
    "  --json              one JSON object per entry:\n"
    "                      "
    "{\"key\":\"0x%016X\",\"value\":N,\"combination\":N,\"flags\":[NAME...],\n"
    "                       \"categories\":[N...],\"categoryNames\":[NAME...],\"problem\":T,\n"
    "                       \"name\":T}\n"
    "                      (problem and name are null when there is none)\n"
    "  -h, --help          show this text\n"
    "\n"
    "Exit status: 0 success, 1 the file cannot be read or is rejected, 2 usage error,\n"
    "4 output lost.\n";

}  // namespace

// Side files are loaded before the database: category names, then the name list, then FILE, so a
// bad list ends the command before the database is opened. Both output forms then walk
// db.domainEntries() in its own order. An entry whose combination cannot be read does not change
// the status: its problem is part of the output and the result is still 0.
int runDbDumpCommand(int argc, char** argv) {
  std::string namesPath;
  std::string categoriesPath;
  bool json = false;
  ArgumentParser parser("db dump");
  parser.value("names", &namesPath).value("categories", &categoriesPath).flag("json", &json);
  int status = 0;
  if (!parser.parseCommand(argc, argv, kDumpUsage, &status)) return status;
  if (parser.operands().empty()) return parser.usageError("no file given");
  if (parser.operands().size() > 1) return parser.usageError("more than one file");
  const std::string& path = parser.operands()[0];
  // Standard input can be consumed once, so two readers of '-' would leave nothing for the second.
  if (path == "-" && namesPath == "-") {
    return parser.usageError("the file and --names cannot both be standard input");
  }

  dbtools::CategoryNames categoryNames;
  if (!loadCategoryNames(categoriesPath, &categoryNames)) return kExitFailure;
  std::unordered_map<uint64_t, std::string> names;
  if (!namesPath.empty()) {
    // The list is read as the builder reads its inputs (the same line limit and messages).
    std::string text;
    std::string error;
    // The lines are joined again with '\n' because namesFromList takes one whole text. An error
    // here ends the command, as a partly read list would show listed names as unknown.
    if (!dbtools::forEachLine(
            namesPath,
            [&text](std::string_view line, size_t) {
              text.append(line);
              text.push_back('\n');
              return true;
            },
            &error)) {
      return failure(error);
    }
    for (std::string& name : dbtools::namesFromList(text)) {
      // The key is computed before the string is moved from. emplace keeps an entry that is
      // already there, so when two names give the same key the first one in the list is shown.
      const uint64_t key = domainKey(name);
      names.emplace(key, std::move(name));
    }
  }
  CategoryDatabase db;
  if (!loadDatabase(path, &db)) return kExitFailure;

  if (json) {
    for (const DomainEntry& entry : db.domainEntries()) {
      // A combination that cannot be read whole does not stop the dump: the numbers found so far
      // and the problem text go into the same object.
      const ValueCategories categories = categoriesOfValue(db, entry.value);
      std::string out =
          "{\"key\":\"" + hex64(entry.key) + "\",\"value\":" + std::to_string(entry.value) +
          ",\"combination\":" + std::to_string(entry.value & kCombinationIdMask) + ",\"flags\":";
      appendJsonFlags(out, entry.value);
      out += ",\"categories\":";
      appendJsonNumbers(out, categories.numbers);
      out += ",\"categoryNames\":";
      appendJsonCategoryNames(out, categories.numbers, categoryNames);
      out += ",\"problem\":";
      appendJsonTextOrNull(out, categories.problem, !categories.problem.empty());
      out += ",\"name\":";
      const auto found = names.find(entry.key);
      // The last argument, not the text, decides between a string and null. found->second is read
      // only after the comparison with end().
      appendJsonTextOrNull(out, found != names.end() ? found->second : "", found != names.end());
      out += "}\n";
      writeOut(out);
      // Stops a long dump once its output is lost; the function still returns 0 after this.
      if (outputFailed()) break;
    }
    return 0;
  }

  // Columns are as wide as their widest text, so long flag lists keep the table aligned.
  size_t flagsWidth = 5;
  // 10 is the length of the heading "categories", as 5 is that of "flags", so a column is never
  // narrower than its heading. Finding the widths takes a full pass of its own, so the texts are
  // built here and again when the rows are written.
  size_t categoriesWidth = 10;
  for (const DomainEntry& entry : db.domainEntries()) {
    flagsWidth = std::max(flagsWidth, dbtools::describeDomainFlags(entry.value).size());
    categoriesWidth =
        std::max(categoriesWidth, describeCategories(db, entry.value, categoryNames).size());
  }
  // Pads on the right and never cuts: "id" at width 5 gets three spaces, while a text longer than
  // the width stays whole and pushes the rest of its row along. Width is counted in bytes.
  const auto pad = [](std::string& line, std::string_view text, size_t width) {
    line += text;
    if (text.size() < width) line.append(width - text.size(), ' ');
  };
  std::string header;
  // 18 is "0x" plus the sixteen hex digits of a key, as in the usage text; the 10 for the value is
  // "0x" plus eight digits. The row code below has to keep the same widths and order.
  pad(header, "# key", 18);
  header += ' ';
  pad(header, "value", 10);
  header += ' ';
  pad(header, "id", 5);
  header += ' ';
  pad(header, "flags", flagsWidth);
  header += ' ';
  // Without names the categories are the last column and stay unpadded, so rows carry no trailing
  // spaces. The test is on the map, so a --names list that yields no names prints the same table
  // as no list at all.
  if (names.empty()) {
    header += "categories";
  } else {
    pad(header, "categories", categoriesWidth);
    header += " name";
  }
  writeOut(header + "\n");
  for (const DomainEntry& entry : db.domainEntries()) {
    std::string line = hex64(entry.key) + " " + hex32(entry.value) + " ";
    // The id shares the 32-bit value with the flags, and the mask takes it out. An id of 0 means
    // no combination and goes with "-" in the categories column.
    pad(line, std::to_string(entry.value & kCombinationIdMask), 5);
    line += ' ';
    pad(line, dbtools::describeDomainFlags(entry.value), flagsWidth);
    line += ' ';
    const std::string categories = describeCategories(db, entry.value, categoryNames);
    if (names.empty()) {
      line += categories;
    } else {
      pad(line, categories, categoriesWidth);
      const auto found = names.find(entry.key);
      line += ' ';
      if (found != names.end()) {
        appendDisplayText(line, found->second);
      } else {
        // No name in the list hashes to this key; the mark keeps the column filled.
        line += '?';
      }
    }
    line += '\n';
    writeOut(line);
    if (outputFailed()) break;
  }
  return 0;
}

}  // namespace urlskip::cli
