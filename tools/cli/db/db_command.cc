// urlskip db: build, inspect and query category database files. This file dispatches to the
// subcommands, one file each in this folder.
//
// The reading subcommands load files through the core's own parser, so they accept and reject
// exactly what the module does, and print the core's log records on standard error.
//
// Exit status: 0 success; 1 the file cannot be read or the module's parser rejects it (and for
// lookup: no NAME is listed); 2 usage error; 4 standard output could not be written.
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "src/base/allocation_hooks.h"
#include "src/base/logger.h"
#include "tools/cli/commands.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"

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
    "Run 'urlskip db <subcommand> --help' for its options.\n"
    "\n"
    "Exit status: 0 success; 1 the file cannot be read or the module's parser rejects it\n"
    "(lookup: also when no NAME is listed); 2 usage error; 4 standard output could not be\n"
    "written.\n";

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
  std::string message = "urlskip db: ";
  message += levelName(hostLevel);
  message += ": [";
  appendDisplayText(message, file != nullptr ? file : "");
  message += ':';
  message += std::to_string(line);
  message += "] ";
  appendDisplayText(message, text != nullptr ? text : "");
  message += "\n";
  std::fputs(message.c_str(), stderr);
}

}  // namespace

int runDbCommand(int argc, char** argv) {
  useCRuntimeHeap();
  registerLogger(&printCoreRecord);
  if (argc < 2) return usageErrorOf("db", "no subcommand given");
  const std::string_view sub = argv[1];
  if (isHelp(argv[1]) || sub == "help") {
    writeOut(kDbUsage);
    return 0;
  }
  try {
    // Each subcommand gets its own name as argv[0].
    if (sub == "build") return runDbBuildCommand(argc - 1, argv + 1);
    if (sub == "diff") return runDbDiffCommand(argc - 1, argv + 1);
    if (sub == "info") return runDbInfoCommand(argc - 1, argv + 1);
    if (sub == "dump") return runDbDumpCommand(argc - 1, argv + 1);
    if (sub == "lookup") return runDbLookupCommand(argc - 1, argv + 1);
  } catch (const std::exception& error) {
    return failure(error.what());
  }
  if (sub == "--version") {
    writeOut(versionText());
    return 0;
  }
  std::string message = "unknown subcommand '";
  appendDisplayText(message, sub);
  return usageErrorOf("db", message + "'");
}

}  // namespace urlskip::cli
