// writeTarGz: writes a .tar.gz archive of the given entries with libarchive, for the tests of
// category trees: plain files, folders, and the entries a hostile archive holds (absolute
// paths, "..", links).
#ifndef URLSKIP_TESTS_UPDATE_TAR_WRITER_H_
#define URLSKIP_TESTS_UPDATE_TAR_WRITER_H_

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace urlskip::testing_support {

struct TarEntry {
  enum Kind { kFile, kFolder, kSymlink, kHardlink };
  TarEntry(std::string entryName, std::string bytes = "", Kind entryKind = kFile,  // NOLINT
           std::string link = "")
      : name(std::move(entryName)),
        content(std::move(bytes)),
        kind(entryKind),
        linkTarget(std::move(link)) {}
  std::string name;
  std::string content;  // a file's bytes
  Kind kind;
  std::string linkTarget;
};

inline bool writeTarGz(const std::string& path, const std::vector<TarEntry>& entries) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK) {
    archive_write_free(writer);
    return false;
  }
  for (const TarEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (item.kind) {
      case TarEntry::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<int64_t>(item.content.size()));
        break;
      case TarEntry::kFolder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.linkTarget.c_str());
        break;
      case TarEntry::kHardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.linkTarget.c_str());
        break;
    }
    archive_write_header(writer, entry);
    if (item.kind == TarEntry::kFile && !item.content.empty()) {
      archive_write_data(writer, item.content.data(), item.content.size());
    }
    archive_entry_free(entry);
  }
  const bool ok = archive_write_close(writer) == ARCHIVE_OK;
  archive_write_free(writer);
  return ok;
}

}  // namespace urlskip::testing_support

#endif  // URLSKIP_TESTS_UPDATE_TAR_WRITER_H_
