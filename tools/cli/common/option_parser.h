// ArgumentParser: the one option convention of every urlskip command.
//
//  - Long options take their value as "--name=VALUE" or "--name VALUE"; short options as
//    "-o VALUE" or "-oVALUE". A flag given a value ("--json=yes") is a usage error.
//  - Options and operands may be mixed; "--" ends the options; "-" is an operand (standard
//    input wherever a file is read).
//  - "-h"/"--help" and "--version" are known to every command; the caller prints the text.
//  - A usage error prints one line naming the command and the cause, then
//    "Try 'urlskip COMMAND --help' for more information.", on standard error; exit status 2.
//    An unknown long option close to a known one gets "; did you mean '--NAME'?" on its line.
//
// A parser lives for one parse; the targets it fills must outlive it. Not thread-safe (the
// tool is single-threaded at this point).
#ifndef URLSKIP_TOOLS_CLI_COMMON_OPTION_PARSER_H_
#define URLSKIP_TOOLS_CLI_COMMON_OPTION_PARSER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cli/common/exit_codes.h"

namespace urlskip::cli {

// Prints the usage error of `command` ("check", "db info") and returns kExitUsage.
int usageErrorOf(std::string_view command, std::string_view message);

// Parses a decimal number in [low, high]; nullopt for anything else (signs, blanks, overflow).
std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t low, uint64_t high);

class ArgumentParser {
 public:
  // `command` is how the command is named in messages: "check", "db dump".
  explicit ArgumentParser(std::string command) : command_(std::move(command)) {}

  // "--name" (and "-c" when `shortName` is not 0) sets *target.
  ArgumentParser& flag(std::string_view name, bool* target, char shortName = 0);
  // "--name VALUE": the last one given wins.
  ArgumentParser& value(std::string_view name, std::string* target, char shortName = 0);
  // "--name VALUE", repeatable: every value is kept in order.
  ArgumentParser& values(std::string_view name, std::vector<std::string>* target);
  // "--name VALUE" handed to `accept`, which returns an error message or the empty text.
  ArgumentParser& custom(std::string_view name,
                         std::function<std::string(const std::string&)> accept, char shortName = 0);

  // Every operand is also handed to `take` as it is met, in its order among the options' own
  // handlers (for commands whose inputs keep the command line's order).
  ArgumentParser& operand(std::function<void(const std::string&)> take);

  // Parses argv[1..argc). True when the command goes on (check helpRequested() and
  // versionRequested() first); false after a usage error was printed: exit with kExitUsage.
  bool parse(int argc, char** argv);

  // parse() that also answers --help (writing `help`) and --version: false when the command
  // ends here with *status (kExitUsage after a usage error, kExitSuccess after an answer).
  bool parseCommand(int argc, char** argv, std::string_view help, int* status);

  bool helpRequested() const { return help_; }
  bool versionRequested() const { return version_; }
  const std::vector<std::string>& operands() const { return operands_; }
  const std::string& command() const { return command_; }

  // Prints a usage error of this command and returns kExitUsage.
  int usageError(std::string_view message) const { return usageErrorOf(command_, message); }

 private:
  enum class Kind { Flag, Value };
  struct Option {
    std::string name;  // without the dashes
    char shortName;
    Kind kind;
    std::function<std::string(const std::string&)> accept;  // values only
    bool* flagTarget;                                       // flags only
  };

  const Option* findLong(std::string_view name) const;
  const Option* findShort(char name) const;
  bool take(const Option& option, const std::string& shown, const std::string& value);

  std::string command_;
  std::vector<Option> options_;
  std::function<void(const std::string&)> operand_;
  std::vector<std::string> operands_;
  bool help_ = false;
  bool version_ = false;
};

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMON_OPTION_PARSER_H_
