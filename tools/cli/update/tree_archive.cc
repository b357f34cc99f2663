/*
 * Builds a fresh folder of category/domains files, either out of a tar archive or from a folder on
 * disk, and leaves everything else in the input behind. Both entry points create the destination
 * themselves, write through createDomainsFile and writeAll, and hold the running total to
 * maxBytes. The destination must not exist beforehand; once it has been made, every failure goes
 * through a local fail that removes it again, so a caller finds a full tree or none. Archive
 * entries are checked before anything is written for them.
 */
#include "tools/cli/update/tree_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "tools/cli/update/source_cache.h"
#include "tools/dbtools/file_io.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::cli {
namespace {

// More entries than any category tree holds; an archive past it is refused.
constexpr size_t kMaxEntries = 200000;

// write may take only part of the data, so the loop goes on from where it stopped and retries when
// a signal interrupts it. On false, errno still tells the cause.
bool writeAll(int fd, const char* data, size_t size) {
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

// A category folder's name: one plain path component.
bool plainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

// Creates destination/category/domains (the folders as needed) and returns its descriptor.
int createDomainsFile(const std::string& destination, const std::string& category,
                      std::string* error) {
  // An existing category folder is accepted, but O_EXCL refuses an existing domains file or link,
  // so nothing is overwritten or written through. The caller owns the descriptor; -1 means the
  // error text is set.
  const std::string folder = destination + "/" + category;
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create " + dbtools::quoteText(folder) + ": " + std::strerror(errno);
    return -1;
  }
  const std::string file = folder + "/domains";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) *error = "cannot create " + dbtools::quoteText(file) + ": " + std::strerror(errno);
  return fd;
}

// Frees the reader on every way out of unpackTreeArchive, early returns included.
struct ArchiveCloser {
  archive* handle;
  ~ArchiveCloser() { archive_read_free(handle); }
};

}  // namespace

bool unpackTreeArchive(const std::string& path, const std::string& destination, uint64_t maxBytes,
                       std::string* error) {
  archive* reader = archive_read_new();
  ArchiveCloser closer{reader};
  // Only the gzip filter and the tar format are enabled, so libarchive does not try its other
  // formats on the file.
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
  if (archive_read_open_filename(reader, path.c_str(), 1 << 16) != ARCHIVE_OK) {
    *error = std::string("not a .tar.gz archive: ") + archive_error_string(reader);
    return false;
  }
  // Fails if the destination exists. That is why fail below may remove the whole folder: this call
  // made it.
  if (::mkdir(destination.c_str(), 0755) != 0) {
    *error = "cannot create " + dbtools::quoteText(destination) + ": " + std::strerror(errno);
    return false;
  }
  const auto fail = [&](const std::string& message) {
    *error = message;
    removeTree(destination);
    return false;
  };

  uint64_t announced = 0;
  size_t entries = 0;
  size_t depth = 0;  // components of a domains path: 2 (category/domains) or 3 (root/...)
  std::string root;
  std::set<std::string> categories;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    // After ARCHIVE_WARN the entry is still usable, so only worse results stop the unpacking.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      return fail(std::string("cannot read the archive: ") + archive_error_string(reader));
    }
    if (++entries > kMaxEntries) {
      return fail("the archive holds more than " + std::to_string(kMaxEntries) + " entries");
    }
    const char* rawName = archive_entry_pathname(entry);
    // A missing name becomes an empty one, which is refused along with absolute paths.
    const std::string name = rawName != nullptr ? rawName : "";
    const std::string shown = dbtools::quoteText(name);
    if (name.empty() || name[0] == '/') return fail("the archive names an absolute path " + shown);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
      size_t slash = name.find('/', start);
      if (slash == std::string::npos) slash = name.size();
      const std::string part = name.substr(start, slash - start);
      if (part == "..") return fail("the archive names a path outside its folder " + shown);
      // Dropping empty and "." parts makes "./ads//domains" the same as "ads/domains", so the
      // depth and duplicate checks below see one spelling.
      if (!part.empty() && part != ".") parts.push_back(part);
      start = slash + 1;
    }
    const mode_t type = archive_entry_filetype(entry);
    // The link fields are asked as well as the type, because the type alone does not reveal a hard
    // link. This applies to every entry, even one that would be skipped.
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr ||
        type == AE_IFLNK) {
      return fail("the archive holds a link " + shown + "; trees are read from plain files only");
    }
    if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("the archive holds " + shown + ", which is neither a file nor a folder");
    }
    // Folder entries create nothing; createDomainsFile makes the category folders that are needed.
    if (type == AE_IFDIR) continue;
    const int64_t size = archive_entry_size(entry);
    // announced never exceeds maxBytes, so the subtraction cannot wrap. With a limit of 100 and 70
    // announced, a size of 30 passes and 31 fails. Files that are skipped below count too.
    if (size < 0 || static_cast<uint64_t>(size) > maxBytes - announced) {
      return fail("the archive unpacks to more than the limit of " + std::to_string(maxBytes) +
                  " bytes");
    }
    announced += static_cast<uint64_t>(size);
    if (parts.size() < 2 || parts.size() > 3 || parts.back() != "domains") {
      archive_read_data_skip(reader);
      continue;
    }
    const std::string entryRoot = parts.size() == 3 ? parts[0] : "";
    // The first domains file fixes the layout. After "BL/ads/domains" (depth 3, root "BL"), both
    // "ads/domains" and "X/ads/domains" are refused, so two trees are never merged.
    if (depth == 0) {
      depth = parts.size();
      root = entryRoot;
    } else if (depth != parts.size() || root != entryRoot) {
      return fail("the archive holds domains files under several roots (" + shown + ")");
    }
    const std::string& category = parts[parts.size() - 2];
    if (!plainName(category)) return fail("the archive names a category folder " + shown);
    if (!categories.insert(category).second) return fail("the archive holds " + shown + " twice");
    const int fd = createDomainsFile(destination, category, error);
    // createDomainsFile has already written the message; fail assigns it to itself, which
    // std::string allows, and removes the destination.
    if (fd < 0) return fail(*error);
    for (;;) {
      const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
      if (got < 0) {
        ::close(fd);
        return fail(std::string("cannot read the archive: ") + archive_error_string(reader));
      }
      if (got == 0) break;
      if (!writeAll(fd, buffer.data(), static_cast<size_t>(got))) {
        // Saved first, because close may overwrite errno.
        const int cause = errno;
        ::close(fd);
        return fail(std::string("cannot write the unpacked tree: ") + std::strerror(cause));
      }
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // writing.
    if (::close(fd) != 0) {
      return fail(std::string("cannot write the unpacked tree: ") + std::strerror(errno));
    }
  }
  if (categories.empty()) return fail("the archive holds no <category>/domains files");
  return true;
}

