// urlskip db: build, inspect and query category database files.
//
// The reading subcommands load files through the core's own parser, so they accept and reject
// exactly what the module does, and print the core's log records on standard error.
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

#include "src/db/category_database.h"
#include "src/db/parser.h"
#include "src/base/allocation_hooks.h"
#include "src/base/logger.h"
#include "src/port/platform_file.h"
#include "tools/cli/cli_support.h"
#include "tools/cli/commands.h"
#include "tools/dbtools/build_input.h"
#include "tools/dbtools/database_inspector.h"
#include "tools/dbtools/domain_flags.h"
#include "tools/dbtools/file_io.h"

namespace urlskip::cli {
namespace {


const char kDbUsage[] =
    "usage: urlskip db <subcommand> [options]\n"
    "\n"
    "subcommands:\n"
    "  build    build a database file from a text input\n"
    "  info     print the header fields and checksum verdicts of a database file\n"
    "  dump     print every entry of a database file\n"
    "  lookup   look names up in a database file\n"
    "\n"
    "Run 'urlskip db <subcommand> --help' for its options.\n";

const char kInfoUsage[] =
    "usage: urlskip db info FILE\n"
    "\n"
    "Prints the header fields, sizes and checksum verdicts of a database file, then loads it\n"
    "with the module's parser and prints the verdict. Exit status 1 when the module would\n"
    "reject the file.\n";

const char kDumpUsage[] =
    "usage: urlskip db dump FILE [--names LIST]\n"
    "\n"
    "Prints every entry: key, value, combination id, flags and categories.\n"
    "\n"
    "options:\n"
    "  --names LIST   resolve keys back to names; LIST has one name per line (a build input\n"
    "                 serves too: its first column is used)\n";

const char kLookupUsage[] =
    "usage: urlskip db lookup FILE NAME...\n"
    "\n"
    "Prints the value, flags and categories of each NAME, or 'not found'. Names are hashed\n"
    "exactly as given, as the module hashes its lower-cased names.\n";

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
  const char* text = va_arg(args, const char*);
  va_end(args);
  std::fprintf(stderr, "urlskip db: %s: [%s:%u] %s\n", levelName(hostLevel),
               file != nullptr ? file : "", line, text != nullptr ? text : "");
}

std::string errorText(const LookupError& error) {
  InlineText<256> text;
  appendLookupErrorText(error, text);
  return std::string(text.view());
}

// Loads a database file through the core parser; prints the reason on failure.
bool loadDatabase(const std::string& path, CategoryDatabase* database) {
  Result<PlatformFile> file = PlatformFile::openForReading(path);
  if (!file.ok()) {
    failure("cannot open '" + path + "': " + errorText(file.error()));
    return false;
  }
  Result<CategoryDatabase> parsed = parseDatabase(std::move(file).value());
  if (!parsed.ok()) {
    failure("'" + path + "' rejected: " + errorText(parsed.error()));
    return false;
  }
  *database = std::move(parsed).value();
  return true;
}

std::string magicText(uint32_t magic) {
  std::string text = "\"";
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(magic >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text + "\" (" + std::to_string(magic) + ")";
}

// The categories of a value as the lookup would resolve them.
std::string describeCategories(const CategoryDatabase& db, uint32_t value) {
  const uint32_t id = value & kCombinationIdMask;
  if (id == 0) return "-";
  if (!db.hasCombinations()) return "(no combination tables)";
  if (id - 1 >= db.combinationCount()) return "(unknown combination " + std::to_string(id) + ")";
  Result<CategoryDatabase::CombinationRange> range = db.combinationRange(id);
  if (!range.ok()) return "(unknown combination " + std::to_string(id) + ")";
  std::string out;
  for (uint32_t position = range->start; position < range->end; ++position) {
    Result<uint8_t> category = db.categoryAt(position);
    if (!category.ok()) {
      out += out.empty() ? "(past the end)" : ",(past the end)";
      break;
    }
    if (!out.empty()) out += ',';
    out += std::to_string(*category);
  }
  return out.empty() ? "(empty)" : out;
}


int runInfo(int argc, char** argv) {
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (isHelp(argv[i])) {
      std::fputs(kInfoUsage, stdout);
      return 0;
    }
    if (argv[i][0] == '-') return usageError(kInfoUsage, std::string("unknown option '") + argv[i] + "'");
    if (!path.empty()) return usageError(kInfoUsage, "more than one file");
    path = argv[i];
  }
  if (path.empty()) return usageError(kInfoUsage, "no file given");

  std::string bytes;
  std::string error;
  if (!dbtools::readWholeFile(path, &bytes, &error)) return failure(error);
  const dbtools::FileInspection info = dbtools::inspectDatabaseFile(bytes);
  const auto verdict = [](bool good) { return good ? "ok" : "WRONG"; };
  std::printf("file: %s (%" PRIu64 " bytes)\n", path.c_str(), info.fileSize);
  if (info.hasFileHeader) {
    std::printf("file magic:        %s %s\n", magicText(info.fileMagic).c_str(),
                verdict(info.fileMagic == 0x4C4C4550));
    std::printf("file version:      %u %s\n", info.fileVersion, verdict(info.fileVersion == 2));
    std::printf("unpack type:       %u %s\n", info.unpackType, verdict(info.unpackType == 1));
    std::printf("db magic:          %s %s\n", magicText(info.dbMagic).c_str(),
                verdict(info.dbMagic == 0x5850414D));
    std::printf("collection magic:  %s %s\n", magicText(info.collectionMagic).c_str(),
                verdict(info.collectionMagic == 0x4D535250));
  } else {
    std::printf("file header: cut short\n");
  }
  if (info.hasDomainHeader) {
    std::printf("domain section:    compressed %" PRIu32 " bytes, uncompressed %" PRIu32
                " bytes (%" PRIu64 " entries by size)\n",
                info.domainCompressedSize, info.domainUncompressedSize,
                info.domainUncompressedSize >= 10 ? uint64_t{info.domainUncompressedSize - 10} / 12 : 0);
    if (info.hasDomainPayload) {
      std::printf("  crc32:           stored %s, computed %s %s\n",
                  hex32(info.domainStoredCrc).c_str(), hex32(info.domainComputedCrc).c_str(),
                  verdict(info.domainStoredCrc == info.domainComputedCrc));
    } else {
      std::printf("  payload:         cut short\n");
    }
  }
  if (info.hasCombinationHeader) {
    std::printf("combination section: %" PRIu32 " category bytes, %" PRIu32
                " combinations, id size %u, compressed %" PRIu32 " bytes\n",
                info.combinationBytes, info.combinationCount, info.combinationIdSize,
                info.combinationCompressedSize);
    if (info.hasCombinationPayload) {
      std::printf("  crc32:           stored %s, computed %s %s\n",
                  hex32(info.combinationStoredCrc).c_str(),
                  hex32(info.combinationComputedCrc).c_str(),
                  verdict(info.combinationStoredCrc == info.combinationComputedCrc));
      std::printf("trailing bytes:    %" PRIu64 " (never read)\n", info.trailingBytes);
    } else {
      std::printf("  payload:         cut short\n");
    }
  } else if (info.hasDomainPayload) {
    std::printf("combination section: cut short\n");
  }

  CategoryDatabase db;
  if (!loadDatabase(path, &db)) {
    std::printf("verdict: rejected by the module's parser\n");
    return kFailure;
  }
  bool ascending = true;
  const std::span<const DomainEntry> entries = db.domainEntries();
  for (size_t i = 1; i < entries.size() && ascending; ++i) {
    ascending = entries[i - 1].key < entries[i].key;
  }
  std::printf("verdict: accepted: %zu entries, %zu combinations, %zu category bytes, keys %s\n",
              entries.size(), db.combinationCount(), db.categoryCombinations().size(),
              ascending ? "strictly ascending" : "repeated or out of order");
  return 0;
}

int runDump(int argc, char** argv) {
  std::string path;
  std::string namesPath;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (isHelp(argv[i])) {
      std::fputs(kDumpUsage, stdout);
      return 0;
    }
    if (arg == "--names") {
      if (i + 1 >= argc) return usageError(kDumpUsage, "--names needs a file");
      namesPath = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError(kDumpUsage, "unknown option '" + std::string(arg) + "'");
    } else if (path.empty()) {
      path = arg;
    } else {
      return usageError(kDumpUsage, "more than one file");
    }
  }
  if (path.empty()) return usageError(kDumpUsage, "no file given");

