#include <cstdio>

#include "tools/cli/commands.h"

namespace urlskip::cli {

int runDbCommand(int, char**) {
  std::fputs("urlskip db: not available yet\n", stderr);
  return 1;
}

}  // namespace urlskip::cli
