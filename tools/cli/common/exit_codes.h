// The exit status of every urlskip command, in one place.
//
// 0 success; 1 the command's work failed (a file cannot be read or is rejected, the module
// cannot be loaded, a lookup found nothing); 2 usage error; 3 a load of `urlskip check` failed
// and --keep-going was not given; 4 standard output could not be written while nothing else
// failed. A command that fails for one reason and also loses output keeps the first status.
#ifndef URLSKIP_TOOLS_CLI_COMMON_EXIT_CODES_H_
#define URLSKIP_TOOLS_CLI_COMMON_EXIT_CODES_H_

namespace urlskip::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLoadFailed = 3;
inline constexpr int kExitOutputLost = 4;

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMON_EXIT_CODES_H_
