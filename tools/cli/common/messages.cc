/*
 * Builds the commands' lines for standard error from one stored command name, and the fixed-width
 * hex forms. Failures and notes meet in one printing routine, which takes its prefix from the name
 * held at that moment.
 */
#include "tools/cli/common/messages.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace urlskip::cli {
namespace {

std::string& runningCommand() {
  static std::string name;
  return name;
}

void printLine(std::string_view kind, std::string_view message) {
  // The whole line is built first and handed over in a single fputs call.
  std::string line = messagePrefix();
  line += ": ";
  line += kind;
  line += message;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace

void setCommandName(std::string_view command) { runningCommand() = std::string(command); }

const std::string& commandName() { return runningCommand(); }

std::string messagePrefix() {
  return commandName().empty() ? "urlskip" : "urlskip " + commandName();
}

bool isHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

int failure(std::string_view message) {
  printLine("", message);
  return kExitFailure;
}

void note(std::string_view message) { printLine("note: ", message); }

std::string hex32(uint32_t value) {
  // "0x", 8 digits and the final NUL take 11 bytes; the 64-bit form takes 19 of its 24.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
  return text;
}

std::string hex64(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIX64, value);
  return text;
}

}  // namespace urlskip::cli
