// loadDatabase: turns a data folder into the engine's current database.
//
// The folder text is joined with "prsm.db" by the platform's rule (src/port/path_join.h), the
// file is opened for reading and handed to the parser, which owns and closes it. Only a
// regular file is opened: a FIFO, a device or a socket at that path is refused at once, so a
// load never blocks on what it finds there. Only a complete, successful parse is published (one
// new shared block, one exchange); on any error, also when the file's tables cannot be
// allocated, the engine is unchanged and the error is returned as it came: Io from the open, or
// the parser's Io, Unknown or DbInvalidIdSize. Nothing is logged here.
//
// Loads may run on several threads at once and during checks; the one published last stays
// current. The tracked-domain count is not touched.
#ifndef URLSKIP_SRC_ENGINE_DATABASE_LOADER_H_
#define URLSKIP_SRC_ENGINE_DATABASE_LOADER_H_

#include <string_view>

#include "src/base/result.h"
#include "src/engine/lookup_engine.h"

namespace urlskip {

Status loadDatabase(LookupEngine& engine, std::string_view folder);

}  // namespace urlskip

#endif  // URLSKIP_SRC_ENGINE_DATABASE_LOADER_H_
