// urlskip db: build, inspect and query category database files. This file dispatches to the
// subcommands, one file each in this folder and one row each in the table below.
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
#include "tools/cli/common/command_table.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"
#if defined(URLSKIP_WITH_DELIVERY)
#include "tools/cli/publish/publish_commands.h"
#endif

namespace urlskip::cli {
namespace {

constexpr Command kSubcommands[] = {
    {"build", "build a database file from a text input", runDbBuildCommand},
    {"info", "print the header fields and checksum verdicts of a database file", runDbInfoCommand},
    {"dump", "print every entry of a database file", runDbDumpCommand},
    {"lookup", "look names up in a database file", runDbLookupCommand},
    {"diff", "list the entries added, removed and changed between two database files",
     runDbDiffCommand},
#if defined(URLSKIP_WITH_DELIVERY)  // downloads and publication: where built (not on Windows)
    {"update", "keep a database file up to date with its list sources", runDbUpdateCommand},
    {"keygen", "make a signing key pair for publish and fetch", runDbKeygenCommand},
    {"publish", "sign a database into a publication folder, with deltas", runDbPublishCommand},
    {"fetch", "install the newest published version on this node", runDbFetchCommand},
#endif
};

std::string usageText() {
  return "usage: urlskip db <subcommand> [options]\n"
         "\n"
         "subcommands:\n" +
         commandList(kSubcommands) +
         "\n"
         "Run 'urlskip db <subcommand> --help' for its options.\n"
         "\n"
         "Exit status: 0 success; 1 the file cannot be read or the module's parser rejects it\n"
         "(lookup: also when no NAME is listed); 2 usage error; 4 standard output could not be\n"
         "written.\n";
}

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
  std::string message = messagePrefix() + ": ";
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
  const std::string_view name = argv[1];
  if (isHelp(argv[1]) || name == "help") {
    writeOut(usageText());
    return kExitSuccess;
  }
  if (name == "--version") {
    writeOut(versionText());
    return kExitSuccess;
  }
  const Command* sub = findCommand(kSubcommands, name);
  if (sub == nullptr)
    return usageErrorOf("db", unknownCommandMessage("subcommand", name, kSubcommands));
  setCommandName("db " + std::string(sub->name));
  try {
    return sub->run(argc - 1, argv + 1);  // the subcommand's own name as its argv[0]
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}

}  // namespace urlskip::cli
