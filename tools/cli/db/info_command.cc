// urlskip db info: the header fields, sizes and checksum verdicts of a database file, and the
// verdict of the module's parser.
#include <cinttypes>
#include <string>

#include "src/db/category_database.h"
#include "src/db/domain_value.h"
#include "src/db/format.h"
#include "tools/cli/commands.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"
#include "tools/cli/database/database_access.h"
#include "tools/cli/db/loaded_database.h"
#include "tools/dbtools/category_names.h"
#include "tools/dbtools/database_inspector.h"
#include "tools/dbtools/domain_flags.h"

namespace urlskip::cli {
namespace {

const char kInfoUsage[] =
    "usage: urlskip db info [--json] FILE\n"
    "\n"
    "Prints the header fields, sizes and checksum verdicts of a database file, then loads it\n"
    "with the module's parser and prints the verdict. Only the bytes the headers announce are\n"
    "read, so a device or a stream that never ends is inspected in bounded time and memory.\n"
    "FILE '-' reads standard input.\n"
    "\n"
    "options:\n"
    "  --json       one JSON object with the same fields\n"
    "  -h, --help   show this text\n"
    "\n"
    "Exit status: 0 when the module would accept the file, 1 when it would reject it or the\n"
    "file cannot be read, 2 usage error, 4 output lost.\n";

// Shows a magic number as its four bytes, lowest byte first, and then in decimal: 0x44434241 gives
// "ABCD" (1145258561). Bytes outside printable ASCII become '?', so a damaged header cannot send
// control characters to the terminal. Bytes from 0x80 up fail the test whether char is signed or
// not.
std::string magicText(uint32_t magic) {
  std::string text = "\"";
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(magic >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text + "\" (" + std::to_string(magic) + ")";
}

}  // namespace

// Two independent readings are combined here. The inspector reports whatever fields the bytes
// hold, even from a damaged file, and the module's parser alone decides acceptance and the exit
// status. A wrong magic or checksum in the inspection is therefore shown but does not itself set
// the status.
int runDbInfoCommand(int argc, char** argv) {
  bool json = false;
  ArgumentParser parser("db info");
  parser.flag("json", &json);
  int status = 0;
  if (!parser.parseCommand(argc, argv, kInfoUsage, &status)) return status;
  if (parser.operands().empty()) return parser.usageError("no file given");
  if (parser.operands().size() > 1) return parser.usageError("more than one file");
  const std::string& path = parser.operands()[0];

  InspectionBytes file;
  std::string error;
  // Being unable to read the input ends the command with no report. A file that is merely cut
  // short goes on, and the has... fields of the inspection tell how far it reached.
  if (!readInspectionBytes(path, &file, &error)) return failure(error);
  const dbtools::FileInspection info = dbtools::inspectDatabaseFile(file.bytes);
  // Bytes of the file beyond those read for the inspection: with a size of 1000 and 900 bytes
  // read, 100 are trailing. When moreBeyond is set the size is a lower bound, and so is this
  // number. It is shown only if the last payload is complete, since before that point there is no
  // end to count from.
  const uint64_t trailing = file.fileSize - file.bytes.size();
  // Used solely for the JSON "ok" field, inside the hasFileHeader branch; the text form gives a
  // verdict per field instead.
  const bool headerOk =
      info.fileMagic == dbformat::kFileMagic && info.fileVersion == dbformat::kFileVersion &&
      info.unpackType == dbformat::kUnpackType && info.dbMagic == dbformat::kDbMagic &&
      info.collectionMagic == dbformat::kCollectionMagic;

  // The verdict of the module's parser: a regular file is parsed where it lies, other inputs
  // from the bytes the inspection read (the parser reads nothing beyond them).
  Result<CategoryDatabase> parsed =
      file.sizeKnown && path != "-" ? parseDatabaseFile(path) : parseDatabaseBytes(file.bytes);
  // Stays empty for an accepted file. Otherwise it ends up holding the parser's error text, with
  // the explanation in parentheses if there is one, and becomes the JSON "error".
  std::string rejection;
  if (!parsed.ok()) {
    rejection = lookupErrorText(parsed.error());
    // The explanation is worked out from the inspected bytes, so file.bytes has to remain intact
    // after the parse above.
    const std::string why = explainRejectionOf(file.bytes, parsed.error());
    const std::string shown = why.empty() ? rejection : rejection + " (" + why + ")";
    // The result of failure() is dropped on purpose here: a rejected file still gets its full
    // report, and kExitFailure is returned after it.
    failure(quotedPath(path) + " rejected: " + shown);
    rejection = shown;
  }
  bool ascending = true;
  if (parsed.ok()) {
    // The flag keeps the first key from being compared with the initial 0; without it a file that
    // starts with key 0 would be called out of order. Equal neighbours count as a break: keys 3,
    // 7, 7 give false at the second 7. An empty table or a single entry is ascending.
    bool first = true;
    uint64_t previous = 0;
    for (const DomainEntry& entry : parsed->domainEntries()) {
      if (!first && entry.key <= previous) {
        ascending = false;
        break;
      }
      first = false;
      previous = entry.key;
    }
  }

  if (json) {
    std::string out = "{\"file\":";
    appendJsonString(out, path);
    out += ",\"size\":" + std::to_string(file.fileSize);
    out += ",\"sizeIsLowerBound\":";
    out += file.moreBeyond ? "true" : "false";
    out += ",\"fileHeader\":";
    if (info.hasFileHeader) {
      // The parentheses around the conditional are needed, because + binds tighter than ?: and
      // would otherwise take the whole text before it as the condition.
      out += "{\"fileMagic\":" + std::to_string(info.fileMagic) +
             ",\"fileVersion\":" + std::to_string(info.fileVersion) +
             ",\"unpackType\":" + std::to_string(info.unpackType) +
             ",\"dbMagic\":" + std::to_string(info.dbMagic) +
             ",\"collectionMagic\":" + std::to_string(info.collectionMagic) +
             ",\"ok\":" + (headerOk ? "true" : "false") + "}";
    } else {
      out += "null";
    }
    out += ",\"domainSection\":";
    if (info.hasDomainHeader) {
      // The stored checksum comes from the header, the computed one needs the complete payload.
      // With the payload cut short the latter is null, which a reader can tell apart from a real
      // checksum of 0.
      out += "{\"compressedSize\":" + std::to_string(info.domainCompressedSize) +
             ",\"uncompressedSize\":" + std::to_string(info.domainUncompressedSize) +
             ",\"storedCrc\":" + std::to_string(info.domainStoredCrc) + ",\"computedCrc\":" +
             (info.hasDomainPayload ? std::to_string(info.domainComputedCrc) : "null") + "}";
    } else {
      out += "null";
    }
    out += ",\"combinationSection\":";
    if (info.hasCombinationHeader) {
      out += "{\"categoryBytes\":" + std::to_string(info.combinationBytes) +
             ",\"combinations\":" + std::to_string(info.combinationCount) +
             ",\"idSize\":" + std::to_string(info.combinationIdSize) +
             ",\"compressedSize\":" + std::to_string(info.combinationCompressedSize) +
             ",\"storedCrc\":" + std::to_string(info.combinationStoredCrc) + ",\"computedCrc\":" +
             (info.hasCombinationPayload ? std::to_string(info.combinationComputedCrc) : "null") +
             "}";
    } else {
      out += "null";
    }
    out += ",\"trailingBytes\":";
    // null means that the end of the last section was not reached, whereas 0 means that nothing
    // follows it.
    out += info.hasCombinationPayload ? std::to_string(trailing) : "null";
    out += ",\"accepted\":";
    out += parsed.ok() ? "true" : "false";
    // These members exist only for an accepted file, since *parsed holds no database otherwise.
    // They are the parser's own counts, while the numbers in the section objects above are what
    // the headers claim.
    if (parsed.ok()) {
      out += ",\"entries\":" + std::to_string(parsed->domainEntries().size()) +
             ",\"combinations\":" + std::to_string(parsed->combinationCount()) +
             ",\"categoryBytes\":" + std::to_string(parsed->categoryCombinations().size()) +
             ",\"keysAscending\":" + (ascending ? "true" : "false");
    }
    out += ",\"error\":";
    appendJsonTextOrNull(out, rejection, !parsed.ok());
    out += "}\n";
    writeOut(out);
    return parsed.ok() ? 0 : kExitFailure;
  }

  const auto verdict = [](bool good) { return good ? "ok" : "WRONG"; };
  std::string shownPath;
  appendDisplayText(shownPath, path);
  printOut("file: %s (%s%" PRIu64 " bytes)\n", shownPath.c_str(),
           file.moreBeyond ? "at least " : "", file.fileSize);
  if (info.hasFileHeader) {
    printOut("file magic:        %s %s\n", magicText(info.fileMagic).c_str(),
             verdict(info.fileMagic == dbformat::kFileMagic));
    printOut("file version:      %u %s\n", info.fileVersion,
             verdict(info.fileVersion == dbformat::kFileVersion));
    printOut("unpack type:       %u %s\n", info.unpackType,
             verdict(info.unpackType == dbformat::kUnpackType));
    printOut("db magic:          %s %s\n", magicText(info.dbMagic).c_str(),
             verdict(info.dbMagic == dbformat::kDbMagic));
    printOut("collection magic:  %s %s\n", magicText(info.collectionMagic).c_str(),
             verdict(info.collectionMagic == dbformat::kCollectionMagic));
  } else {
    printOut("file header: cut short\n");
  }
  if (info.hasDomainHeader) {
    // The entry count is an estimate from the announced size: ten bytes are taken off and the rest
    // is divided by 12, so 34 bytes give 2 entries and 40 also give 2. Sizes below 10 give 0
    // instead of wrapping around in unsigned arithmetic. The uint64_t makes the argument match
    // PRIu64.
    printOut(
        "domain section:    compressed %" PRIu32 " bytes, uncompressed %" PRIu32 " bytes (%" PRIu64
        " entries by size)\n",
        info.domainCompressedSize, info.domainUncompressedSize,
        info.domainUncompressedSize >= 10 ? uint64_t{info.domainUncompressedSize - 10} / 12 : 0);
    if (info.hasDomainPayload) {
      printOut("  crc32:           stored %s, computed %s %s\n",
               hex32(info.domainStoredCrc).c_str(), hex32(info.domainComputedCrc).c_str(),
               verdict(info.domainStoredCrc == info.domainComputedCrc));
    } else {
      printOut("  payload:         cut short\n");
    }
  }
  if (info.hasCombinationHeader) {
    printOut("combination section: %" PRIu32 " category bytes, %" PRIu32
             " combinations, id size %u, compressed %" PRIu32 " bytes\n",
             info.combinationBytes, info.combinationCount, info.combinationIdSize,
             info.combinationCompressedSize);
    if (info.hasCombinationPayload) {
      printOut("  crc32:           stored %s, computed %s %s\n",
               hex32(info.combinationStoredCrc).c_str(), hex32(info.combinationComputedCrc).c_str(),
               verdict(info.combinationStoredCrc == info.combinationComputedCrc));
      printOut("trailing bytes:    %s%" PRIu64 " (never read)\n",
               file.moreBeyond ? "at least " : "", trailing);
    } else {
      printOut("  payload:         cut short\n");
    }
  } else if (info.hasDomainPayload) {
    // Printed only when the domain payload was complete. If the file ended earlier, a line above
    // has already said where, so the reader sees one "cut short" line and not a chain of them.
    printOut("combination section: cut short\n");
  }
  if (!parsed.ok()) {
    printOut("verdict: rejected by the module's parser\n");
    // The reason went out through failure() before the report started; this line just repeats the
    // outcome.
    return kExitFailure;
  }
  // %zu fits the size_t counts. The key order is a remark and does not affect the result: a file
  // with repeated keys that the parser accepts still returns 0.
  printOut("verdict: accepted: %zu entries, %zu combinations, %zu category bytes, keys %s\n",
           parsed->domainEntries().size(), parsed->combinationCount(),
           parsed->categoryCombinations().size(),
           ascending ? "strictly ascending" : "repeated or out of order");
  return 0;
}

}  // namespace urlskip::cli
