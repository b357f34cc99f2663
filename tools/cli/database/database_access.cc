#include "tools/cli/database/database_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "src/db/format.h"
#include "src/db/parser.h"
#include "src/port/os_error.h"
#include "src/port/platform_file.h"
#include "tools/cli/common/display_text.h"
#include "tools/dbtools/database_inspector.h"
#if defined(_WIN32)
#include <io.h>

#include <filesystem>

#include "tools/dbtools/wide_text_windows.h"
#endif

namespace urlskip::cli {
namespace {

// Bytes of a stream past the combination payload that are counted, at most.
constexpr uint64_t kTrailingCap = 1 << 16;
constexpr size_t kChunk = 1 << 16;

// Appends up to `count` bytes of `fd` to `out`; false on a read error. Memory grows only as
// bytes arrive.
bool readUpTo(int fd, uint64_t count, std::string& out) {
  char buffer[kChunk];
  while (count != 0) {
    const size_t want = count < kChunk ? static_cast<size_t>(count) : kChunk;
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    out.append(buffer, static_cast<size_t>(got));
    count -= static_cast<uint64_t>(got);
  }
  return true;
}

// Counts up to `cap` further bytes of `fd`; sets *more when there were more.
bool countUpTo(int fd, uint64_t cap, uint64_t* counted, bool* more) {
  char buffer[kChunk];
  *counted = 0;
  *more = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    *counted += static_cast<uint64_t>(got);
    if (*counted > cap) {
      *counted = cap;
      *more = true;
      return true;
    }
  }
}

std::string readError(const std::string& path, int error) {
  return "cannot read " + quotedPath(path) + ": " + std::strerror(error);
}

std::string magicName(uint32_t magic) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(magic >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

// Where the headers read so far say the file ends, and the part that runs to there.
struct DeclaredEnd {
  uint64_t end;
  const char* part;
};

DeclaredEnd declaredEnd(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint64_t size = bytes.size();
  uint64_t end = dbformat::kFileHeaderSize;
  if (size < end) return {end, "its 16-byte file header"};
  end += dbformat::kDomainSectionHeaderSize;
  if (size < end) return {end, "the domain section header"};
  end += dbformat::loadLe32(data + dbformat::kFileHeaderSize);
  if (size < end) return {end, "the domain section's compressed payload"};
  const uint64_t combinationHeader = end;
  end += dbformat::kCombinationSectionHeaderSize;
  if (size < end) return {end, "the combination section header"};
  end += dbformat::loadLe32(data + combinationHeader + 9);
  return {end, "the combination section's compressed payload"};
}

}  // namespace

std::string quotedPath(std::string_view path) {
  std::string out = "'";
  appendDisplayText(out, path);
  out += "'";
  return out;
}

std::string lookupErrorText(const LookupError& error) {
  InlineText<256> text;
  appendLookupErrorText(error, text);
  return std::string(text.view());
}

namespace {

// A descriptor for reading a database file, or standard input for "-". On Windows in binary
// mode (text mode would alter the bytes) and by the name's wide form.
int openInspectionInput(const std::string& path) {
#if defined(_WIN32)
  if (path == "-") {
    _setmode(STDIN_FILENO, _O_BINARY);
    return STDIN_FILENO;
  }
  std::wstring wide;
  if (!dbtools::wideFromUtf8(path, &wide)) {
    errno = EINVAL;
    return -1;
  }
  return ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
#else
  return path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

}  // namespace

bool readInspectionBytes(const std::string& path, InspectionBytes* out, std::string* error) {
  const bool standardInput = path == "-";
  const int fd = openInspectionInput(path);
#if defined(_WIN32)
  // Windows refuses to open a folder at all; say what the stat below says elsewhere.
  if (fd < 0 && std::filesystem::is_directory(std::filesystem::u8path(path))) {
    *error = "cannot read " + quotedPath(path) + ": it is a folder; name the database file in it";
    return false;
  }
#endif
  if (fd < 0) {
    *error = "cannot open " + quotedPath(path) + ": " + std::strerror(errno);
    return false;
  }
  const auto finish = [&](bool ok) {
    if (!standardInput) ::close(fd);
    return ok;
  };
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    *error = readError(path, errno);
    return finish(false);
  }
  if (S_ISDIR(info.st_mode)) {
    *error = "cannot read " + quotedPath(path) + ": it is a folder; name the database file in it";
    return finish(false);
  }
  out->sizeKnown = S_ISREG(info.st_mode);
  std::string& bytes = out->bytes;
  bytes.clear();
  // The headers, then as many payload bytes as each header announces.
  bool ok = readUpTo(fd, dbformat::kFileHeaderSize + dbformat::kDomainSectionHeaderSize, bytes);
  if (ok && bytes.size() == dbformat::kFileHeaderSize + dbformat::kDomainSectionHeaderSize) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint64_t combinationHeader =
        dbformat::kFileHeaderSize + dbformat::kDomainSectionHeaderSize +
        uint64_t{dbformat::loadLe32(data + dbformat::kFileHeaderSize)};
    ok = readUpTo(fd, combinationHeader - bytes.size(), bytes);
    if (ok && bytes.size() == combinationHeader) {
      ok = readUpTo(fd, dbformat::kCombinationSectionHeaderSize, bytes);
      if (ok && bytes.size() == combinationHeader + dbformat::kCombinationSectionHeaderSize) {
        data = reinterpret_cast<const uint8_t*>(bytes.data());
        ok = readUpTo(fd, dbformat::loadLe32(data + combinationHeader + 9), bytes);
      }
    }
  }
  if (!ok) {
    *error = readError(path, errno);
    return finish(false);
  }
  if (out->sizeKnown) {
    out->fileSize = static_cast<uint64_t>(info.st_size);
    return finish(true);
  }
  uint64_t trailing = 0;
  if (!countUpTo(fd, kTrailingCap, &trailing, &out->moreBeyond)) {
    *error = readError(path, errno);
    return finish(false);
  }
  out->fileSize = bytes.size() + trailing;
  return finish(true);
}

