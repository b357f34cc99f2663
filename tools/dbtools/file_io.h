// File access of the database tools: whole-file and streamed reading, folder listing, and the
// atomic replacement of an output file. This header is the portable interface; each platform
// implements it in file_io_<platform>.cc.
//
// A path of "-" names standard input wherever a file is read. Messages in *error name the
// path with its bytes escaped.
#ifndef URLSKIP_TOOLS_DBTOOLS_FILE_IO_H_
#define URLSKIP_TOOLS_DBTOOLS_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace urlskip::dbtools {

// Reads a whole file. On failure returns false and describes it in *error. A file longer than
// `limit` bytes fails with "larger than ..." once that many bytes have been read, so an endless
// source (a device, a pipe) cannot exhaust memory.
bool readWholeFile(const std::string& path, std::string* contents, std::string* error,
                   size_t limit = std::numeric_limits<size_t>::max());

// Reads a file front to back in chunks of up to about 1 MiB and hands each to `consume`, which
// returns false to stop early (then readChunks returns true). On failure returns false and
// describes it in *error.
bool readChunks(const std::string& path, const std::function<bool(std::string_view)>& consume,
                std::string* error);

struct FolderEntry {
  std::string name;
  bool isFolder;
};

// The entries of a folder except "." and "..", sorted by name. Symbolic links count as what
// they point to.
bool listFolder(const std::string& path, std::vector<FolderEntry>* entries, std::string* error);

// True when `path` names an existing regular file (after following links).
bool isRegularFile(const std::string& path);

// What a path names, links followed, told apart so that callers can name each fault.
enum class PathKind : uint8_t {
  kMissing,       // nothing at the path
  kRegularFile,   // a regular file (perhaps through links)
  kFolder,        // a folder (perhaps through links)
  kDanglingLink,  // a symbolic link whose target does not exist
  kLinkLoop,      // symbolic links that lead back to themselves
  kOther,         // a device, a FIFO, a socket
  kUnexaminable,  // the path cannot be examined (a folder on the way is unreadable); see *why
};
PathKind examinePath(const std::string& path, std::string* why);

struct WriteOptions {
  // Write through a symbolic link at the path (the link stays; its target is replaced).
  // Without it a link at the path is refused.
  bool followSymlink = false;
};

// Writes the concatenation of `pieces` so that a reader of the folder sees either the old file
// or the whole new one: a temporary file in the target's folder, written and flushed to disk,
// then renamed over the target.
//  - An existing path that is not a regular file (a device, a FIFO, a folder, a socket) is
//    refused, and so is a symbolic link unless options.followSymlink.
//  - The new file gets the replaced file's permission bits, and its owner and group where the
//    process may set them; a new path gets 0644 less the umask.
//  - Temporary files are named "<name>.tmp.<process id>.<n>"; those a killed build left behind
//    (their process is gone) are removed before a new one is created.
// On failure the temporary file is removed, the target is untouched, and *error says why.
bool writeFileAtomically(const std::string& path,
                         const std::vector<std::span<const uint8_t>>& pieces,
                         const WriteOptions& options, std::string* error);
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error);

// True when standard error is a terminal (progress lines are shown only there).
bool standardErrorIsTerminal();

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_FILE_IO_H_
