/*
 * Reads files and folders and replaces output files with plain POSIX calls, for a command-line
 * tool's use. Both readers open through one helper that maps "-" to standard input, loop until
 * read returns 0, and close through a matching helper that leaves standard input open. The writer
 * settles the real target first, clears leftovers of dead processes, then goes through temporary
 * file, flush and rename in that order. Failures come back as false with a message built from
 * errno, which is captured before a later call can overwrite it. The one state shared between
 * calls is the counter that keeps temporary names apart.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/dbtools/file_io.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::dbtools {
namespace {

constexpr size_t kChunkSize = 1 << 20;

// Takes the error number as an argument, since building the text here could itself change errno.
std::string describe(const std::string& what, const std::string& path, int errorNumber) {
  return what + " " + quoteText(path) + ": " + std::strerror(errorNumber);
}

// Gives "." for "x.db", "/" for "/x.db" and "a/b" for "a/b/x.db". The root needs its own case
// because substr(0, 0) would yield an empty path, which cannot be opened.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// write may accept fewer bytes than asked, so the loop advances by what was taken. On false, errno
// still holds the cause for the caller's message.
bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size != 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Opens a file for reading, or takes standard input for "-".
int openForReading(const std::string& path, std::string* error) {
  if (path == "-") return STDIN_FILENO;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) *error = describe("cannot open", path, errno);
  return fd;
}

void closeInput(int fd) {
  if (fd != STDIN_FILENO) ::close(fd);
}

const char* displayName(const std::string& path) {
  return path == "-" ? "standard input" : nullptr;
}

std::string shownPath(const std::string& path) {
  const char* shown = displayName(path);
  return shown != nullptr ? shown : path;
}

// All digits, at least one.
bool isNumber(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes "<base>.tmp.<pid>.<n>" files in `folder` whose process no longer runs and that this
// user owns: what a build killed before its rename left behind.
void removeStaleTemporaries(const std::string& folder, const std::string& base) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = base + ".tmp.";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view rest = name.substr(prefix.size());
    // Splits "<pid>.<n>" at its first dot; a second dot would land in the last part and fail
    // isNumber. At most 9 digits are accepted before the dot, so the value, up to 999999999, fits
    // a 32-bit long and pid_t.
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos || !isNumber(rest.substr(0, dot)) ||
        !isNumber(rest.substr(dot + 1)) || dot > 9) {
      continue;
    }
    const long pid = std::strtol(std::string(rest.substr(0, dot)).c_str(), nullptr, 10);
    // Files under this process's own id are kept, as another thread may be writing one now. Zero
    // must not reach kill, where it means the whole process group.
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    // Signal 0 delivers nothing and just tests for existence. EPERM also means that the process
    // exists, so ESRCH alone counts as gone.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
    const std::string path = folder + "/" + std::string(name);
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
      ::unlink(path.c_str());
    }
  }
  ::closedir(dir);
}

}  // namespace

bool readWholeFile(const std::string& path, std::string* contents, std::string* error,
                   size_t limit) {
  const int fd = openForReading(path, error);
  if (fd < 0) return false;
  contents->clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = describe("cannot read", shownPath(path), errno);
      closeInput(fd);
      return false;
    }
    if (got == 0) break;
    // contents never exceeds limit, so the subtraction cannot wrap, whereas adding got to the size
    // could with the default limit. With a limit of 100000, a first read of 65536 leaves 34464,
    // and a second read of 65536 fails; exactly 100000 bytes pass.
    if (static_cast<size_t>(got) > limit - contents->size()) {
      *error = quoteText(shownPath(path)) + " is larger than " + std::to_string(limit) + " bytes";
      closeInput(fd);
      return false;
    }
    contents->append(buffer, static_cast<size_t>(got));
  }
  closeInput(fd);
  return true;
}

bool readChunks(const std::string& path, const std::function<bool(std::string_view)>& consume,
                std::string* error) {
  const int fd = openForReading(path, error);
  if (fd < 0) return false;
  std::string buffer(kChunkSize, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = describe("cannot read", shownPath(path), errno);
      closeInput(fd);
      return false;
    }
    // The view points into the buffer that the next read overwrites, so consume must copy whatever
    // it wants to keep.
    if (got == 0 || !consume(std::string_view(buffer.data(), static_cast<size_t>(got)))) break;
  }
  closeInput(fd);
  return true;
}

bool listFolder(const std::string& path, std::vector<FolderEntry>* entries, std::string* error) {
  entries->clear();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    *error = describe("cannot open folder", path, errno);
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    // A failed stat, as for a dangling link, lists the entry as not a folder instead of failing
    // the listing.
    const bool folder = ::stat((path + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    entries->push_back({name, folder});
  }
  ::closedir(dir);
  // readdir promises no order, so sorting by bytes makes the result repeatable.
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

bool isRegularFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

PathKind examinePath(const std::string& path, std::string* why) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) return PathKind::kRegularFile;
    return S_ISDIR(info.st_mode) ? PathKind::kFolder : PathKind::kOther;
  }
  const int errorNumber = errno;
  if (errorNumber == ELOOP) return PathKind::kLinkLoop;
  if (errorNumber == ENOENT) {
    // stat reports ENOENT both for an absent path and for a link whose target is absent; lstat
    // looks at the link itself and tells them apart.
    struct stat link;
    return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? PathKind::kDanglingLink
                                                                      : PathKind::kMissing;
  }
  *why = describe("cannot examine", path, errorNumber);
  return PathKind::kUnexaminable;
}

bool writeFileAtomically(const std::string& path,
                         const std::vector<std::span<const uint8_t>>& pieces,
                         const WriteOptions& options, std::string* error) {
  std::string target = path;
  struct stat old;
  bool replacing = false;
  // lstat rather than stat, so that a link is noticed before anything is written through it.
  if (::lstat(path.c_str(), &old) == 0) {
    if (S_ISLNK(old.st_mode)) {
      if (!options.followSymlink) {
        *error = quoteText(path) + " is a symbolic link; pass --follow to replace its target";
        return false;
      }
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) == nullptr) {
        *error = describe("cannot follow the symbolic link", path, errno);
        return false;
      }
      target = resolved;
      // Refills old from the resolved file; otherwise the type check and the copied owner and mode
      // would be the link's.
      if (::lstat(target.c_str(), &old) != 0) {
        *error = describe("cannot follow the symbolic link", path, errno);
        return false;
      }
    }
    if (!S_ISREG(old.st_mode)) {
      *error = quoteText(target) + " exists and is not a regular file; not replacing it";
      return false;
    }
    replacing = true;
  } else if (errno == ENOTDIR) {
    *error =
        "cannot create " + quoteText(path) + ": " + quoteText(folderOf(path)) + " is not a folder";
    return false;
  } else if (errno != ENOENT) {
    *error = describe("cannot examine", path, errno);
    return false;
  }

  // Taken from target, not path: after following a link the two may lie on different file systems,
  // and rename cannot cross them.
  const std::string folder = folderOf(target);
  removeStaleTemporaries(folder, baseOf(target));
  // The process id separates processes and the counter separates calls within one: process 41
  // first writes "x.db.tmp.41.0", then "x.db.tmp.41.1".
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  // O_EXCL refuses a name that already exists, even as a link, so no other file is opened or
  // truncated.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int errorNumber = errno;
    struct stat info;
    if ((errorNumber == ENOENT || errorNumber == ENOTDIR) && ::stat(folder.c_str(), &info) != 0) {
      *error = "cannot create " + quoteText(path) + ": the folder " + quoteText(folder) +
               " does not exist";
    } else if (errorNumber == ENOTDIR) {
      *error = "cannot create " + quoteText(path) + ": " + quoteText(folder) + " is not a folder";
    } else {
      *error = describe("cannot create", temporary, errorNumber);
    }
    return false;
  }
  // Usable while fd is open; the later steps clean up by themselves because fd must not be closed
  // twice.
  const auto fail = [&](const std::string& what, int errorNumber) {
    *error = describe(what, temporary, errorNumber);
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  };
  if (replacing) {
    // Owner first, then the permission bits (set-id bits are never carried over).
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno == EPERM) {
      (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // the group alone, if ours
    }
    // fchmod ignores the umask, so the old bits arrive exactly: 04755 & 0777 gives 0755.
    if (::fchmod(fd, old.st_mode & 0777) != 0) return fail("cannot set the mode of", errno);
  }
  for (const std::span<const uint8_t> piece : pieces) {
    if (!writeAll(fd, piece.data(), piece.size())) return fail("cannot write", errno);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail("cannot write", errno);
  // Some file systems report a delayed write error only at close, so its result decides whether
  // the rename may go ahead.
  if (::close(fd) != 0) {
    *error = describe("cannot write", temporary, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    *error = describe("cannot replace", target, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here leaves a complete file in place.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
  // The span borrows bytes without copying, and the default options refuse a symbolic link at
  // path.
  return writeFileAtomically(path, {std::span<const uint8_t>(bytes)}, WriteOptions(), error);
}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace urlskip::dbtools