Result<PlatformFile> openDatabaseFile(const std::string& path) {
  if (path != "-") return PlatformFile::openForReading(path);
#if defined(_WIN32)
  // The platform layer owns a HANDLE there: a duplicate of standard input's.
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(),
                       &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return LookupError::io(ioErrorFromSystem(lastSystemError()));
  }
  return PlatformFile(reinterpret_cast<PlatformFile::NativeHandle>(handle));
#else
  const int fd = ::dup(STDIN_FILENO);
  if (fd < 0) return LookupError::io(ioErrorFromSystem(errno));
  return PlatformFile(fd);
#endif
}

Result<CategoryDatabase> parseDatabaseFile(const std::string& path) {
  Result<PlatformFile> file = openDatabaseFile(path);
  if (!file.ok()) return file.error();
  return parseDatabase(std::move(file).value());
}

Result<CategoryDatabase> parseDatabaseBytes(std::string_view bytes) {
#if defined(_WIN32)
  // A temporary file that goes away with its handle (msvcrt's tmpfile writes to the drive's
  // root, which users may not write to), read by the parser as the original would be.
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"udb", 0, name) == 0) {
    return LookupError::io(ioErrorFromSystem(lastSystemError()));
  }
  const HANDLE handle =
      CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LookupError::io(ioErrorFromSystem(lastSystemError()));
  PlatformFile file(reinterpret_cast<PlatformFile::NativeHandle>(handle));
  for (size_t written = 0; written < bytes.size();) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
    if (!WriteFile(handle, bytes.data() + written, chunk, &put, nullptr) || put == 0) {
      return LookupError::io(ioErrorFromSystem(lastSystemError()));
    }
    written += put;
  }
  if (SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return LookupError::io(ioErrorFromSystem(lastSystemError()));
  }
  return parseDatabase(std::move(file));
