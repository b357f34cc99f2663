// The subcommands of the urlskip tool. Each takes its own name as argv[0] and returns the
// process exit status (common/exit_codes.h). The tables of main.cc and db/db_command.cc name
// them; a new command adds its line here.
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
int runDbUpdateCommand(int argc, char** argv);  // "urlskip db update" (POSIX only)
int runSquidHelperCommand(int argc, char** argv);
int runReportCommand(int argc, char** argv);  // "urlskip report" (tools/cli/report/)

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMANDS_H_
