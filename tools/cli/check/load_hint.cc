#include "tools/cli/check/load_hint.h"

#include <sys/stat.h>

#include <filesystem>

#include "src/base/text_buffer.h"
#include "src/port/path_join.h"
#include "tools/cli/database/database_access.h"

namespace urlskip::cli {
namespace {

std::string absolute(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  return error ? path : full.lexically_normal().string();
}

}  // namespace

std::string loadFailureHint(std::string_view option, const std::string& folder) {
  const std::string prefix = "urlskip check: ";
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) {
    return prefix + "the data folder " + quotedPath(absolute(folder)) + " does not exist; " +
           std::string(option) + " must name the folder that holds " +
           std::string(kDatabaseFileName) + "\n";
  }
  if (!S_ISDIR(info.st_mode)) {
    std::string hint = prefix + std::string(option) + " names a file (" +
                       quotedPath(absolute(folder)) + "); it must name the folder that holds " +
                       std::string(kDatabaseFileName);
    const std::filesystem::path parent = std::filesystem::path(absolute(folder)).parent_path();
    if (std::filesystem::path(folder).filename() == kDatabaseFileName) {
      hint += ": " + std::string(option) + " " + quotedPath(parent.string());
    }
    return hint + "\n";
  }
  InlineText<512> joined;
  joinDatabasePath(folder, joined);
  const std::string file = absolute(std::string(joined.view()));
  if (::stat(file.c_str(), &info) != 0) {
    return prefix + "no database at " + quotedPath(file) +
           "; build one with: urlskip db build INPUT -o " + quotedPath(file) + "\n";
  }
  if (!S_ISREG(info.st_mode)) {
    return prefix + quotedPath(file) + " is not a regular file; the module reads only a " +
           "regular database file\n";
  }
  Result<CategoryDatabase> parsed = parseDatabaseFile(file);
  if (parsed.ok()) return "";  // readable now: it may have changed since the module tried
  const std::string why = explainRejection(file, parsed.error());
  return prefix + quotedPath(file) + " was rejected" + (why.empty() ? "" : ": " + why) +
         "; see: urlskip db info " + quotedPath(file) + "\n";
}

}  // namespace urlskip::cli