  std::unordered_map<uint64_t, std::string> names;
  if (!namesPath.empty()) {
    std::string text;
    std::string error;
    if (!dbtools::readWholeFile(namesPath, &text, &error)) return failure(error);
    for (std::string& name : dbtools::namesFromList(text)) {
      const uint64_t key = domainKey(name);
      names.emplace(key, std::move(name));
    }
  }
  CategoryDatabase db;
  if (!loadDatabase(path, &db)) return kFailure;
  std::printf("# %-18s %-10s %-5s %-24s %-16s%s\n", "key", "value", "id", "flags", "categories",
              names.empty() ? "" : " name");
  for (const DomainEntry& entry : db.domainEntries()) {
    std::string line = hex64(entry.key) + " " + hex32(entry.value);
    char id[8];
    std::snprintf(id, sizeof id, " %-5u", entry.value & kCombinationIdMask);
    std::printf("%s%s %-24s %-16s", line.c_str(), id,
                dbtools::describeDomainFlags(entry.value).c_str(),
                describeCategories(db, entry.value).c_str());
    if (!names.empty()) {
      const auto found = names.find(entry.key);
      std::printf(" %s", found != names.end() ? found->second.c_str() : "?");
    }
    std::printf("\n");
  }
  return 0;
}

int runLookup(int argc, char** argv) {
  if (argc >= 2 && isHelp(argv[1])) {
    std::fputs(kLookupUsage, stdout);
    return 0;
  }
  if (argc < 3) return usageError(kLookupUsage, "a file and at least one name are needed");
  CategoryDatabase db;
  if (!loadDatabase(argv[1], &db)) return kFailure;
  for (int i = 2; i < argc; ++i) {
    Result<uint32_t> value = db.findDomain(argv[i]);
    if (!value.ok()) {
      std::printf("%s: not found\n", argv[i]);
      continue;
    }
    std::printf("%s: value %s, combination %u, flags %s, categories %s\n", argv[i],
                hex32(*value).c_str(), *value & kCombinationIdMask,
                dbtools::describeDomainFlags(*value).c_str(),
                describeCategories(db, *value).c_str());
  }
  return 0;
}

}  // namespace

int runDbCommand(int argc, char** argv) {
  useCRuntimeHeap();
  registerLogger(&printCoreRecord);
  if (argc < 2) {
    std::fputs(kDbUsage, stderr);
    return kUsage;
  }
  const std::string_view sub = argv[1];
  if (isHelp(argv[1]) || sub == "help") {
    std::fputs(kDbUsage, stdout);
    return 0;
  }
  try {
    // Each subcommand gets its own name as argv[0].
    if (sub == "build") return runDbBuildCommand(argc - 1, argv + 1);
    if (sub == "info") return runInfo(argc - 1, argv + 1);
    if (sub == "dump") return runDump(argc - 1, argv + 1);
    if (sub == "lookup") return runLookup(argc - 1, argv + 1);
  } catch (const std::exception& error) {
    return failure(error.what());
  }
  std::fprintf(stderr, "urlskip db: unknown subcommand '%s'\n\n%s", argv[1], kDbUsage);
  return kUsage;
}

}  // namespace urlskip::cli
