// urlskip: the command-line tool. Each command lives in its own folder beside this file
// (check/, domain/, db/, squid/, report/) and is one row of the table below; the subcommands of
// `urlskip db` are the rows of db/db_command.cc's table. A command parses with
// common/option_parser.h, writes standard output through common/checked_output.h, names
// itself in errors through common/messages.h and returns a status of common/exit_codes.h.
//
// Exit status of every command: common/exit_codes.h.
#include <string>
#include <string_view>

#include "tools/cli/commands.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/command_table.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/platform.h"
#include "tools/cli/common/version.h"

namespace urlskip::cli {
namespace {

constexpr Command kCommands[] = {
    {"check", "check URLs through the module, as a host does", runCheckCommand},
    {"domain", "print the host and registrable domain of URLs", runDomainCommand},
    {"db", "build, inspect and query category database files", runDbCommand},
#if !defined(_WIN32)  // the Squid helper is built for POSIX systems only
    {"squid-helper", "answer Squid's external ACL requests: deny or tag requests by category",
     runSquidHelperCommand},
#endif
    {"report", "what a proxy log's requests came to, by category, as one HTML page",
     runReportCommand},
};

std::string usageText() {
  return "usage: urlskip <command> [options]\n"
         "       urlskip --version\n"
         "\n"
         "commands:\n" +
         commandList(kCommands) +
         "\n"
         "Run 'urlskip <command> --help' for the options of a command.\n"
         "\n"
         "Exit status: 0 success, 2 usage error, 4 output lost (standard output could not be\n"
         "written, for example on a full disk); each command documents its other values.\n";
}

int run(int argc, char** argv) {
  if (argc < 2) return usageErrorOf("", "no command given");
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    writeOut(usageText());
    return kExitSuccess;
  }
  if (name == "--version") {
    writeOut(versionText());
    return kExitSuccess;
  }
  if (const Command* command = findCommand(kCommands, name)) {
    setCommandName(command->name);
    return command->run(argc - 1, argv + 1);  // the command's own name as its argv[0]
  }
  return usageErrorOf("", unknownCommandMessage("command", name, kCommands));
}

}  // namespace
}  // namespace urlskip::cli

int main(int argc, char** argv) {
  urlskip::cli::holdReloadSignalUntilReady(argc, argv);
  argv = urlskip::cli::utf8Arguments(argc, argv);
  const int status = urlskip::cli::run(argc, argv);
  return urlskip::cli::finishOutput(urlskip::cli::commandName(), status);
}
