// The commands of the tool and of `urlskip db`, as tables: a new command is one row. The table
// gives the dispatch, the command list of --help and the "did you mean" of an unknown name.
#ifndef URLSKIP_TOOLS_CLI_COMMON_COMMAND_TABLE_H_
#define URLSKIP_TOOLS_CLI_COMMON_COMMAND_TABLE_H_

#include <span>
#include <string>
#include <string_view>

namespace urlskip::cli {

// A command's entry point takes its own name as argv[0] and returns the exit status.
using CommandMain = int (*)(int argc, char** argv);

struct Command {
  std::string_view name;     // "check", "dump"
  std::string_view summary;  // one line for the command list of --help
  CommandMain run;
};

// The command named `name`, or nullptr.
const Command* findCommand(std::span<const Command> commands, std::string_view name);

// The list of --help: "  NAME     SUMMARY\n" a command, names padded to one column.
std::string commandList(std::span<const Command> commands);

// "unknown KIND 'NAME'" with a "did you mean" for a close name of the table.
std::string unknownCommandMessage(std::string_view kind, std::string_view name,
                                  std::span<const Command> commands);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMON_COMMAND_TABLE_H_
