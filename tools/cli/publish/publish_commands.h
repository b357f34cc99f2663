// The publication commands of `urlskip db` (POSIX only): keygen, publish and fetch. Each takes
// its own name as argv[0] and returns the process exit status.
#ifndef URLSKIP_TOOLS_CLI_PUBLISH_PUBLISH_COMMANDS_H_
#define URLSKIP_TOOLS_CLI_PUBLISH_PUBLISH_COMMANDS_H_

namespace urlskip::cli {

int runDbKeygenCommand(int argc, char** argv);   // "urlskip db keygen"
int runDbPublishCommand(int argc, char** argv);  // "urlskip db publish"
int runDbFetchCommand(int argc, char** argv);    // "urlskip db fetch"

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_PUBLISH_PUBLISH_COMMANDS_H_
