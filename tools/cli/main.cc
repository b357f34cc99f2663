// urlskip: the command-line tool. One subcommand per source file in this folder.
#include <cstdio>
#include <cstring>

#include "tools/cli/commands.h"

namespace {

void printUsage(std::FILE* out) {
  std::fputs(
      "usage: urlskip <command> [options]\n"
      "\n"
      "commands:\n"
      "  check    check URLs through the module, as a host does\n"
      "  domain   print the host and registrable domain of URLs\n"
      "  db       build, inspect and query category database files\n"
      "  squid-helper  an external ACL helper for Squid: deny or tag requests by category\n"
      "\n"
      "Run 'urlskip <command> --help' for the options of a command.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printUsage(stderr);
    return 2;
  }
  const char* command = argv[1];
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 ||
      std::strcmp(command, "help") == 0) {
    printUsage(stdout);
    return 0;
  }
  // Subcommands receive their own name as argv[0].
  if (std::strcmp(command, "check") == 0) return urlskip::cli::runCheckCommand(argc - 1, argv + 1);
  if (std::strcmp(command, "domain") == 0) return urlskip::cli::runDomainCommand(argc - 1, argv + 1);
  if (std::strcmp(command, "db") == 0) return urlskip::cli::runDbCommand(argc - 1, argv + 1);
  if (std::strcmp(command, "squid-helper") == 0) return urlskip::cli::runSquidHelperCommand(argc - 1, argv + 1);
  std::fprintf(stderr, "urlskip: unknown command '%s'\n", command);
  printUsage(stderr);
  return 2;
}
