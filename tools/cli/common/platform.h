// The tool's platform glue: the executable's folder, the arguments as UTF-8, files opened by
// UTF-8 names. One implementation per platform: platform_posix.cc, platform_windows.cc.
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

// True where rows written to standard output may wait for a batch: on POSIX systems when it is
// not a terminal (nobody watches the rows arrive); on Windows rows go out one at a time.
bool mayBatchStandardOutput();

// Opens a file for reading in binary mode (on Windows by the UTF-8 name's wide form, whatever
// the ANSI code page); nullptr with errno set on failure.
std::FILE* openFileForReading(const std::string& path);

// Opens a file for reading as a descriptor in binary mode (by the UTF-8 name's wide form on
// Windows); -1 with errno set on failure.
int openDescriptorForReading(const std::string& path);
// A duplicate of standard input's descriptor, in binary mode; -1 with errno set on failure.
int duplicateStandardInput();

// A block of at least `size` bytes for a large table, aligned to 2 MiB and, where the system
// offers them, on 2 MiB pages (lookups that jump around a table of many MiB save most of their
// address translation misses); nullptr when no memory is left. Freed with releaseHugePageBlock.
void* allocateHugePageBlock(size_t size);
void releaseHugePageBlock(void* block);

// For `urlskip squid-helper` (argv[1]): blocks the reload signal before anything is parsed or
// loaded, since a proxy may send it the moment it has started the helper. Blocked, it stays
// pending (instead of ending the process) until the helper reads it as a reload; every thread
// inherits the mask. Nothing on Windows, which has no such signal.
void holdReloadSignalUntilReady(int argc, char** argv);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMON_PLATFORM_H_
