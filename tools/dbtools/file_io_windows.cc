// The Windows variant of the tools' file access: CreateFileW on UTF-8 names converted to UTF-16,
// raw handle reads and writes (no text-mode translation can touch a database's bytes), and
// replacement with MoveFileExW. Other openers may read, write or delete a file while it is read.
#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>

#include "tools/dbtools/file_io.h"
#include "tools/dbtools/text_escape.h"
#include "tools/dbtools/wide_text_windows.h"

namespace urlskip::dbtools {
namespace {

// A DWORD because ReadFile takes its request size in that type.
constexpr DWORD kChunkSize = 1 << 20;

// code is a Windows error code, as returned by GetLastError, not an errno value.
std::string describe(const std::string& what, const std::string& path, DWORD code) {
  return what + " " + quoteText(path) + ": " + systemMessageText(code);
}

std::string shownPath(const std::string& path) { return path == "-" ? "standard input" : path; }

// A handle closed when the owner goes out of scope; standard input is borrowed, not closed.
class Handle {
 public:
  // Pass owned as true only for a handle that this object should close.
  Handle(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}
  ~Handle() { close(); }
  // Copying is disabled because two owners would close the same handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Both values mean "no handle": CreateFileW reports failure with INVALID_HANDLE_VALUE, while
  // GetStdHandle can return null when the process has no such stream.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  // Can be called early to learn whether closing succeeded. The handle is then marked invalid even
  // on failure, so the destructor's call does nothing. A borrowed or invalid handle counts as
  // success.
  bool close() {
    if (!valid() || !owned_) return true;
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
  bool owned_;
};

// Opens a file for reading, or takes standard input for "-".
HANDLE openForReading(const std::string& path, bool* owned, std::string* error) {
  *owned = path != "-";
  if (path == "-") return GetStdHandle(STD_INPUT_HANDLE);
  std::wstring wide;
  // A name that cannot be converted never reaches the system, so there is no last error to fetch
  // and ERROR_INVALID_NAME stands in for it.
  if (!wideFromUtf8(path, &wide)) {
    *error = describe("cannot open", path, ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) *error = describe("cannot open", path, GetLastError());
  return handle;
}

// One read; false on an error other than the end of a pipe.
bool readSome(HANDLE handle, char* buffer, DWORD size, DWORD* got) {
  *got = 0;
  // When the writing end of a pipe closes, ReadFile fails with ERROR_BROKEN_PIPE. That is the
  // normal end of piped input, so it is reported as success with *got at 0, which the callers take
  // as the end of the data.
  if (ReadFile(handle, buffer, size, got, nullptr)) return true;
  const DWORD code = GetLastError();
  return code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF;
}

bool writeAll(HANDLE handle, const uint8_t* data, size_t size) {
  while (size != 0) {
    // WriteFile takes a 32-bit length, so a request is capped at 1 GiB: a piece of 2.5 GiB goes
    // out as 1, 1 and 0.5 GiB if each write is taken whole.
    const DWORD request = size < (DWORD{1} << 30) ? static_cast<DWORD>(size) : DWORD{1} << 30;
    DWORD written = 0;
    // A write that succeeds but takes no bytes counts as failure, since repeating it could loop
    // forever.
    if (!WriteFile(handle, data, request, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// An unconvertible name gives the same result as a path whose attributes cannot be read, so
// callers have one value to test.
DWORD attributesOf(const std::string& path) {
  std::wstring wide;
  if (!wideFromUtf8(path, &wide)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(wide.c_str());
}

// The ten-digit cap keeps std::stoull below from overflowing; 4294967295, the largest 32-bit
// process id, has exactly ten digits.
bool isNumber(std::string_view text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes "<base>.tmp.<process id>.<n>" files in `folder` whose process no longer runs: what a
// build killed before its rename left behind.
void removeStaleTemporaries(const std::string& folder, const std::string& base) {
  const std::string prefix = base + ".tmp.";
  std::wstring pattern;
  // The pattern narrows the search to names starting with the prefix. Failure here or in the
  // search just skips the cleanup, and the write goes on.
  if (!wideFromUtf8(folder + "\\" + prefix + "*", &pattern)) return;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // Folders and links are never candidates, whatever their names.
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    const std::string name = utf8FromWide(found.cFileName);
    // The prefix is compared again because the system's wildcard match ignores case and can also
    // match a file's short name.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const size_t dot = rest.find('.');
    // With base "x.db", "x.db.tmp.4321.0" leaves "4321.0", which passes. "4321.0.bak" does not,
    // because the part after the first dot is not all digits.
    if (dot == std::string_view::npos || !isNumber(rest.substr(0, dot)) ||
        !isNumber(rest.substr(dot + 1))) {
      continue;
    }
    const unsigned long long pid = std::stoull(std::string(rest.substr(0, dot)));
    // This process's own files may be in use by another thread. Ten digits can also exceed 32
    // bits, as 9999999999 does, and the cast below would turn such a number into some other
    // process's id.
    if (pid == GetCurrentProcessId() || pid > 0xFFFFFFFFull) continue;
    // For an id that no process has, OpenProcess fails with ERROR_INVALID_PARAMETER. Other
    // failures leave the file in place.
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process != nullptr) {
      DWORD code = 0;
      // Opening a process does not prove that it runs, because an exited one remains while someone
      // holds a handle to it; the exit code decides. A process that really exited with the value
      // of STILL_ACTIVE is taken as running, which merely keeps its file.
      const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
      CloseHandle(process);
      if (running) continue;
    } else if (GetLastError() != ERROR_INVALID_PARAMETER) {
      continue;  // it exists but is not ours to ask about
    }
    std::wstring path;
    // The result is ignored: a file that cannot be deleted is simply left for a later cleanup.
    if (wideFromUtf8(folder + "\\" + name, &path)) DeleteFileW(path.c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Accepts both separators, so "out/x.db" and "out\x.db" both give "out"; a bare "x.db" gives ".".
std::string folderOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return ".";
  return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

// The counterpart of folderOf: what follows the last separator, or the whole path when there is
// none.
std::string baseOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

bool readWholeFile(const std::string& path, std::string* contents, std::string* error,
                   size_t limit) {
  bool owned = false;
  // Opened first: the order in which arguments are evaluated is unspecified, and `owned` must
  // be read after openForReading has set it, or the handle is never closed.
  const HANDLE handle = openForReading(path, &owned, error);
  Handle file(handle, owned);
  if (!file.valid()) return false;
  contents->clear();
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!readSome(file.get(), buffer, sizeof buffer, &got)) {
      *error = describe("cannot read", shownPath(path), GetLastError());
      return false;
    }
    if (got == 0) break;
    if (got > limit - contents->size()) {
      *error = quoteText(shownPath(path)) + " is larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    contents->append(buffer, got);
  }
  return true;
}

bool readChunks(const std::string& path, const std::function<bool(std::string_view)>& consume,
                std::string* error) {
  bool owned = false;
  // Opened first: the order in which arguments are evaluated is unspecified, and `owned` must
  // be read after openForReading has set it, or the handle is never closed.
  const HANDLE handle = openForReading(path, &owned, error);
  Handle file(handle, owned);
  if (!file.valid()) return false;
  std::string buffer(kChunkSize, '\0');
  for (;;) {
    DWORD got = 0;
    if (!readSome(file.get(), buffer.data(), kChunkSize, &got)) {
      *error = describe("cannot read", shownPath(path), GetLastError());
      return false;
    }
    if (got == 0 || !consume(std::string_view(buffer.data(), got))) break;
  }
  return true;
}

bool listFolder(const std::string& path, std::vector<FolderEntry>* entries, std::string* error) {
  entries->clear();
  std::wstring pattern;
  if (!wideFromUtf8(path + "\\*", &pattern)) {
    *error = describe("cannot open folder", path, ERROR_INVALID_NAME);
    return false;
  }
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    *error = describe("cannot open folder", path, GetLastError());
    return false;
  }
  do {
    const std::string name = utf8FromWide(found.cFileName);
    if (name == "." || name == "..") continue;
    const DWORD attributes = attributesOf(path + "\\" + name);  // through links, as POSIX stat
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test an entry whose
    // attributes cannot be read would pass as a folder.
    entries->push_back({name, attributes != INVALID_FILE_ATTRIBUTES &&
                                  (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The search promises no particular order, so sorting by the bytes of the UTF-8 name makes the
  // listing repeatable.
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

bool isRegularFile(const std::string& path) {
  std::wstring wide;
  if (!wideFromUtf8(path, &wide)) return false;
  // Access 0 asks only to query the object, not to read it. Without FILE_FLAG_BACKUP_SEMANTICS a
  // folder cannot be opened this way, so it already ends at the next test.
  const HANDLE handle =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // Separates files from devices and pipes, which can also be opened by name but have another
  // type.
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return disk && attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

PathKind examinePath(const std::string& path, std::string* why) {
  std::wstring wide;
  if (!wideFromUtf8(path, &wide)) {
    *why = describe("cannot examine", path, ERROR_INVALID_NAME);
    return PathKind::kUnexaminable;
  }
  const DWORD own = GetFileAttributesW(wide.c_str());  // the link itself, not its target
  if (own == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return PathKind::kMissing;
    *why = describe("cannot examine", path, code);
    return PathKind::kUnexaminable;
  }
  // Opening follows links to the end, as POSIX stat does.
  const HANDLE handle =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if ((own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      if (code == ERROR_CANT_RESOLVE_FILENAME) return PathKind::kLinkLoop;
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return PathKind::kDanglingLink;
      }
    }
    *why = describe("cannot examine", path, code);
    return PathKind::kUnexaminable;
  }
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (type != FILE_TYPE_DISK) return PathKind::kOther;
  if (known && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return PathKind::kFolder;
  }
  return PathKind::kRegularFile;
}

// Replacing: an existing target must be a plain file (not a folder or a device; a symbolic link
// only with followSymlink). Windows keeps no POSIX mode to carry over; the new file takes the
// folder's inherited permissions. Temporary files of builds that were killed are removed first.
bool writeFileAtomically(const std::string& path,
                         const std::vector<std::span<const uint8_t>>& pieces,
                         const WriteOptions& options, std::string* error) {
  static std::atomic<unsigned> counter{0};
  std::string target = path;
  const DWORD attributes = attributesOf(target);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !options.followSymlink) {
      *error = "refusing to replace " + quoteText(path) + ": a symbolic link (see --follow)";
      return false;
    }
    if (!isRegularFile(target)) {
      *error = "refusing to replace " + quoteText(path) + ": not a regular file";
      return false;
    }
  }
  removeStaleTemporaries(folderOf(target), baseOf(target));
  const std::string temporary = target + ".tmp." + std::to_string(GetCurrentProcessId()) + "." +
                                std::to_string(counter.fetch_add(1));
  std::wstring wideTarget;
  std::wstring wideTemporary;
  if (!wideFromUtf8(target, &wideTarget) || !wideFromUtf8(temporary, &wideTemporary)) {
    *error = describe("cannot create", temporary, ERROR_INVALID_NAME);
    return false;
  }
  Handle file(CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              true);
  if (!file.valid()) {
    const DWORD code = GetLastError();
    const DWORD folder = attributesOf(folderOf(target));
    if (code == ERROR_PATH_NOT_FOUND && folder == INVALID_FILE_ATTRIBUTES) {
      *error = "cannot create " + quoteText(path) + ": the folder " + quoteText(folderOf(target)) +
               " does not exist";
    } else if (code == ERROR_PATH_NOT_FOUND && (folder & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      *error = "cannot create " + quoteText(path) + ": " + quoteText(folderOf(target)) +
               " is not a folder";
    } else {
      *error = describe("cannot create", temporary, code);
    }
    return false;
  }
  bool written = true;
  for (const std::span<const uint8_t>& piece : pieces) {
    written = written && writeAll(file.get(), piece.data(), piece.size());
  }
  if (!written || !FlushFileBuffers(file.get())) {
    *error = describe("cannot write", temporary, GetLastError());
    file.close();
    DeleteFileW(wideTemporary.c_str());
    return false;
  }
  if (!file.close()) {
    *error = describe("cannot write", temporary, GetLastError());
    DeleteFileW(wideTemporary.c_str());
    return false;
  }
  // Replaces the file in one step; write-through returns only once the move is on disk.
  if (!MoveFileExW(wideTemporary.c_str(), wideTarget.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = describe("cannot replace", path, GetLastError());
    DeleteFileW(wideTemporary.c_str());
    return false;
  }
  return true;
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
  return writeFileAtomically(path, {std::span<const uint8_t>(bytes)}, WriteOptions{}, error);
}

// GetConsoleMode succeeds only for a console handle, so output redirected to a file or a pipe
// gives false. The mode itself is not used.
bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace urlskip::dbtools
