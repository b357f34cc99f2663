// Small helpers shared by the urlskip subcommands: help flags, error lines, hex numbers.
#ifndef URLSKIP_TOOLS_CLI_COMMON_MESSAGES_H_
#define URLSKIP_TOOLS_CLI_COMMON_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace urlskip::cli {

inline constexpr int kFailure = 1;
inline constexpr int kUsage = 2;

// True for "--help" and "-h".
bool isHelp(const char* arg);

// Prints the one-line usage error of the command that `usage` ("usage: urlskip db build ...")
// describes, and the hint to its --help, on standard error; returns kUsage.
int usageError(const char* usage, const std::string& message);

// "db build" for "usage: urlskip db build INPUT ...": the lower-case words after "urlskip".
std::string commandOfUsage(std::string_view usage);

// Prints "urlskip db: MESSAGE" on standard error; returns kFailure.
int failure(const std::string& message);

// 0x%08X and 0x%016X.
std::string hex32(uint32_t value);
std::string hex64(uint64_t value);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMON_MESSAGES_H_
