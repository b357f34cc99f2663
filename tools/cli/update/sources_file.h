// The sources file of `urlskip db update`: one source a line, "FORMAT LOCATION [CATS[:FLAGS]]".
//
//  - FORMAT is one of the builder's input kinds: native, list, hosts, adblock, tree.
//  - LOCATION is a path (relative to the sources file's folder), a file:// address, or an
//    http:// or https:// address. A tree is a folder or a .tar.gz/.tgz archive of one; only
//    archives may be downloaded.
//  - CATS[:FLAGS] as in `db build --list FILE=CATS`: required for list, hosts and adblock; native
//    inputs carry their own categories and trees take them from their folder names, so those
//    take none.
//  - '#' starts a comment; blank lines are skipped. A source listed twice is an error.
//
// Errors name the file and the line: "sources.txt:3: unknown format 'lst'". Pure parsing apart
// from readSourcesFile's read; safe from any thread.
#ifndef URLSKIP_TOOLS_CLI_UPDATE_SOURCES_FILE_H_
#define URLSKIP_TOOLS_CLI_UPDATE_SOURCES_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace urlskip::cli {

enum class SourceFormat { kNative, kList, kHosts, kAdblock, kTree };

enum class LocationKind {
  kPath,    // a local file or folder
  kFile,    // file://
  kRemote,  // http:// or https://
};

struct Source {
  SourceFormat format = SourceFormat::kList;
  std::string formatName;  // as the file names it: "list"
  std::string location;    // as written
  // The location as summaries, progress lines, the cache's notes and published manifests show
  // it: an address without its user name, password, query or fragment, where feeds carry their
  // access tokens ("?..." marks a query or fragment left out).
  std::string shown;
  LocationKind kind = LocationKind::kPath;
  // What is read: the address, or the path (made relative to the sources file's folder).
  std::string target;
  bool archive = false;  // a tree given as .tar.gz/.tgz
  std::string spec;      // CATS[:FLAGS]; empty for native and tree
  size_t line = 0;
  std::string where;  // "FILE:LINE", for messages
};

// Parses the text of a sources file named `fileName` (for messages) whose relative paths are
// relative to `folder`.
bool parseSources(std::string_view text, const std::string& fileName, const std::string& folder,
                  std::vector<Source>* sources, std::string* error);

bool readSourcesFile(const std::string& path, std::vector<Source>* sources, std::string* error);

// `location` as Source::shown holds it.
std::string shownLocation(std::string_view location);

// A file:// address's path, its %XX escapes decoded; false when it names another host or
// decodes to a NUL byte.
bool pathOfFileUrl(std::string_view url, std::string* path);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_UPDATE_SOURCES_FILE_H_
