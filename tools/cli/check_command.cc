/*
 * Prints a notice on standard error and returns 1, whatever the arguments.
 */
#include <cstdio>

#include "tools/cli/commands.h"

namespace urlskip::cli {

int runCheckCommand(int, char**) {
  std::fputs("urlskip check: not available yet\n", stderr);
  return 1;
}

}  // namespace urlskip::cli
