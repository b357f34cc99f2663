/*
 * Registers a command's options in a table and walks the arguments once, left to right, filling
 * targets and calling handlers as each argument is met. Valued options all reduce to a handler
 * that returns an error text, empty for success. Help and version requests are only remembered
 * during the walk and answered after it, so a usage error anywhere on the line wins over them.
 */
#include "tools/cli/common/option_parser.h"

#include <cstdio>
#include <utility>

#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/suggestion.h"
#include "tools/cli/common/version.h"

namespace urlskip::cli {

int usageErrorOf(std::string_view command, std::string_view message) {
  const std::string name = command.empty() ? "urlskip" : "urlskip " + std::string(command);
  std::string text = name;
  text += ": ";
  text += message;
  text += "\nTry '";
  text += name;
  text += " --help' for more information.\n";
  std::fputs(text.c_str(), stderr);
  return kExitUsage;
}

std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t low, uint64_t high) {
  // Nineteen digits cannot overflow: 9999999999999999999 is below 2^64 - 1 (18446744073709551615).
  // Longer texts are refused by length alone, so twenty digits fail even when they are leading
  // zeros.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // An empty range (low above high) refuses every number.
  if (value < low || value > high) return std::nullopt;
  return value;
}

ArgumentParser& ArgumentParser::flag(std::string_view name, bool* target, char shortName) {
  options_.push_back({std::string(name), shortName, Kind::Flag, nullptr, target});
  return *this;
}

ArgumentParser& ArgumentParser::value(std::string_view name, std::string* target, char shortName) {
  return custom(
      name,
      [target](const std::string& text) {
        *target = text;
        // The empty text means accepted, so a plain text option never refuses its value, not even
        // an empty one.
        return std::string();
      },
      shortName);
}

ArgumentParser& ArgumentParser::values(std::string_view name, std::vector<std::string>* target) {
  return custom(name, [target](const std::string& text) {
    target->push_back(text);
    return std::string();
  });
}

ArgumentParser& ArgumentParser::custom(std::string_view name,
                                       std::function<std::string(const std::string&)> accept,
                                       char shortName) {
  options_.push_back({std::string(name), shortName, Kind::Value, std::move(accept), nullptr});
  return *this;
}

ArgumentParser& ArgumentParser::operand(std::function<void(const std::string&)> take) {
  operand_ = std::move(take);
  return *this;
}

// Matches the full name only, with no abbreviations; if a name was registered twice, the first one
// answers.
const ArgumentParser::Option* ArgumentParser::findLong(std::string_view name) const {
  for (const Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

const ArgumentParser::Option* ArgumentParser::findShort(char name) const {
  for (const Option& option : options_) {
    if (option.shortName != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

// Runs the option's handler and turns a non-empty answer into a printed usage error. Only for
// options of Kind::Value: a flag holds no handler, and calling an empty std::function throws.
bool ArgumentParser::take(const Option& option, const std::string& shown,
                          const std::string& value) {
  const std::string error = option.accept(value);
  if (error.empty()) return true;
  usageError("invalid value " + quotedText(value) + " for " + shown + ": " + error);
  return false;
}

// Nothing is rolled back on failure: targets set and handlers called before the faulty argument
// keep their effect. Operands and the help and version marks also stay from one call to the next.
bool ArgumentParser::parse(int argc, char** argv) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The size test makes "-" and the empty argument operands. After "--", even "--json" lands
    // here.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands_.emplace_back(arg);
      if (operand_) operand_(operands_.back());
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      std::string_view name = arg.substr(2);
      std::optional<std::string> inlineValue;
      // The first '=' splits, so "--name=a=b" gives the value "a=b". "--name=" gives an empty
      // value that counts as given, which is why an optional is used and not an empty string.
      if (const size_t equals = name.find('='); equals != std::string_view::npos) {
        inlineValue = std::string(name.substr(equals + 1));
        name = name.substr(0, equals);
      }
      const std::string shown = "--" + std::string(name);
      const Option* option = findLong(name);
      // The table is asked first, so a command that registers its own "help" or "version" option
      // replaces the built-in one.
      if (option == nullptr && (name == "help" || name == "version")) {
        if (inlineValue) {
          usageError("option " + quotedText(shown) + " takes no value");
          return false;
        }
        (name == "help" ? help_ : version_) = true;
        continue;
      }
      if (option == nullptr) {
        std::vector<std::string_view> known = {"help", "version"};
        for (const Option& candidate : options_) known.push_back(candidate.name);
        // The message shows the argument up to its '=', leaving the value out: "--jsn=1" is
        // reported as "--jsn".
        usageError("unknown option " +
                   quotedText(arg.substr(0, inlineValue ? arg.find('=') : arg.size())) +
                   didYouMean(name, known, "--"));
        return false;
      }
      if (option->kind == Kind::Flag) {
        if (inlineValue) {
          usageError("option " + quotedText(shown) + " takes no value");
          return false;
        }
        *option->flagTarget = true;
        continue;
      }
      if (!inlineValue) {
        if (i + 1 >= argc) {
          usageError("option " + quotedText(shown) + " needs a value");
          return false;
        }
        // The next argument is taken whatever it looks like: in "--name --json", "--json" becomes
        // the value. The increment keeps the loop from parsing it again.
        inlineValue = std::string(argv[++i]);
      }
      if (!take(*option, quotedText(shown), *inlineValue)) return false;
      continue;
    }
    // Short options: "-h", "-o VALUE", "-oVALUE".
    const char name = arg[1];
    const Option* option = findShort(name);
    // As with the long names, a registered 'h' comes first. "-hx" is not help and ends as an
    // unknown option.
    if (option == nullptr && name == 'h' && arg.size() == 2) {
      help_ = true;
      continue;
    }
    if (option == nullptr) {
      usageError("unknown option " + quotedText(arg));
      return false;
    }
    const std::string shown = std::string("-") + name;
    if (option->kind == Kind::Flag) {
      // Short flags cannot be joined: "-ab" is refused even when both letters are known flags.
      if (arg.size() != 2) {
        usageError("unknown option " + quotedText(arg));
        return false;
      }
      *option->flagTarget = true;
      continue;
    }
    std::string value;
    if (arg.size() > 2) {
      // Everything after the letter is the value, an '=' included: "-o=x" gives "=x".
      value = std::string(arg.substr(2));
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      usageError("option " + quotedText(shown) + " needs a value");
      return false;
    }
    if (!take(*option, quotedText(shown), value)) return false;
  }
  return true;
}

bool ArgumentParser::parseCommand(int argc, char** argv, std::string_view help, int* status) {
  if (!parse(argc, argv)) {
    *status = kExitUsage;
    return false;
  }
  if (help_ || version_) {
    // Help wins when both were asked for. A true return therefore means that neither was.
    writeOut(help_ ? std::string(help) : versionText());
    *status = kExitSuccess;
    return false;
  }
  return true;
}

}  // namespace urlskip::cli
