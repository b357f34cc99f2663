// runUrlskip: runs the built urlskip tool as a user would, feeding standard input and
// collecting standard output and standard error, for the end-to-end tests of the tool.
//
// Standard output may instead go to a path (such as /dev/full). A run that has not ended after
// `timeoutSeconds` is killed and reported with status -2, so a tool that hangs fails its test
// instead of stalling the suite.
#ifndef URLSKIP_TESTS_TOOLS_TOOL_RUNNER_H_
#define URLSKIP_TESTS_TOOLS_TOOL_RUNNER_H_

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace urlskip::testing_support {

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
  }
};

struct ToolOptions {
  ToolOptions(std::string in = "", std::string out = "", int timeout = 60)  // NOLINT
      : input(std::move(in)), stdoutPath(std::move(out)), timeoutSeconds(timeout) {}
  std::string input;       // standard input
  std::string stdoutPath;  // when set, standard output goes to this file instead
  int timeoutSeconds;
};

#if defined(_WIN32)
// Windows: through runChild, with the tool's "\r\n" line ends turned into "\n". Standard output
// to a path (a POSIX device such as /dev/full) is not offered there: status -3. No timeout; the
// test's own time limit applies.
inline ToolResult runUrlskip(const std::vector<std::string>& args,
                             const ToolOptions& options = {}) {
  ToolResult result;
  if (!options.stdoutPath.empty()) {
    result.status = -3;
    result.err = "standard output to a path is not offered on Windows";
    return result;
  }
  const ChildResult child = runChild(URLSKIP_TOOL_PATH, args, options.input);
  result.status = child.status;
  result.out = withUnixLineEnds(child.out);
  result.err = withUnixLineEnds(child.err);
  return result;
}
#else
inline ToolResult runUrlskip(const std::vector<std::string>& args,
                             const ToolOptions& options = {}) {
  const ChildResult child =
      runChild(URLSKIP_TOOL_PATH, args, options.input, options.stdoutPath, options.timeoutSeconds);
  return {child.status, child.out, child.err};
}

#endif  // defined(_WIN32)

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_TOOLS_TOOL_RUNNER_H_
