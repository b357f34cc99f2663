// The commands' standard output, checked: nothing a command printed may be lost silently.
//
// Every command writes its standard output through writeOut/printOut. The first failed write
// is remembered with its system error, so the message at the end names the cause even when
// later calls have overwritten errno. finishOutput flushes and closes standard output at the
// end of a command; when anything was lost it prints one line naming the cause on standard
// error and turns a successful exit status into kExitOutputLost.
//
// Single-threaded use only (the commands write from one thread).
#ifndef URLSKIP_TOOLS_CLI_COMMON_CHECKED_OUTPUT_H_
#define URLSKIP_TOOLS_CLI_COMMON_CHECKED_OUTPUT_H_

#include <string_view>

#include "tools/cli/common/exit_codes.h"

namespace urlskip::cli {

void writeOut(std::string_view text);
// MinGW's "printf" archetype is msvcrt's; the tool's formatting is the C99 one there too.
#if defined(_WIN32)
void printOut(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
void printOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

// Flushes standard output now (for a reader that waits for each answer); a failure is noted.
void flushOut();

// True once a write to standard output failed; a command may stop its work early then.
bool outputFailed();

// Flushes and closes standard output. Returns `status` when everything reached it, else prints
// "urlskip COMMAND: cannot write standard output: CAUSE" and returns kExitOutputLost (or
// `status` when that already reports a failure).
int finishOutput(std::string_view command, int status);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMON_CHECKED_OUTPUT_H_
