// urlskip db build: turns text inputs into a category database file, written atomically.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/domain_value.h"
#include "tools/cli/cli_support.h"
#include "tools/cli/commands.h"
#include "tools/dbtools/build_input.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/file_io.h"

namespace urlskip::cli {
namespace {

// The text stops after "flags:" because the help branch appends the list from kDomainFlags. Usage
// errors pass this constant alone, without that list.
const char kBuildUsage[] =
    "usage: urlskip db build INPUT -o FILE [--level N] [--stored] [--id-size 2|4]\n"
    "\n"
    "Builds a category database file from a text input and writes it atomically (a temporary\n"
    "file in the same folder, flushed, then renamed), so readers never see half a file.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   the database file to write\n"
    "  --level N           zlib compression level 0..9 (default 9)\n"
    "  --stored            write stored (uncompressed) deflate blocks\n"
    "  --id-size 2|4       width of the stored combination offsets (default: 2 when every\n"
    "                      offset fits in 16 bits, else 4)\n"
    "\n"
    "input: one domain per line, columns separated by tabs or spaces:\n"
    "  NAME  CATEGORIES  [FLAGS]\n"
    "  NAME        the exact name the lookup hashes; lower case (upper case is rejected)\n"
    "  CATEGORIES  comma list of category numbers 0..127, or '-' for none; equal lists\n"
    "              share one combination (the lookup uses 0..90 and reports the others)\n"
    "  FLAGS       comma list of flag names and/or numbers setting bits 16..31 (such as\n"
    "              0x00820000); '-' or nothing for none\n"
    "  '#' starts a comment; blank lines are skipped; a name may appear only once.\n"
    "\n"
    "flags:\n";

}  // namespace

// Arguments are handled strictly from left to right, so an earlier mistake is reported before a
// later -h is seen. The output is not touched until the input has been read, built and encoded
// without error.
int runDbBuildCommand(int argc, char** argv) {
  std::string input;
  std::string output;
  dbtools::EncodeOptions encode;
  dbtools::BuildOptions build;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (isHelp(argv[i])) {
      std::fputs(kBuildUsage, stdout);
      // Printing from the table keeps the help in step with the known flags. A string_view need
      // not end in a zero byte, so the length is passed as the precision, which printf requires to
      // be an int.
      for (const DomainFlagInfo& flag : kDomainFlags) {
        std::printf("  %-15.*s %s  %.*s\n", static_cast<int>(flag.name.size()), flag.name.data(),
                    hex32(flag.mask).c_str(), static_cast<int>(flag.meaning.size()),
                    flag.meaning.data());
      }
      return 0;
    }
    // These options share one step for fetching their value. The next argument is taken whatever
    // it looks like, so "-o -h" names a file "-h". If an option is repeated the last one wins.
    if (arg == "-o" || arg == "--output" || arg == "--level" || arg == "--id-size") {
      if (i + 1 >= argc) return usageError(kBuildUsage, std::string(arg) + " needs a value");
      const std::string value = argv[++i];
      if (arg == "-o" || arg == "--output") {
        output = value;
      } else if (arg == "--level") {
        // Testing the length first rejects "" and "10" and makes reading value[0] meaningful. A
        // single digit then converts by subtraction: '7' - '0' is 7.
        if (value.size() != 1 || value[0] < '0' || value[0] > '9') {
          return usageError(kBuildUsage, "--level takes a number from 0 to 9");
        }
        encode.level = value[0] - '0';
      } else {
        // The whole string is compared, so "22" is refused. Without the option build.idSize keeps
        // its default, which leaves the choice to the builder.
        if (value != "2" && value != "4") return usageError(kBuildUsage, "--id-size is 2 or 4");
        build.idSize = value[0] - '0';
      }
    } else if (arg == "--stored") {
      // A lone "-" is not an option and falls through to become the input. "--" gets no special
      // treatment and is refused as unknown.
      encode.stored = true;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return usageError(kBuildUsage, "unknown option '" + std::string(arg) + "'");
    } else if (input.empty()) {
      input = arg;
    } else {
      return usageError(kBuildUsage, "more than one input");
    }
  }
  // Checked after the loop because input and output may come in any order. An empty argument
  // counts as not given.
  if (input.empty()) return usageError(kBuildUsage, "no input given");
  if (output.empty()) return usageError(kBuildUsage, "no output given (-o FILE)");

  std::string text;
  std::string error;
  if (!dbtools::readWholeFile(input, &text, &error)) return failure(error);
  dbtools::BuildOutput built;
  if (!dbtools::buildFromText(text, input, build, &built, &error)) return failure(error);
  const std::vector<uint8_t> bytes = dbtools::encodeDatabaseFile(built.db, encode);
  if (!dbtools::writeFileAtomically(output, bytes, &error)) return failure(error);

  // Such numbers are legal input, so this is a note and the status stays 0. It goes to stderr to
  // keep stdout to the summary line.
  if (built.categoriesAbove90 != 0) {
    std::fprintf(stderr,
                 "urlskip db: note: %zu category number(s) above 90; the lookup reports and "
                 "skips them\n",
                 built.categoriesAbove90);
  }
  // Reached only after the file has been written. The cast makes the id size match %u whatever
  // integer type the field has.
  std::printf("wrote %s: %zu entries, %zu combinations, id size %u, %zu bytes\n", output.c_str(),
              built.db.entries.size(), built.db.combinationOffsets.size(),
              static_cast<unsigned>(built.db.combinationIdSize), bytes.size());
  return 0;
}

}  // namespace urlskip::cli
