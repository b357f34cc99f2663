// urlskip db: build, inspect and query category database files.
//
// The reading subcommands load files through the core's own parser, so they accept and reject
// exactly what the module does, and print the core's log records on standard error.
//
// Exit status: 0 success; 1 the file cannot be read or the module's parser rejects it (and for
// lookup: no NAME is listed); 2 usage error; 4 standard output could not be written.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/base/allocation_hooks.h"
#include "src/base/logger.h"
#include "src/db/category_database.h"
#include "src/db/domain_value.h"
#include "src/db/format.h"
#include "src/db/parser.h"
#include "tools/cli/arguments.h"
#include "tools/cli/check_text.h"
#include "tools/cli/cli_support.h"
#include "tools/cli/commands.h"
#include "tools/cli/db_access.h"
#include "tools/cli/input_lines.h"
#include "tools/cli/lookup_trace.h"
#include "tools/cli/output.h"
#include "tools/cli/version.h"
#include "tools/dbtools/build_input.h"
#include "tools/dbtools/category_names.h"
#include "tools/dbtools/database_inspector.h"
#include "tools/dbtools/domain_flags.h"

namespace urlskip::cli {
namespace {

// Dispatches the db subcommands and implements info, dump and lookup, which show a database file's
// headers, its entries and the answers for given names. runDbCommand sets up the heap and the
// logger first, then hands the remaining arguments to one subcommand. dump and lookup load the
// file through loadDatabase, while info reads a bounded part of it and reports on the headers even
// if the parser rejects the file. The text and JSON forms share categoriesOfValue, which resolves
// a stored value to category numbers. Results go to standard output, errors and core log records
// to standard error.
const char kDbUsage[] =
    "usage: urlskip db <subcommand> [options]\n"
    "\n"
    "subcommands:\n"
    "  build    build a database file from a text input\n"
    "  info     print the header fields and checksum verdicts of a database file\n"
    "  dump     print every entry of a database file\n"
    "  lookup   look names up in a database file\n"
    "\n"
    "Run 'urlskip db <subcommand> --help' for its options.\n"
    "\n"
    "Exit status: 0 success; 1 the file cannot be read or the module's parser rejects it\n"
    "(lookup: also when no NAME is listed); 2 usage error; 4 standard output could not be\n"
    "written.\n";

const char kInfoUsage[] =
    "usage: urlskip db info [--json] FILE\n"
    "\n"
    "Prints the header fields, sizes and checksum verdicts of a database file, then loads it\n"
    "with the module's parser and prints the verdict. Only the bytes the headers announce are\n"
    "read, so a device or a stream that never ends is inspected in bounded time and memory.\n"
    "FILE '-' reads standard input.\n"
    "\n"
    "options:\n"
    "  --json       one JSON object with the same fields\n"
    "  -h, --help   show this text\n"
    "\n"
    "Exit status: 0 when the module would accept the file, 1 when it would reject it or the\n"
    "file cannot be read, 2 usage error, 4 output lost.\n";

// Holds a literal "%016X", so this text must not be passed as a printf format.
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

// The numbers do not rise with severity (3 is a warning, 4 info, 5 an error), so levels must not
// be compared by size. Any other number is shown as debug.
const char* levelName(uint8_t hostLevel) {
  switch (hostLevel) {
    case 5: return "error";
    case 3: return "warning";
    case 4: return "info";
    default: return "debug";
  }
}

// Prints the core's log records on standard error.
void printCoreRecord(uint8_t hostLevel, uint32_t, const char* file, const char*, const char*,
                     uint32_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Reads exactly one variable argument, as a C string, and ignores the format. This relies on the
  // core passing its finished message as the first argument; an argument of another type here
  // would be undefined behaviour.
  const char* text = va_arg(args, const char*);
  va_end(args);
  std::string message = "urlskip db: ";
  message += levelName(hostLevel);
  message += ": [";
  // File name and message go through the display escaping, and a null pointer is shown as empty
  // text.
  appendDisplayText(message, file != nullptr ? file : "");
  message += ':';
  message += std::to_string(line);
  message += "] ";
  appendDisplayText(message, text != nullptr ? text : "");
  message += "\n";
  // Written as plain text and not as a format, because the message may contain '%'.
  std::fputs(message.c_str(), stderr);
}

// Loads a database file through the core parser; prints the reason on failure.
bool loadDatabase(const std::string& path, CategoryDatabase* database) {
  // Opening and parsing are separate steps so that the message can say "cannot open" or
  // "rejected". In both cases the core's error text comes first and the explanation, if there is
  // one, follows in parentheses.
  Result<PlatformFile> file = openDatabaseFile(path);
  if (!file.ok()) {
    std::string message = "cannot open " + quotedPath(path) + ": " + lookupErrorText(file.error());
    const std::string why = explainRejection(path, file.error());
    if (!why.empty()) message += " (" + why + ")";
    failure(message);
    return false;
  }
  // The open file is moved into the parser; the local result must not be used afterwards.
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
  // Reached only after a successful parse, so on failure the caller's database is left as it was.
  return true;
}

// Shows a magic number as its four bytes in file order, lowest byte first, followed by the decimal
// value. 0x44434241 gives "ABCD" (1145258561); bytes outside printable ASCII become '?'.
std::string magicText(uint32_t magic) {
  std::string text = "\"";
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(magic >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text + "\" (" + std::to_string(magic) + ")";
}

// The categories of a value as the lookup would resolve them, with a problem text when the
// value's combination cannot be read whole.
struct ValueCategories {
  // Keeps what was read before a problem occurred, so numbers and problem can both be filled.
  std::vector<unsigned> numbers;
  std::string problem;
};

// Takes the combination id from the low part of the value and reads that combination's category
// bytes one by one. Damage is reported in the problem text and not as a failure, so one bad entry
// does not stop a dump.
ValueCategories categoriesOfValue(const CategoryDatabase& db, uint32_t value) {
  ValueCategories out;
  const uint32_t id = value & kCombinationIdMask;
  // Id 0 means "no categories" and is not a problem. The early return also protects the check
  // below, where id - 1 would wrap around to a huge number.
  if (id == 0) return out;
  if (!db.hasCombinations()) {
    out.problem = "no combination tables";
    return out;
  }
  Result<CategoryDatabase::CombinationRange> range = db.combinationRange(id);
  // Ids count from 1: with three combinations 1 to 3 are valid, and 4 fails because 4 - 1 >= 3.
  // The range is dereferenced only after this check has passed.
  if (id - 1 >= db.combinationCount() || !range.ok()) {
    out.problem = "unknown combination " + std::to_string(id);
    return out;
  }
  // The end is exclusive: a range from 4 to 7 reads positions 4, 5 and 6.
  for (uint32_t position = range->start; position < range->end; ++position) {
    Result<uint8_t> category = db.categoryAt(position);
    if (!category.ok()) {
      out.problem = "past the end";
      break;
    }
    out.numbers.push_back(*category);
  }
  // A combination that exists but holds no category is reported, to tell it apart from id 0.
  if (out.numbers.empty() && out.problem.empty()) out.problem = "empty";
  return out;
}

// "1,6,13" (or "1 (search),6 (mail)" with names); "-" for none; problems in parentheses.
std::string describeCategories(const CategoryDatabase& db, uint32_t value,
                               const dbtools::CategoryNames& names) {
  const ValueCategories categories = categoriesOfValue(db, value);
  std::string out;
  for (const unsigned number : categories.numbers) {
    if (!out.empty()) out += ',';
    out += names.label(number);
  }
  // A problem is added behind the categories that could be read, as in "1,6,(past the end)".
  if (!categories.problem.empty()) {
    if (!out.empty()) out += ',';
    out += "(" + categories.problem + ")";
  }
  // Only a value with id 0 arrives here with nothing to show, since any other id yields numbers or
  // a problem.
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

// A flag is listed when any bit of its mask is set. Bits that belong to no entry of kDomainFlags
// do not appear here; they can be seen only in the numeric value printed next to the list.
void appendJsonFlags(std::string& out, uint32_t value) {
  out += '[';
  bool first = true;
  for (const DomainFlagInfo& flag : kDomainFlags) {
    if ((value & flag.mask) == 0) continue;
    if (!first) out += ',';
    first = false;
    appendJsonString(out, flag.name);
  }
  out += ']';
}

// Writes null for a number without a name instead of leaving it out, so this array stays parallel
// to the categories array: with only 6 named "mail", the numbers 1,6 give [null,"mail"].
void appendJsonCategoryNames(std::string& out, const std::vector<unsigned>& numbers,
                             const dbtools::CategoryNames& names) {
  out += '[';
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

// Presence is passed separately from the text, so an empty but present text is written as "" and
// not as null.
void appendJsonTextOrNull(std::string& out, std::string_view text, bool present) {
  if (present) {
    appendJsonString(out, text);
  } else {
    out += "null";
  }
}

// No path means no names were asked for: that counts as success and leaves names untouched.
bool loadCategoryNames(const std::string& path, dbtools::CategoryNames* names) {
  if (path.empty()) return true;
  std::string error;
  if (names->load(path, &error)) return true;
  failure(error);
  return false;
}

// A command's parse: false when the command ends here with *status.
bool parseOrEnd(ArgumentParser& parser, int argc, char** argv, const char* usage, int* status) {
  // The caller returns *status at once when this yields false. A parse error gives the usage
  // status, while help and version print their text and end with 0.
  if (!parser.parse(argc, argv)) {
    *status = kUsage;
    return false;
  }
  if (parser.helpRequested()) {
    writeOut(usage);
    *status = 0;
    return false;
  }
  if (parser.versionRequested()) {
    writeOut(versionText());
    *status = 0;
    return false;
  }
  return true;
}

// Inspects first and parses second. The inspection can describe a file that the parser rejects, so
// the header fields are printed in both cases and only the verdict and the exit status depend on
// the parser.
int runInfo(int argc, char** argv) {
  bool json = false;
  ArgumentParser parser("db info");
  parser.flag("json", &json);
  int status = 0;
  if (!parseOrEnd(parser, argc, argv, kInfoUsage, &status)) return status;
  if (parser.operands().empty()) return parser.usageError("no file given");
  if (parser.operands().size() > 1) return parser.usageError("more than one file");
  const std::string& path = parser.operands()[0];

  InspectionBytes file;
  std::string error;
  if (!readInspectionBytes(path, &file, &error)) return failure(error);
  // The has... members of the result tell how far the bytes reached; a field may be shown only
  // after its own member has been checked.
  const dbtools::FileInspection info = dbtools::inspectDatabaseFile(file.bytes);
  // Bytes behind the part the inspection read: a file of 1000 bytes of which 990 were read has 10.
  // The number is shown only when the combination payload is complete, because in a shorter file
  // it would not describe a tail.
  const uint64_t trailing = file.fileSize - file.bytes.size();
  const bool headerOk =
      info.fileMagic == dbformat::kFileMagic && info.fileVersion == dbformat::kFileVersion &&
      info.unpackType == dbformat::kUnpackType && info.dbMagic == dbformat::kDbMagic &&
      info.collectionMagic == dbformat::kCollectionMagic;

  // The verdict of the module's parser: a regular file is parsed where it lies, other inputs
  // from the bytes the inspection read (the parser reads nothing beyond them).
  Result<CategoryDatabase> parsed =
      file.sizeKnown && path != "-" ? parseDatabaseFile(path) : parseDatabaseBytes(file.bytes);
  // Stays empty for an accepted file; otherwise it carries the same text to standard error and to
  // the JSON error field.
  std::string rejection;
  if (!parsed.ok()) {
    rejection = lookupErrorText(parsed.error());
    // Explains from the bytes already in memory, since standard input or a pipe cannot be read a
    // second time.
    const std::string why = explainRejectionOf(file.bytes, parsed.error());
    const std::string shown = why.empty() ? rejection : rejection + " (" + why + ")";
    // Prints the rejection but does not return: the report on the headers still follows, and the
    // failure status is returned at its end.
    failure(quotedPath(path) + " rejected: " + shown);
    rejection = shown;
  }
  // Checks that keys rise strictly, so 3, 5, 5 counts as out of order. The result is only
  // reported; it changes neither the verdict nor the exit status.
  bool ascending = true;
  if (parsed.ok()) {
    // Key 0 is a possible first key and would fail the comparison with the initial previous value
    // of 0, so the first entry is not compared.
    bool first = true;
    uint64_t previous = 0;
    for (const DomainEntry& entry : parsed->domainEntries()) {
      if (!first && entry.key <= previous) {
        ascending = false;
        break;
      }
      first = false;
      previous = entry.key;
    }
  }

  if (json) {
    std::string out = "{\"file\":";
    appendJsonString(out, path);
    out += ",\"size\":" + std::to_string(file.fileSize);
    // True when a stream went on past the counting cap, so the size above is a minimum.
    out += ",\"sizeIsLowerBound\":";
    out += file.moreBeyond ? "true" : "false";
    out += ",\"fileHeader\":";
    // A section whose header is cut short becomes null, and a section with a header but an
    // incomplete payload keeps its fields and gets a null computedCrc. Readers can thus tell where
    // the file ends.
    if (info.hasFileHeader) {
      out += "{\"fileMagic\":" + std::to_string(info.fileMagic) +
             ",\"fileVersion\":" + std::to_string(info.fileVersion) +
             ",\"unpackType\":" + std::to_string(info.unpackType) +
             ",\"dbMagic\":" + std::to_string(info.dbMagic) +
             ",\"collectionMagic\":" + std::to_string(info.collectionMagic) +
             ",\"ok\":" + (headerOk ? "true" : "false") + "}";
    } else {
      out += "null";
    }
    out += ",\"domainSection\":";
    if (info.hasDomainHeader) {
      out += "{\"compressedSize\":" + std::to_string(info.domainCompressedSize) +
             ",\"uncompressedSize\":" + std::to_string(info.domainUncompressedSize) +
             ",\"storedCrc\":" + std::to_string(info.domainStoredCrc) + ",\"computedCrc\":" +
             (info.hasDomainPayload ? std::to_string(info.domainComputedCrc) : "null") + "}";
    } else {
      out += "null";
    }
    out += ",\"combinationSection\":";
    if (info.hasCombinationHeader) {
      out += "{\"categoryBytes\":" + std::to_string(info.combinationBytes) +
             ",\"combinations\":" + std::to_string(info.combinationCount) +
             ",\"idSize\":" + std::to_string(info.combinationIdSize) +
             ",\"compressedSize\":" + std::to_string(info.combinationCompressedSize) +
             ",\"storedCrc\":" + std::to_string(info.combinationStoredCrc) + ",\"computedCrc\":" +
             (info.hasCombinationPayload ? std::to_string(info.combinationComputedCrc) : "null") +
             "}";
    } else {
      out += "null";
    }
    out += ",\"trailingBytes\":";
    out += info.hasCombinationPayload ? std::to_string(trailing) : "null";
    out += ",\"accepted\":";
    out += parsed.ok() ? "true" : "false";
    // These keys come from the parsed database and are absent, not null, when the file was
    // rejected.
    if (parsed.ok()) {
      out += ",\"entries\":" + std::to_string(parsed->domainEntries().size()) +
             ",\"combinations\":" + std::to_string(parsed->combinationCount()) +
             ",\"categoryBytes\":" + std::to_string(parsed->categoryCombinations().size()) +
             ",\"keysAscending\":" + (ascending ? "true" : "false");
    }
    out += ",\"error\":";
    appendJsonTextOrNull(out, rejection, !parsed.ok());
    out += "}\n";
    writeOut(out);
    return parsed.ok() ? 0 : kFailure;
  }

  // Each header field gets its own verdict, so a reader sees which one is wrong; the JSON form has
  // a single "ok" for all five.
  const auto verdict = [](bool good) { return good ? "ok" : "WRONG"; };
  std::string shownPath;
  appendDisplayText(shownPath, path);
  printOut("file: %s (%s%" PRIu64 " bytes)\n", shownPath.c_str(),
           file.moreBeyond ? "at least " : "", file.fileSize);
  if (info.hasFileHeader) {
    printOut("file magic:        %s %s\n", magicText(info.fileMagic).c_str(),
             verdict(info.fileMagic == dbformat::kFileMagic));
    printOut("file version:      %u %s\n", info.fileVersion,
             verdict(info.fileVersion == dbformat::kFileVersion));
    printOut("unpack type:       %u %s\n", info.unpackType,
             verdict(info.unpackType == dbformat::kUnpackType));
    printOut("db magic:          %s %s\n", magicText(info.dbMagic).c_str(),
             verdict(info.dbMagic == dbformat::kDbMagic));
    printOut("collection magic:  %s %s\n", magicText(info.collectionMagic).c_str(),
             verdict(info.collectionMagic == dbformat::kCollectionMagic));
  } else {
    printOut("file header: cut short\n");
  }
  if (info.hasDomainHeader) {
    // The entry count is derived from the announced size: 10 bytes of table header, then 12 bytes
    // per entry, so 46 bytes give (46 - 10) / 12 = 3. The comparison with 10 keeps the unsigned
    // subtraction from wrapping for smaller sizes.
    printOut(
        "domain section:    compressed %" PRIu32 " bytes, uncompressed %" PRIu32 " bytes (%" PRIu64
        " entries by size)\n",
        info.domainCompressedSize, info.domainUncompressedSize,
        info.domainUncompressedSize >= 10 ? uint64_t{info.domainUncompressedSize - 10} / 12 : 0);
    if (info.hasDomainPayload) {
      printOut("  crc32:           stored %s, computed %s %s\n",
               hex32(info.domainStoredCrc).c_str(), hex32(info.domainComputedCrc).c_str(),
               verdict(info.domainStoredCrc == info.domainComputedCrc));
    } else {
      printOut("  payload:         cut short\n");
    }
  }
  if (info.hasCombinationHeader) {
    printOut("combination section: %" PRIu32 " category bytes, %" PRIu32
             " combinations, id size %u, compressed %" PRIu32 " bytes\n",
             info.combinationBytes, info.combinationCount, info.combinationIdSize,
             info.combinationCompressedSize);
    if (info.hasCombinationPayload) {
      printOut("  crc32:           stored %s, computed %s %s\n",
               hex32(info.combinationStoredCrc).c_str(), hex32(info.combinationComputedCrc).c_str(),
               verdict(info.combinationStoredCrc == info.combinationComputedCrc));
      // Shown only with a complete payload, the one case in which the remaining bytes really lie
      // behind the database.
      printOut("trailing bytes:    %s%" PRIu64 " (never read)\n",
               file.moreBeyond ? "at least " : "", trailing);
    } else {
      printOut("  payload:         cut short\n");
    }
  } else if (info.hasDomainPayload) {
    // Said only when the domain payload is complete. If that payload is cut short, the line above
    // has already said so and the file ends before this section.
    printOut("combination section: cut short\n");
  }
  // Standard error has the reason already; this line completes the report on standard output.
  if (!parsed.ok()) {
    printOut("verdict: rejected by the module's parser\n");
    return kFailure;
  }
  printOut("verdict: accepted: %zu entries, %zu combinations, %zu category bytes, keys %s\n",
           parsed->domainEntries().size(), parsed->combinationCount(),
           parsed->categoryCombinations().size(),
           ascending ? "strictly ascending" : "repeated or out of order");
  return 0;
}

int runDump(int argc, char** argv) {
  std::string namesPath;
  std::string categoriesPath;
  bool json = false;
  ArgumentParser parser("db dump");
  parser.value("names", &namesPath).value("categories", &categoriesPath).flag("json", &json);
  int status = 0;
  if (!parseOrEnd(parser, argc, argv, kDumpUsage, &status)) return status;
  if (parser.operands().empty()) return parser.usageError("no file given");
  if (parser.operands().size() > 1) return parser.usageError("more than one file");
  const std::string& path = parser.operands()[0];
  // One stream cannot supply both the database and the names, so this is refused before either is
  // opened.
  if (path == "-" && namesPath == "-") {
    return parser.usageError("the file and --names cannot both be standard input");
  }

  dbtools::CategoryNames categoryNames;
  if (!loadCategoryNames(categoriesPath, &categoryNames)) return kFailure;
  // Maps a key back to its name. The database stores only hashes, so a name can be shown only if
  // the list contains it.
  std::unordered_map<uint64_t, std::string> names;
  if (!namesPath.empty()) {
    InputFile list;
    std::string error;
    if (!list.open(namesPath, &error)) return failure(error);
    std::string text;
    // Joins the lines again into one text, because namesFromList takes the list as a whole. The
    // callback returns true to ask for the next line.
    if (!forEachInputLine(list.stream(), [&text](std::string_view line) {
          text.append(line);
          text.push_back('\n');
          return true;
        })) {
      return failure("cannot read " + quotedPath(namesPath) + ": " + std::strerror(errno));
    }
    for (std::string& name : dbtools::namesFromList(text)) {
      // Hashed in a statement of its own: the order in which function arguments are evaluated is
      // not fixed, so the name could already be moved away if both happened in the call below.
      const uint64_t key = domainKey(name);
      // emplace does not replace, so when two names share a key the first one in the list is kept.
      names.emplace(key, std::move(name));
    }
  }
  // The database is loaded last, so an unreadable names or categories file fails before the
  // parsing work is done.
  CategoryDatabase db;
  if (!loadDatabase(path, &db)) return kFailure;

  if (json) {
    for (const DomainEntry& entry : db.domainEntries()) {
      // Resolved once per entry, because the numbers, their names and the problem text all come
      // from it.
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
      appendJsonTextOrNull(out, found != names.end() ? found->second : "", found != names.end());
      out += "}\n";
      writeOut(out);
      // Stops once output is lost, for instance when a pager closes the pipe, instead of
      // formatting the remaining entries for nobody.
      if (outputFailed()) break;
    }
    return 0;
  }

  // Columns are as wide as their widest text, so long flag lists keep the table aligned.
  size_t flagsWidth = 5;
  size_t categoriesWidth = 10;
  for (const DomainEntry& entry : db.domainEntries()) {
    flagsWidth = std::max(flagsWidth, dbtools::describeDomainFlags(entry.value).size());
    categoriesWidth =
        std::max(categoriesWidth, describeCategories(db, entry.value, categoryNames).size());
  }
  // Fills with blanks up to the width and never cuts: longer text pushes the rest of its line to
  // the right.
  const auto pad = [](std::string& line, std::string_view text, size_t width) {
    line += text;
    if (text.size() < width) line.append(width - text.size(), ' ');
  };
  std::string header;
  // 18 characters hold "0x" with 16 hex digits, and the 10 of the next column hold "0x" with 8.
  pad(header, "# key", 18);
  header += ' ';
  pad(header, "value", 10);
  header += ' ';
  pad(header, "id", 5);
  header += ' ';
  pad(header, "flags", flagsWidth);
  header += ' ';
  // Without names the categories are the last column and stay unpadded, so lines carry no trailing
  // blanks. A --names list that yields no name has the same effect as none. The rows below make
  // the same test and have to stay in step with this one.
  if (names.empty()) {
    header += "categories";
  } else {
    pad(header, "categories", categoriesWidth);
    header += " name";
  }
  writeOut(header + "\n");
  for (const DomainEntry& entry : db.domainEntries()) {
    std::string line = hex64(entry.key) + " " + hex32(entry.value) + " ";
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
        // The key is in the database, but no name in the list hashes to it.
        line += '?';
      }
    }
    line += '\n';
    writeOut(line);
    if (outputFailed()) break;
  }
  return 0;
}

// All bits set stands for "no value" in a trace, so it is shown as a word and not as a number.
std::string hexOrNone(uint32_t value) { return value == 0xFFFFFFFF ? "none" : hex32(value); }

// How a URL with host `name` is looked up, as indented lines under the name's own line.
std::string describeAsUrl(const CategoryDatabase& db, const std::string& name,
                          const dbtools::CategoryNames& names) {
  // Replays the lookup of a URL with this host, so the reader sees the names tried as well as the
  // answer.
  const LookupTrace trace = traceLookup(db, name);
  std::string out;
  std::string shown;
  appendDisplayText(shown, name);
  // No domain could be taken from the host, so there are no queries to list; a single line gives
  // the kind of error and the outcome.
  if (!trace.domainOk) {
    return "  a URL with host " + shown + " ends in " + trace.errorKind + ": " + trace.outcome +
           "\n";
  }
  for (size_t i = 0; i < trace.queries.size(); ++i) {
    const TraceQuery& query = trace.queries[i];
    std::string queried;
    appendDisplayText(queried, query.name);
    // The first line ties the given name to the name really queried, which may be a shorter one;
    // later lines add the role of each further query.
    if (i == 0) {
      out += "  " + shown + " is looked up as " + queried + ": ";
    } else {
      out += "  then " + queried + " (" + roleName(query.role) + "): ";
    }
    if (query.value) {
      out += "listed, value " + hex32(*query.value) + ", flags " +
             dbtools::describeDomainFlags(*query.value) + ", categories " +
             describeCategories(db, *query.value, names) + "\n";
    } else {
      out += "not listed\n";
    }
  }
  // Closes with what the lookup returns as a whole, which can differ from the value of any single
  // query above.
  out += "  answer: result kind " + std::to_string(trace.resultKind) + ", domain value " +
         hexOrNone(trace.domainValue) + ": " + trace.outcome + "\n";
  return out;
}

// The JSON counterpart of describeAsUrl, built from the same trace. It always has the same keys: a
// host without a domain gives a null domain and its error, not a shorter object.
std::string asUrlJson(const CategoryDatabase& db, const std::string& name) {
  const LookupTrace trace = traceLookup(db, name);
  std::string out = "{\"domain\":";
  appendJsonTextOrNull(out, trace.domain, trace.domainOk);
  out += ",\"queries\":[";
  for (size_t i = 0; i < trace.queries.size(); ++i) {
    const TraceQuery& query = trace.queries[i];
    if (i != 0) out += ',';
    out += "{\"name\":";
    appendJsonString(out, query.name);
    out += ",\"role\":";
    appendJsonString(out, roleName(query.role));
    out += ",\"key\":\"" + keyText(query.key) + "\",\"listed\":";
    out += query.value ? "true" : "false";
    out += ",\"value\":" + (query.value ? std::to_string(*query.value) : "null") + "}";
  }
  // The domain value is written as a plain number, so the "no value" case appears as 4294967295
  // here, where the text form says "none".
  out += "],\"resultKind\":" + std::to_string(trace.resultKind) +
         ",\"domainValue\":" + std::to_string(trace.domainValue) + ",\"categories\":";
  std::vector<unsigned> categories;
  // Turns the 128-bit category set, held in two 64-bit words, into a list of numbers. Bit 70 is
  // bit 70 % 64 = 6 of the high word; taking the remainder also keeps the shift below 64, beyond
  // which it would be undefined. The numbers come out ascending.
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

int runLookup(int argc, char** argv) {
  std::string categoriesPath;
  bool json = false;
  ArgumentParser parser("db lookup");
  parser.value("categories", &categoriesPath).flag("json", &json);
  int status = 0;
  if (!parseOrEnd(parser, argc, argv, kLookupUsage, &status)) return status;
  // The first operand is the file and the rest are names, so fewer than two leave nothing to look
  // up.
  if (parser.operands().size() < 2) {
    return parser.usageError("a file and at least one name are needed");
  }
  dbtools::CategoryNames categoryNames;
  if (!loadCategoryNames(categoriesPath, &categoryNames)) return kFailure;
  CategoryDatabase db;
  if (!loadDatabase(parser.operands()[0], &db)) return kFailure;
  bool anyListed = false;
  for (size_t i = 1; i < parser.operands().size(); ++i) {
    const std::string& name = parser.operands()[i];
    // Looks up the name exactly as typed: no lower-casing and no stripping of "www" happens here.
    // How a URL would treat the host is shown separately, for names that are not listed.
    Result<uint32_t> value = db.findDomain(name);
    // One listed name is enough for status 0. An answer found only through the URL view does not
    // count.
    if (value.ok()) anyListed = true;
    if (json) {
      std::string out = "{\"name\":";
      appendJsonString(out, name);
      out += ",\"key\":\"" + keyText(domainKey(name)) + "\",\"listed\":";
      out += value.ok() ? "true" : "false";
      if (value.ok()) {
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
        // Keeps the keys of the listed case, with null or empty values, and fills asUrl, which is
        // null for a listed name. A reader can therefore use one layout for both.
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
      // The miss is followed by the URL view, because a parent of the name may still supply an
      // answer.
      writeOut(shown + ": not found\n" + describeAsUrl(db, name, categoryNames));
      continue;
    }
    writeOut(shown + ": value " + hex32(*value) + ", combination " +
             std::to_string(*value & kCombinationIdMask) + ", flags " +
             dbtools::describeDomainFlags(*value) + ", categories " +
             describeCategories(db, *value, categoryNames) + "\n");
  }
  return anyListed ? 0 : kFailure;
}

}  // namespace

int runDbCommand(int argc, char** argv) {
  useCRuntimeHeap();
  // Registered before a subcommand runs, so records the core writes while parsing a file already
  // reach standard error.
  registerLogger(&printCoreRecord);
  if (argc < 2) return usageErrorOf("db", "no subcommand given");
  const std::string_view sub = argv[1];
  // Only the first argument is examined here; "info --help" goes on to the subcommand, which
  // prints its own usage.
  if (isHelp(argv[1]) || sub == "help") {
    writeOut(kDbUsage);
    return 0;
  }
  // One handler for the subcommands: a standard exception such as a failed allocation becomes a
  // message and a failure status instead of ending the process abruptly.
  try {
    // Each subcommand gets its own name as argv[0].
    if (sub == "build") return runDbBuildCommand(argc - 1, argv + 1);
    if (sub == "diff") return runDbDiffCommand(argc - 1, argv + 1);
    if (sub == "info") return runInfo(argc - 1, argv + 1);
    if (sub == "dump") return runDump(argc - 1, argv + 1);
    if (sub == "lookup") return runLookup(argc - 1, argv + 1);
  } catch (const std::exception& error) {
    return failure(error.what());
  }
  // Reached only when no subcommand name matched.
  if (sub == "--version") {
    writeOut(versionText());
    return 0;
  }
  std::string message = "unknown subcommand '";
  // The word comes straight from the command line, so it is escaped before it is shown.
  appendDisplayText(message, sub);
  return usageErrorOf("db", message + "'");
}

}  // namespace urlskip::cli
