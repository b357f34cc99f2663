#include <cstdio>

#include "tools/cli/commands.h"

namespace urlskip::cli {

int runDomainCommand(int, char**) {
  std::fputs("urlskip domain: not available yet\n", stderr);
  return 1;
}

}  // namespace urlskip::cli
