#include "tools/cli/common/checked_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace urlskip::cli {
namespace {

bool failed = false;
int firstError = 0;

void noteFailure(int error) {
  if (!failed) firstError = error;
  failed = true;
}

std::string causeText(int error) { return error != 0 ? std::strerror(error) : "write error"; }

}  // namespace

void writeOut(std::string_view text) {
  if (text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) noteFailure(errno);
}

void printOut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  errno = 0;
  const int written = std::vprintf(format, args);
  va_end(args);
  if (written < 0) noteFailure(errno);
}

void flushOut() {
  errno = 0;
  if (std::fflush(stdout) != 0) noteFailure(errno);
}

bool outputFailed() { return failed || std::ferror(stdout) != 0; }

int finishOutput(std::string_view command, int status) {
  errno = 0;
  if (std::fflush(stdout) != 0) noteFailure(errno);
  if (std::ferror(stdout) != 0) noteFailure(errno);
  errno = 0;
  if (std::fclose(stdout) != 0) noteFailure(errno);
  if (!failed) return status;
  // A command that failed already and wrote through stdio itself has said why; only a cause
  // this layer saw is added then.
  if (status != 0 && firstError == 0) return status;
  std::string message = command.empty() ? "urlskip" : "urlskip " + std::string(command);
  message += ": cannot write standard output: ";
  message += causeText(firstError);
  message += "\n";
  std::fputs(message.c_str(), stderr);
  // A command that already failed keeps its own status, so each documented code stays exact.
  return status != 0 ? status : kExitOutputLost;
}

}  // namespace urlskip::cli
