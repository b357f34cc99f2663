// Category trees for `urlskip db update`: "<root>/<category>/domains" files, from a .tar.gz
// archive or a folder, put into a fresh folder of the cache as "<category>/domains".
//
// unpackTreeArchive reads the archive with libarchive and writes only the domains files, into
// `destination` alone: an entry with an absolute path, a ".." component, a link or a device
// rejects the whole archive, and so do domains files at different depths (several roots).
// Other files are skipped. What the entries announce, in all, may not pass `maxBytes`, so an
// archive cannot unpack to more than that however well it compresses.
//
// copyTreeFolder copies the domains files of a folder the same way, up to `maxBytes`.
//
// `destination` must not exist; on failure it is removed again.
#ifndef URLSKIP_TOOLS_CLI_UPDATE_TREE_ARCHIVE_H_
#define URLSKIP_TOOLS_CLI_UPDATE_TREE_ARCHIVE_H_

#include <cstdint>
#include <string>

namespace urlskip::cli {

bool unpackTreeArchive(const std::string& archive, const std::string& destination,
                       uint64_t maxBytes, std::string* error);
bool copyTreeFolder(const std::string& folder, const std::string& destination, uint64_t maxBytes,
                    std::string* error);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_UPDATE_TREE_ARCHIVE_H_