// Takes only folder/category/domains, with no extra root level as archives may have. The listing
// comes before mkdir, so a folder that cannot be listed leaves no destination behind.
bool copyTreeFolder(const std::string& folder, const std::string& destination, uint64_t maxBytes,
                    std::string* error) {
  std::vector<dbtools::FolderEntry> entries;
  if (!dbtools::listFolder(folder, &entries, error)) return false;
  if (::mkdir(destination.c_str(), 0755) != 0) {
    *error = "cannot create " + dbtools::quoteText(destination) + ": " + std::strerror(errno);
    return false;
  }
  const auto fail = [&](const std::string& message) {
    *error = message;
    removeTree(destination);
    return false;
  };
  uint64_t copied = 0;
  size_t found = 0;
  for (const dbtools::FolderEntry& entry : entries) {
    if (!entry.isFolder || !plainName(entry.name)) continue;
    const std::string source = folder + "/" + entry.name + "/domains";
    if (!dbtools::isRegularFile(source)) continue;
    ++found;
    const int fd = createDomainsFile(destination, entry.name, error);
    if (fd < 0) return fail(*error);
    bool tooLarge = false;
    bool written = true;
    const bool read = dbtools::readChunks(
        source,
        [&](std::string_view chunk) {
          // Checked before the chunk is written, so the copy never grows past the limit. copied
          // stays at or below maxBytes, which keeps the subtraction from wrapping.
          if (chunk.size() > maxBytes - copied) {
            tooLarge = true;
            return false;
          }
          copied += chunk.size();
          written = writeAll(fd, chunk.data(), chunk.size());
          return written;
        },
        error);
    const int cause = errno;
    ::close(fd);
    // A read failure is reported first, with the reader's own message; the two flags then tell why
    // the callback stopped the reading.
    if (!read) return fail(*error);
    if (tooLarge) {
      return fail("the tree holds more than the limit of " + std::to_string(maxBytes) + " bytes");
    }
    if (!written) return fail(std::string("cannot copy the tree: ") + std::strerror(cause));
  }
  if (found == 0) return fail(dbtools::quoteText(folder) + " holds no <category>/domains files");
  return true;
}

}  // namespace urlskip::cli
