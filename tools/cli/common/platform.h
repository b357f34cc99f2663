// The tool's platform glue: the executable's folder, the arguments as UTF-8, and on Windows a
// getline that reads a stream's bytes exactly. One implementation per platform:
// platform_posix.cc, platform_windows.cc.
#ifndef URLSKIP_TOOLS_CLI_COMMON_PLATFORM_H_
#define URLSKIP_TOOLS_CLI_COMMON_PLATFORM_H_

#include <cstddef>
#include <cstdio>
#include <string>

namespace urlskip::cli {

// The folder holding the running executable (from /proc/self/exe, GetModuleFileNameW on
// Windows), or "." when unknown. UTF-8.
std::string executableFolder();

// The program's arguments in UTF-8. On Windows they are rebuilt from the wide-character command
// line (the narrow argv is in the ANSI code page, which cannot hold every file name) and live
// until the process ends; elsewhere `argv` itself is returned.
char** utf8Arguments(int argc, char** argv);

#if defined(_WIN32)
// getline for the platforms without it: reads one line, its '\n' included, into *buffer
// (grown with realloc); -1 at the end of the stream. The stream is put in binary mode, so a
// line's bytes arrive exactly ("\r\n" stays two bytes, a 0x1A byte ends nothing).
long long getline(char** buffer, size_t* capacity, std::FILE* stream);
#endif

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMON_PLATFORM_H_
