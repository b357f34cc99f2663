// runUrlskip: runs the built urlskip tool as a user would, feeding standard input and
// collecting standard output and standard error, for the end-to-end tests of the tool.
//
// Standard output may instead go to a path (such as /dev/full). A run that has not ended after
// `timeoutSeconds` is killed and reported with status -2, so a tool that hangs fails its test
// instead of stalling the suite.
#ifndef URLSKIP_TESTS_TOOLS_TOOL_RUNNER_H_
#define URLSKIP_TESTS_TOOLS_TOOL_RUNNER_H_

#if defined(_WIN32)
#include "tests/support/child_process.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
  signal(SIGPIPE, SIG_IGN);  // a tool that stops reading early must not end the test
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    if (options.stdoutPath.empty()) {
      dup2(out[1], 1);
    } else {
      const int fd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      close(fd);
    }
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(URLSKIP_TOOL_PATH));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(URLSKIP_TOOL_PATH, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ToolResult run;
  size_t written = 0;
  int inFd = in[1];
  if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool killed = false;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    poll(fds, inFd >= 0 ? 3 : 2, 200);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!killed && now.tv_sec - start.tv_sec > options.timeoutSeconds) {
      kill(child, SIGKILL);
      killed = true;
    }
    char buffer[65536];
    for (int k = 0; k < 2; ++k) {
      if (fds[k].revents == 0) continue;
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (k == 0 ? outOpen : errOpen) = false;
        fds[k].fd = -1;
      } else {
        (k == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(got));
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      const ssize_t put =
          write(inFd, options.input.data() + written, options.input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      if (put < 0 || written == options.input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  if (inFd >= 0) close(inFd);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = killed ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

#endif  // defined(_WIN32)

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_TOOLS_TOOL_RUNNER_H_
