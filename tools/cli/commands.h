// The subcommands of the urlskip tool. Each takes its own name as argv[0] and returns the
// process exit status: 0 success, 2 usage error, other values as each command documents.
#ifndef URLSKIP_TOOLS_CLI_COMMANDS_H_
#define URLSKIP_TOOLS_CLI_COMMANDS_H_

namespace urlskip::cli {

int runCheckCommand(int argc, char** argv);
int runDomainCommand(int argc, char** argv);
int runDbCommand(int argc, char** argv);
int runDbBuildCommand(int argc, char** argv);   // "urlskip db build"
int runDbDiffCommand(int argc, char** argv);    // "urlskip db diff"
int runDbInfoCommand(int argc, char** argv);    // "urlskip db info"
int runDbDumpCommand(int argc, char** argv);    // "urlskip db dump"
int runDbLookupCommand(int argc, char** argv);  // "urlskip db lookup"
int runSquidHelperCommand(int argc, char** argv);
int runReportCommand(int argc, char** argv);  // "urlskip report" (tools/cli/report/)

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMANDS_H_
