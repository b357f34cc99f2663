/*
 * Looks up, lists and suggests commands from a table the caller passes in, keeping nothing between
 * calls. A found command is a pointer into that table, so the table must outlive its use.
 */
#include "tools/cli/common/command_table.h"

#include <vector>

#include "tools/cli/common/display_text.h"
#include "tools/cli/common/suggestion.h"

namespace urlskip::cli {

const Command* findCommand(std::span<const Command> commands, std::string_view name) {
  for (const Command& command : commands) {
    // The match is exact, and the first of two equal names wins.
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string commandList(std::span<const Command> commands) {
  constexpr size_t kColumn = 9;  // the summaries start here unless a name is longer
  std::string out;
  for (const Command& command : commands) {
    out += "  ";
    out += command.name;
    // "check" gets four blanks to reach column 9; a name over seven characters gets two and shifts
    // its own summary.
    out.append(command.name.size() + 2 <= kColumn ? kColumn - command.name.size() : 2, ' ');
    out += command.summary;
    out += '\n';
  }
  return out;
}

std::string unknownCommandMessage(std::string_view kind, std::string_view name,
                                  std::span<const Command> commands) {
  std::vector<std::string_view> known;
  for (const Command& command : commands) known.push_back(command.name);
  std::string message = "unknown " + std::string(kind) + " '";
  // The name is user input, so its control characters are escaped before it reaches the terminal.
  appendDisplayText(message, name);
  return message + "'" + didYouMean(name, known);
}

}  // namespace urlskip::cli
