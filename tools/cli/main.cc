// urlskip: the command-line tool. One subcommand per source file in this folder.
//
// Exit status of every command: 0 success, 2 usage error, 4 output lost (standard output could
// not be written, and nothing else failed); the other values are each command's own (see its
// --help).
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/cli/commands.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/platform.h"
#include "tools/cli/common/version.h"

namespace {

const char kUsage[] =
    "usage: urlskip <command> [options]\n"
    "       urlskip --version\n"
    "\n"
    "commands:\n"
    "  check    check URLs through the module, as a host does\n"
    "  domain   print the host and registrable domain of URLs\n"
    "  db       build, inspect and query category database files\n"
    "  squid-helper  answer Squid's external ACL requests: deny or tag requests by category\n"
    "  report   what a proxy log's requests came to, by category, as one HTML page\n"
    "\n"
    "Run 'urlskip <command> --help' for the options of a command.\n"
    "\n"
    "Exit status: 0 success, 2 usage error, 4 output lost (standard output could not be\n"
    "written, for example on a full disk); each command documents its other values.\n";

// The command as messages name it: "check", "db dump".
std::string commandName(int argc, char** argv) {
  std::string name = argv[1];
  if (name.empty() || name[0] == '-') return "";
  if (name == "db" && argc > 2 && argv[2][0] != '-') {
    for (const char* sub : {"build", "info", "dump", "lookup", "diff"}) {
      if (std::strcmp(argv[2], sub) == 0) return name + " " + sub;
    }
  }
  return name;
}

int run(int argc, char** argv) {
  if (argc < 2) return urlskip::cli::usageErrorOf("", "no command given");
  const char* command = argv[1];
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 ||
      std::strcmp(command, "help") == 0) {
    urlskip::cli::writeOut(kUsage);
    return 0;
  }
  if (std::strcmp(command, "--version") == 0) {
    urlskip::cli::writeOut(urlskip::cli::versionText());
    return 0;
  }
  // Subcommands receive their own name as argv[0].
  if (std::strcmp(command, "check") == 0) return urlskip::cli::runCheckCommand(argc - 1, argv + 1);
  if (std::strcmp(command, "domain") == 0)
    return urlskip::cli::runDomainCommand(argc - 1, argv + 1);
  if (std::strcmp(command, "db") == 0) return urlskip::cli::runDbCommand(argc - 1, argv + 1);
  if (std::strcmp(command, "report") == 0) {
    return urlskip::cli::runReportCommand(argc - 1, argv + 1);
  }
#if !defined(_WIN32)  // the Squid helper is built for POSIX systems only
  if (std::strcmp(command, "squid-helper") == 0) {
    return urlskip::cli::runSquidHelperCommand(argc - 1, argv + 1);
  }
#endif
  std::string message = "unknown command '";
  urlskip::cli::appendDisplayText(message, command);
  return urlskip::cli::usageErrorOf("", message + "'");
}

}  // namespace

int main(int argc, char** argv) {
  argv = urlskip::cli::utf8Arguments(argc, argv);
  const int status = run(argc, argv);
  return urlskip::cli::finishOutput(argc >= 2 ? commandName(argc, argv) : "", status);
}
