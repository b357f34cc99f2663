#include "tools/cli/common/messages.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "tools/cli/common/option_parser.h"

namespace urlskip::cli {

bool isHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

int usageError(const char* usage, const std::string& message) {
  return usageErrorOf(commandOfUsage(usage), message);
}

std::string commandOfUsage(std::string_view usage) {
  constexpr std::string_view kLead = "usage: urlskip ";
  if (!usage.starts_with(kLead)) return "";
  usage.remove_prefix(kLead.size());
  // The command's words are the lower-case words before the first operand or option.
  std::string command;
  while (!usage.empty() && usage[0] >= 'a' && usage[0] <= 'z') {
    size_t end = 0;
    while (end < usage.size() && ((usage[end] >= 'a' && usage[end] <= 'z') || usage[end] == '-')) {
      ++end;
    }
    if (!command.empty()) command += ' ';
    command += usage.substr(0, end);
    usage.remove_prefix(end);
    if (usage.empty() || usage[0] != ' ') break;
    usage.remove_prefix(1);
  }
  return command;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "urlskip db: %s\n", message.c_str());
  return kFailure;
}

std::string hex32(uint32_t value) {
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
