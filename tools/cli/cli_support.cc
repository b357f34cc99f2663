/*
 * Small helpers for recognising a help argument, reporting errors and printing fixed-width hex.
 * usageError and failure write to standard error and return the matching exit status, so a command
 * can return their result directly.
 */
#include "tools/cli/cli_support.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace urlskip::cli {

bool isHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

int usageError(const char* usage, const std::string& message) {
  std::fprintf(stderr, "urlskip db: %s\n\n%s", message.c_str(), usage);
  return kUsage;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "urlskip db: %s\n", message.c_str());
  return kFailure;
}

// Padded with zeros to eight digits: 255 gives 0x000000FF.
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
