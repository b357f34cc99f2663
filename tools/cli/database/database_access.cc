#include "tools/cli/database/database_access.h"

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
#include "tools/cli/database/database_file.h"
#include "tools/dbtools/database_inspector.h"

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

// Where the headers read so far say the file ends, and the part that runs to there: the walk
// over the file's layout (src/db/format.h) that both the bounded read and the explanation of a
// truncated file take. `complete` once `bytes` holds every part.
struct DeclaredEnd {
  uint64_t end;
  const char* part;
  bool complete;
};

DeclaredEnd declaredEnd(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint64_t size = bytes.size();
  uint64_t end = dbformat::kFileHeaderSize;
  if (size < end) return {end, "its 16-byte file header", false};
  const uint64_t domainHeader = end;
  end += dbformat::kDomainSectionHeaderSize;
  if (size < end) return {end, "the domain section header", false};
  end += dbformat::DomainSectionHeader::decode(data + domainHeader).compressedSize;
  if (size < end) return {end, "the domain section's compressed payload", false};
  const uint64_t combinationHeader = end;
  end += dbformat::kCombinationSectionHeaderSize;
  if (size < end) return {end, "the combination section header", false};
  end += dbformat::CombinationSectionHeader::decode(data + combinationHeader).compressedSize;
  return {end, "the combination section's compressed payload", size >= end};
}

}  // namespace

std::string quotedPath(std::string_view path) { return quotedText(path); }

std::string lookupErrorText(const LookupError& error) {
  InlineText<256> text;
  appendLookupErrorText(error, text);
  return std::string(text.view());
}

bool readInspectionBytes(const std::string& path, InspectionBytes* out, std::string* error) {
  const bool standardInput = path == "-";
  bool folder = false;
  const int fd = openInspectionInput(path, &folder);
  if (fd < 0 && folder) {
    *error = "cannot read " + quotedPath(path) + ": it is a folder; name the database file in it";
    return false;
  }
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
  // The headers, then as many payload bytes as each header announces, part by part.
  bool ok = true;
  for (DeclaredEnd next = declaredEnd(bytes); ok && !next.complete; next = declaredEnd(bytes)) {
    const size_t before = bytes.size();
    ok = readUpTo(fd, next.end - before, bytes);
    if (bytes.size() < next.end) break;  // the file ends inside this part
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
  return standardInputFile();
}

Result<CategoryDatabase> parseDatabaseFile(const std::string& path) {
  Result<PlatformFile> file = openDatabaseFile(path);
  if (!file.ok()) return file.error();
  return parseDatabase(std::move(file).value());
}

Result<CategoryDatabase> parseDatabaseBytes(std::string_view bytes) {
  // The parser reads a file holding the bytes as it would read the original.
  Result<PlatformFile> file = temporaryFileWith(bytes);
  if (!file.ok()) return file.error();
  return parseDatabase(std::move(file).value());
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