#else
  // An unnamed temporary file: the parser reads it as it would read the original.
  std::FILE* temporary = std::tmpfile();
  if (temporary == nullptr ||
      std::fwrite(bytes.data(), 1, bytes.size(), temporary) != bytes.size() ||
      std::fflush(temporary) != 0) {
    if (temporary != nullptr) std::fclose(temporary);
    return LookupError::io(IoError::unexpectedEof());
  }
  const int fd = ::dup(fileno(temporary));
  std::fclose(temporary);
  if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) ::close(fd);
    return LookupError::io(IoError::unexpectedEof());
  }
  return parseDatabase(PlatformFile(fd));
#endif
}

std::string explainRejection(const std::string& path, const LookupError& error) {
  if (error.kind() == LookupErrorKind::DbInvalidIdSize) {
    return "its combination ids are stored " + std::to_string(error.idSize()) +
           " bytes wide; only 2 and 4 are valid";
  }
  if (error.kind() == LookupErrorKind::Io) {
    const IoError& io = error.io();
    switch (io.failureClass) {
      case IoFailureClass::NotFound: return "there is no file at " + quotedPath(path);
      case IoFailureClass::PermissionDenied: return "this user may not read " + quotedPath(path);
      case IoFailureClass::IsADirectory:
        return quotedPath(path) + " is a folder, not a database file";
      case IoFailureClass::InvalidInput:
        if (io.form == IoForm::AttachedError) {
          return "a compressed section of the file is damaged (its deflate stream is corrupt)";
        }
        break;
      default: break;
    }
    if (io.failureClass != IoFailureClass::UnexpectedEof) return "";
  }
  // Standard input cannot be read a second time, and a pipe or device not without harm.
  struct stat status;
  if (path == "-" || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return "";
  InspectionBytes file;
  std::string ignored;
  if (!readInspectionBytes(path, &file, &ignored)) return "";
  return explainRejectionOf(file.bytes, error);
}

std::string explainRejectionOf(const std::string& bytes, const LookupError& error) {
  if (error.kind() == LookupErrorKind::DbInvalidIdSize) {
    return "its combination ids are stored " + std::to_string(error.idSize()) +
           " bytes wide; only 2 and 4 are valid";
  }
  if (error.kind() == LookupErrorKind::Io &&
      error.io().failureClass != IoFailureClass::UnexpectedEof) {
    if (error.io().form == IoForm::AttachedError &&
        error.io().failureClass == IoFailureClass::InvalidInput) {
      return "a compressed section of the file is damaged (its deflate stream is corrupt)";
    }
    return "";
  }
  if (error.kind() == LookupErrorKind::Io) {
    const DeclaredEnd declared = declaredEnd(bytes);
    if (bytes.size() < declared.end) {
      return "the file is truncated at byte " + std::to_string(bytes.size()) + " of " +
             std::to_string(declared.end) + ": it ends inside " + declared.part;
    }
    return "a compressed section inflates to fewer bytes than its header states";
  }
  if (error.kind() != LookupErrorKind::Unknown) return "";
  const dbtools::FileInspection info = dbtools::inspectDatabaseFile(bytes);
  if (!info.hasFileHeader) return "";
  if (info.fileMagic != dbformat::kFileMagic) {
    return "it is not a category database: it does not begin with \"PELL\" (it begins with \"" +
           magicName(info.fileMagic) + "\")";
  }
  if (info.fileVersion != dbformat::kFileVersion) {
    return "its file format version is " + std::to_string(info.fileVersion) +
           "; this tool and the module read version " + std::to_string(dbformat::kFileVersion);
  }
  if (info.unpackType != dbformat::kUnpackType || info.dbMagic != dbformat::kDbMagic ||
      info.collectionMagic != dbformat::kCollectionMagic) {
    return "its file header is damaged (see 'urlskip db info')";
  }
  if (info.hasDomainPayload && info.domainStoredCrc != info.domainComputedCrc) {
    return "the checksum of the domain section does not match: the file is damaged";
  }
  if (info.hasCombinationPayload && info.combinationStoredCrc != info.combinationComputedCrc) {
    return "the checksum of the combination section does not match: the file is damaged";
  }
  return "a table header inside a compressed section is not what the module reads";
}

}  // namespace urlskip::cli
