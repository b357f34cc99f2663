// The error lines of the commands on standard error, each naming the command that writes it:
// "urlskip db dump: cannot open 'x.db': ...". The tool names the running command once
// (setCommandName, from main) and every line takes the name from there. Also the hex forms of
// keys and values the commands print.
//
// Single-threaded use: the name is set before a command runs.
#ifndef URLSKIP_TOOLS_CLI_COMMON_MESSAGES_H_
#define URLSKIP_TOOLS_CLI_COMMON_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/cli/common/exit_codes.h"

namespace urlskip::cli {

// The running command as messages name it: "check", "db dump"; empty before it is known.
void setCommandName(std::string_view command);
const std::string& commandName();

// "urlskip" and the running command's name: the prefix of its lines, without the colon.
std::string messagePrefix();

// True for "--help" and "-h".
bool isHelp(const char* arg);

// Prints "urlskip COMMAND: MESSAGE" on standard error; returns kExitFailure.
int failure(std::string_view message);

// Prints "urlskip COMMAND: note: MESSAGE" on standard error.
void note(std::string_view message);

// 0x%08X and 0x%016X.
std::string hex32(uint32_t value);
std::string hex64(uint64_t value);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMON_MESSAGES_H_
