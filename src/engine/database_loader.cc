/*
 * Opens the database file under a folder, parses it and publishes the result to the engine,
 * stopping at the first step that fails and returning its error.
 */
#include "src/engine/database_loader.h"

#include <utility>

#include "src/base/text_buffer.h"
#include "src/db/category_database.h"
#include "src/db/parser.h"
#include "src/port/path_join.h"
#include "src/port/platform_file.h"

namespace urlskip {

Status loadDatabase(LookupEngine& engine, std::string_view folder) {
  Result<PlatformFile> file = [folder] {
    InlineText<272> path;  // released before the file is parsed
    joinDatabasePath(folder, path);
    return PlatformFile::openForReading(path.view());
  }();
  if (!file.ok()) return file.error();

  Result<CategoryDatabase> database = parseDatabase(std::move(file).value());
  if (!database.ok()) return database.error();

  // Reached only once the whole file has parsed, so a failed load leaves the engine untouched.
  publishDatabase(engine, std::move(database).value());
  return Status::success();
}

}  // namespace urlskip
