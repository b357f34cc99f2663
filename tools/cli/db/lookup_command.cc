// urlskip db lookup: the value, flags and categories of names in a database file, and for a
// name that is not listed, how a URL with that host would be looked up.
#include <string>
#include <vector>

#include "src/db/category_database.h"
#include "src/db/domain_value.h"
#include "tools/cli/commands.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"
#include "tools/cli/database/database_access.h"
#include "tools/cli/database/lookup_trace.h"
#include "tools/cli/db/loaded_database.h"
#include "tools/dbtools/category_names.h"
#include "tools/dbtools/domain_flags.h"

namespace urlskip::cli {
namespace {

const char kLookupUsage[] =
    "usage: urlskip db lookup [--categories FILE] [--json] FILE NAME...\n"
    "\n"
    "Prints the value, flags and categories of each NAME, or 'not found'. Names are hashed\n"
    "exactly as given, as the module hashes its lower-cased names. For a NAME that is not\n"
    "listed it also shows how a URL with that host would be looked up: the registrable\n"
    "domain the lookup takes, the names it tries, and the answer.\n"
    "\n"
    "options:\n"
    "  --categories FILE   show category names from FILE (NUMBER NAME per line)\n"
    "  --json              one JSON object per NAME:\n"
    "                      {\"name\":T,\"key\":\"0x%016X\",\"listed\":B,\"value\":N,\n"
    "                       \"combination\":N,\"flags\":[NAME...],\"categories\":[N...],\n"
    "                       \"asUrl\":{\"domain\":T,\"queries\":[{\"name\":T,\"key\":K,\n"
    "                       \"listed\":B,\"value\":N}...],\"resultKind\":N,\"domainValue\":N,\n"
    "                       \"categories\":[N...],\"error\":T}}\n"
    "                      (value is null when not listed; asUrl only then)\n"
    "  -h, --help          show this text\n"
    "\n"
    "Exit status: 0 when at least one NAME is listed, 1 when none is or the file cannot be\n"
    "read or is rejected, 2 usage error, 4 output lost.\n";

// 0xFFFFFFFF marks the absence of a domain value in a trace. Only the text form translates it;
// asUrlJson writes the plain number, 4294967295.
std::string hexOrNone(uint32_t value) { return value == 0xFFFFFFFF ? "none" : hex32(value); }

// How a URL with host `name` is looked up, as indented lines under the name's own line.
std::string describeAsUrl(const CategoryDatabase& db, const std::string& name,
                          const dbtools::CategoryNames& names) {
  // Runs the whole lookup on the bare host name. The caller uses this for names that findDomain
  // did not find, to show which other names are tried in their place and what the answer is.
  const LookupTrace trace = traceLookup(db, name);
  std::string out;
  std::string shown;
  appendDisplayText(shown, name);
  // Without a domain there are no queries to list, so the text ends here with the kind of error
  // and the outcome.
  if (!trace.domainOk) {
    return "  a URL with host " + shown + " ends in " + trace.errorKind + ": " + trace.outcome +
           "\n";
  }
  for (size_t i = 0; i < trace.queries.size(); ++i) {
    const TraceQuery& query = trace.queries[i];
    std::string queried;
    appendDisplayText(queried, query.name);
    // The first query is introduced by the host as the user typed it, since the name looked up may
    // differ from it. Later queries are labelled with their role instead.
    if (i == 0) {
      out += "  " + shown + " is looked up as " + queried + ": ";
    } else {
      out += "  then " + queried + " (" + roleName(query.role) + "): ";
    }
    // A query holds a value only if its name was listed, so it must be tested before being
    // dereferenced. Any value found is described with the same helpers as a directly listed name.
    if (query.value) {
      out += "listed, value " + hex32(*query.value) + ", flags " +
             dbtools::describeDomainFlags(*query.value) + ", categories " +
             describeCategories(db, *query.value, names) + "\n";
    } else {
      out += "not listed\n";
    }
  }
  out += "  answer: result kind " + std::to_string(trace.resultKind) + ", domain value " +
         hexOrNone(trace.domainValue) + ": " + trace.outcome + "\n";
  return out;
}

// The JSON counterpart of describeAsUrl. It does not return early when the domain fails: "domain"
// is then null and the other members are still written, so the object keeps its shape.
std::string asUrlJson(const CategoryDatabase& db, const std::string& name) {
  const LookupTrace trace = traceLookup(db, name);
  std::string out = "{\"domain\":";
  appendJsonTextOrNull(out, trace.domain, trace.domainOk);
  out += ",\"queries\":";
  appendJsonQueries(out, trace.queries);
  out += ",\"resultKind\":" + std::to_string(trace.resultKind) +
         ",\"domainValue\":" + std::to_string(trace.domainValue) + ",\"categories\":";
  std::vector<unsigned> categories;
  // The answer's categories are a 128-bit set in two words. Bit 70, for example, is bit 6 of the
  // high word. The remainder keeps the shift below 64, as shifting a 64-bit word by 64 or more is
  // undefined. The list comes out in ascending order without duplicates, whatever order the
  // database stores.
  for (unsigned bit = 0; bit < 128; ++bit) {
    const uint64_t word = bit < 64 ? trace.categoryMaskLow : trace.categoryMaskHigh;
    if ((word >> (bit % 64)) & 1) categories.push_back(bit);
  }
  appendJsonNumbers(out, categories);
  out += ",\"error\":";
  appendJsonTextOrNull(out, trace.errorKind, !trace.errorKind.empty());
  out += "}";
  return out;
}

}  // namespace

// The first operand is the database and the rest are names, answered one by one in the order
// given. A name that is missing does not stop the loop, and repeated names are answered again.
int runDbLookupCommand(int argc, char** argv) {
  std::string categoriesPath;
  bool json = false;
  ArgumentParser parser("db lookup");
  parser.value("categories", &categoriesPath).flag("json", &json);
  int status = 0;
  if (!parser.parseCommand(argc, argv, kLookupUsage, &status)) return status;
  if (parser.operands().size() < 2) {
    return parser.usageError("a file and at least one name are needed");
  }
  dbtools::CategoryNames categoryNames;
  // Names and database are both loaded before the first answer, so a load failure leaves no
  // partial results on the output.
  if (!loadCategoryNames(categoriesPath, &categoryNames)) return kExitFailure;
  CategoryDatabase db;
  if (!loadDatabase(parser.operands()[0], &db)) return kExitFailure;
  bool anyListed = false;
  for (size_t i = 1; i < parser.operands().size(); ++i) {
    const std::string& name = parser.operands()[i];
    // The name goes in unchanged, with no lower-casing, so "Example.com" and "example.com" are
    // separate questions. An error result is treated as not listed.
    Result<uint32_t> value = db.findDomain(name);
    // One listed name is enough for status 0. Answers found through the URL trace do not count,
    // even if the trace ends in a listed domain.
    if (value.ok()) anyListed = true;
    if (json) {
      std::string out = "{\"name\":";
      appendJsonString(out, name);
      // The key is printed for unlisted names too, which lets them be compared with the keys of a
      // dump.
      out += ",\"key\":\"" + keyText(domainKey(name)) + "\",\"listed\":";
      out += value.ok() ? "true" : "false";
      if (value.ok()) {
        // The problem text of a damaged combination is not part of this object; the text form
        // shows it through describeCategories.
        const ValueCategories categories = categoriesOfValue(db, *value);
        out += ",\"value\":" + std::to_string(*value) +
               ",\"combination\":" + std::to_string(*value & kCombinationIdMask) + ",\"flags\":";
        appendJsonFlags(out, *value);
        out += ",\"categories\":";
        appendJsonNumbers(out, categories.numbers);
        out += ",\"categoryNames\":";
        appendJsonCategoryNames(out, categories.numbers, categoryNames);
        out += ",\"asUrl\":null}\n";
      } else {
        // Has the same members as the listed case, with null or empty arrays in place of the data,
        // so a consumer need not test for missing ones. The trace is run only in this branch.
        out +=
            ",\"value\":null,\"combination\":null,\"flags\":[],\"categories\":[],"
            "\"categoryNames\":[],\"asUrl\":" +
            asUrlJson(db, name) + "}\n";
      }
      writeOut(out);
      continue;
    }
    std::string shown;
    appendDisplayText(shown, name);
    if (!value.ok()) {
      // The trace already ends in a newline, so none is added here.
      writeOut(shown + ": not found\n" + describeAsUrl(db, name, categoryNames));
      continue;
    }
    writeOut(shown + ": value " + hex32(*value) + ", combination " +
             std::to_string(*value & kCombinationIdMask) + ", flags " +
             dbtools::describeDomainFlags(*value) + ", categories " +
             describeCategories(db, *value, categoryNames) + "\n");
  }
  return anyListed ? 0 : kExitFailure;
}

}  // namespace urlskip::cli
