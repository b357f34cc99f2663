// urlskip db build: turns build inputs and the lists people keep into one category database
// file, written atomically, and says what it did.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/domain_value.h"
#include "src/db/format.h"
#include "tools/cli/commands.h"
#include "tools/cli/common/checked_output.h"
#include "tools/cli/common/display_text.h"
#include "tools/cli/common/messages.h"
#include "tools/cli/common/option_parser.h"
#include "tools/cli/common/version.h"
#include "tools/dbtools/build_input.h"
#include "tools/dbtools/category_names.h"
#include "tools/dbtools/database_builder.h"
#include "tools/dbtools/database_encoder.h"
#include "tools/dbtools/file_io.h"
#include "tools/dbtools/text_escape.h"

namespace urlskip::cli {
namespace {

// Runs one build from argument parsing to the final report. parseArguments fills an Arguments
// value, runDbBuildCommand hands its inputs one by one to a DatabaseBuilder, and the finished
// tables are encoded in memory before the output path is written. Inputs are stored by kind in
// separate vectors, and a shared order vector restores the sequence in which they were given. The
// builder's summary then goes to printText or printJson, which take the same three values. Bad
// arguments, unreadable inputs and failed builds all return before the output is touched.
const char kBuildUsage[] =
    "usage: urlskip db build [INPUT...] [--list FILE=CATS]... [--hosts FILE=CATS]...\n"
    "                        [--adblock FILE=CATS]... [--tree DIR]... [--categories FILE]\n"
    "                        [--flags FLAGS] [--strict] [--prefer first|last] [--json]\n"
    "                        -o FILE\n"
    "\n"
    "Builds one category database file from several inputs and writes it atomically (a\n"
    "temporary file in the same folder, flushed, then renamed), so readers never see half a\n"
    "file. '-' names standard input wherever a file is named. Options take their value as the\n"
    "next argument or after '=' (--level=9).\n"
    "\n"
    "inputs:\n"
    "  INPUT               a build input (below), entered exactly as written\n"
    "  --list FILE=CATS    a plain list: one name a line, '#' comments\n"
    "  --hosts FILE=CATS   a hosts file: 'ADDRESS NAME [NAME...]'; localhost and its kin are\n"
    "                      skipped\n"
    "  --adblock FILE=CATS ad-blocking domain rules '||name^' (options that do not narrow the\n"
    "                      rule allowed) and bare host-name lines; other rules are counted\n"
    "                      and skipped\n"
    "  --tree DIR          one folder per category, named after it, each holding a 'domains'\n"
    "                      file of names\n"
    "  CATS is a comma list of category numbers or names ('-' for none); CATS:FLAGS adds flags.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   the database file to write; an existing path must be a regular file\n"
    "  --follow            write through a symbolic link at the output path (replacing its\n"
    "                      target); without it a link is refused\n"
    "  --categories FILE   category names: 'NUMBER NAME [DESCRIPTION]' a line\n"
    "  --flags FLAGS       flags added to every name of the list inputs\n"
    "  --strict            a listed name the lookup can never reach fails the build\n"
    "  --prefer first|last which input wins when inputs give one name contradicting flags\n"
    "  --skip-unknown      leave out tree folders that name no known category\n"
    "  --take-third-party  take ad-blocking domain rules whose only narrowing option is\n"
    "                      $third-party, for every request (a proxy cannot tell first- from\n"
    "                      third-party requests, so the site's own pages are covered too)\n"
    "  --allow-categories-above-90\n"
    "                      accept category numbers the lookup skips (to test that path)\n"
    "  --json              print the summary as one JSON object\n"
    "  --level N           zlib compression level 0..9 (default 9 for build inputs alone,\n"
    "                      6 when lists are given)\n"
    "  --stored            write stored (uncompressed) deflate blocks\n"
    "  --id-size 2|4       width of the stored combination offsets (default: 2 when every\n"
    "                      offset fits in 16 bits, else 4)\n"
    "\n"
    "Names of list inputs are reduced as the lookup reduces a host: lower-cased, trailing dots\n"
    "dropped, a leading 'www' label folded into its parent (other www-like labels such as\n"
    "www1 are kept and reported: a URL of that very host looks up the parent),\n"
    "internationalised names entered in both UTF-8 and A-label form; public suffixes,\n"
    "unreachable addresses and invalid names are reported and left out. A listed subdomain\n"
    "gets its parents (added, or given the descend flag) so that the lookup reaches it, while\n"
    "the parents answer as before, and it takes the categories of the listed parents whose\n"
    "value covers the hosts below them (not those that hold or descend strictly). A UTF-8\n"
    "byte order mark at the start of any file is skipped.\n"
    "\n"
    "build input: one domain per line, columns separated by tabs or spaces:\n"
    "  NAME  CATEGORIES  [FLAGS]\n"
    "  NAME        the exact name the lookup hashes; lower case (upper case is rejected)\n"
    "  CATEGORIES  comma list of category numbers 0..127 (or names), or '-' for none; equal\n"
    "              lists share one combination (the lookup uses 0..90 and reports the others)\n"
    "  FLAGS       comma list of flag names and/or numbers setting bits 16..31 (such as\n"
    "              0x00820000); '-' or nothing for none\n"
    "  '#' starts a comment; blank lines are skipped; a name may appear only once.\n"
    "\n"
    "flags:\n";

// One --list, --hosts or --adblock argument after its split at the last '='. spec is the CATS part
// as typed, with any flags suffix; nothing in this command interprets it, and the builder gets it
// together with path and format.
struct ListArgument {
  dbtools::ListFormat format;
  std::string path;
  std::string spec;
};

// The parsed command line. order holds one element for each element of natives, lists and trees
// together, and the k-th 0 in it stands for natives[k], the k-th 1 for lists[k], the k-th 2 for
// trees[k]. Code that appends to one of those vectors must append to order as well, or the loop
// that replays the inputs would skip some.
struct Arguments {
  std::vector<std::string> natives;
  std::vector<ListArgument> lists;
  std::vector<std::string> trees;
  std::vector<size_t> order;  // the inputs in command-line order: 0 native, 1 list, 2 tree
  std::string output;
  std::string categories;
  std::string flags;
  bool strict = false;
  bool json = false;
  bool follow = false;
  bool skipUnknown = false;
  bool allowAbove90 = false;
  bool takeThirdParty = false;
  // Stays kNone without --prefer, so the builder can tell no choice from either choice.
  dbtools::Preference prefer = dbtools::Preference::kNone;
  dbtools::EncodeOptions encode;
  // Tells an explicit --level 9 from the untouched default. The lower level for list inputs is
  // applied only while this is false.
  bool levelGiven = false;
  // 0 means --id-size was not given; otherwise the parser stores 2 or 4. The builder gets the
  // number as it is.
  int idSize = 0;
};

// The help: the text above, then one line a flag.
std::string helpText() {
  std::string text = kBuildUsage;
  for (const DomainFlagInfo& flag : kDomainFlags) {
    text += "  ";
    text += flag.name;
    // Pads the name to 15 columns: a name of 9 characters gets 6 spaces. The comparison has to
    // come first because the subtraction is unsigned and would wrap to a huge count for a longer
    // name. Such a name gets no padding, and the single space added next still parts it from the
    // mask.
    if (flag.name.size() < 15) text.append(15 - flag.name.size(), ' ');
    text += ' ';
    text += hex32(flag.mask);
    text += "  ";
    text += flag.meaning;
    text += '\n';
  }
  return text;
}

// Returns -1 when parsing went through, else the exit status (0 after --help or --version).
int parseArguments(int argc, char** argv, Arguments* args) {
  // Counts the file arguments given as '-', over plain inputs, the three list options and
  // --categories alike. They would all read the same stream, so the first reader would leave
  // nothing for the second; a count above one is refused after parsing. Tree folders and the
  // output path are not counted.
  size_t standardInputs = 0;
  const auto countInput = [&](const std::string& path) {
    if (path == "-") ++standardInputs;
  };
  // Makes the handler for the three list options, which differ only in format. The returned lambda
  // copies format, a parameter that is gone by the time the parser calls the handler. It may hold
  // countInput by reference, since that lives until parseArguments returns.
  const auto listInput = [&](dbtools::ListFormat format) {
    return [args, format, &countInput](const std::string& value) -> std::string {
      // Splits at the last '=', so the file name may contain one: "a=b.txt=5" gives the path
      // "a=b.txt" and the spec "5". An empty half is refused, as in "=5" or "list.txt=".
      const size_t equals = value.rfind('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
        return "it takes FILE=CATS";
      }
      args->lists.push_back({format, value.substr(0, equals), value.substr(equals + 1)});
      countInput(args->lists.back().path);
      args->order.push_back(1);
      return "";
    };
  };
  ArgumentParser parser("db build");
  // Plain options are stored straight through pointers into args, so args must stay in place until
  // parseCommand has run. A custom handler returns an empty string to accept its value, or a text
  // saying what is expected.
  parser.value("output", &args->output, 'o')
      .flag("follow", &args->follow)
      .custom("categories",
              [&](const std::string& value) {
                args->categories = value;
                countInput(value);
                return std::string();
              })
      .value("flags", &args->flags)
      .flag("strict", &args->strict)
      .custom("prefer",
              [args](const std::string& value) {
                if (value == "first") {
                  args->prefer = dbtools::Preference::kFirst;
                } else if (value == "last") {
                  args->prefer = dbtools::Preference::kLast;
                } else {
                  return std::string("it is first or last");
                }
                return std::string();
              })
      .flag("skip-unknown", &args->skipUnknown)
      .flag("allow-categories-above-90", &args->allowAbove90)
      .flag("take-third-party", &args->takeThirdParty)
      .flag("json", &args->json)
      .custom("level",
              [args](const std::string& value) {
                // The length test limits the value to one digit, so "10", "-1" and an empty value
                // are refused and the subtraction below can only give 0 to 9.
                if (value.size() != 1 || value[0] < '0' || value[0] > '9') {
                  return std::string("a number from 0 to 9");
                }
                args->encode.level = value[0] - '0';
                args->levelGiven = true;
                return std::string();
              })
      .flag("stored", &args->encode.stored)
      .custom("id-size",
              [args](const std::string& value) {
                if (value != "2" && value != "4") return std::string("it is 2 or 4");
                args->idSize = value[0] - '0';
                return std::string();
              })
      .custom("list", listInput(dbtools::ListFormat::kPlain))
      .custom("hosts", listInput(dbtools::ListFormat::kHosts))
      .custom("adblock", listInput(dbtools::ListFormat::kAdblock))
      .custom("tree",
              [args](const std::string& value) {
                args->trees.push_back(value);
                args->order.push_back(2);
                return std::string();
              })
      .operand([&](const std::string& value) {
        args->natives.push_back(value);
        countInput(value);
        args->order.push_back(0);
      });
  int status = kExitSuccess;
  // When parsing ends the run, as --help does, status already holds the exit code. The checks
  // below therefore come after it: help can be asked for without naming an input or an output.
  if (!parser.parseCommand(argc, argv, helpText(), &status)) return status;
  if (args->order.empty()) return parser.usageError("no input given");
  if (args->output.empty()) return parser.usageError("no output given (-o FILE)");
  if (standardInputs > 1) return parser.usageError("standard input ('-') can be read only once");
  return -1;
}

// Shows "reading FILE: N lines" on a terminal once an input has taken two seconds.
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), start_(Clock::now()) {}
  ~Progress() { clear(); }

  void update(const std::string& input, size_t lines) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // The two seconds count from the construction of this object, not from the start of the
    // current input, so an input read late in a long build is shown at once. From then on redraws
    // are at least half a second apart: a call 300 ms after the last one returns here.
    if (now - start_ < std::chrono::seconds(2) || now - last_ < std::chrono::milliseconds(500)) {
      return;
    }
    last_ = now;
    // The carriage return goes back to the first column and the escape sequence erases to the end
    // of the row, so a shorter text leaves no tail of a longer one. No newline follows, which
    // keeps the next update on the same row.
    std::fprintf(stderr, "\r\033[Kreading %s: %zu lines", dbtools::escapeText(input).c_str(),
                 lines);
    std::fflush(stderr);
    shown_ = true;
  }
  // Writes only when a progress line is on the screen, so it can be called repeatedly and does
  // nothing when progress is disabled. Anything else printed to the terminal should come after a
  // call to it.
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_{};
};

// Adds one "key":number member. The comma depends on the last character: right after '{' none is
// written, after anything else one is. Starting from "{", two calls give
// {"entries":5,"combinations":2. The string must not be empty, since back() needs a character, and
// an object must be opened before its first field is added.
void appendField(std::string& out, std::string_view key, size_t value) {
  if (out.back() != '{') out.push_back(',');
  appendJsonString(out, key);
  out.push_back(':');
  out += std::to_string(value);
}

// Follows the same comma rule as appendField. The value goes through escapeText before the JSON
// quoting, so a reader of the JSON gets the escaped spelling that the text report uses, not the
// raw bytes.
void appendTextField(std::string& out, std::string_view key, std::string_view value) {
  if (out.back() != '{') out.push_back(',');
  appendJsonString(out, key);
  out.push_back(':');
  appendJsonString(out, dbtools::escapeText(value));
}

// Joins the nonzero counts with their reasons: counts of 2, 0 and 1 give "2 A, 1 C", where A and C
// are the names of the first and third reason. The index is cast to SkipReason, so the array has
// to follow the order of that enum. With all counts zero the result is empty.
std::string skippedText(const std::array<size_t, dbtools::kSkipReasonCount>& skipped) {
  std::string out;
  for (size_t i = 0; i < skipped.size(); ++i) {
    if (skipped[i] == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(skipped[i]) + " " +
           std::string(dbtools::skipReasonName(static_cast<dbtools::SkipReason>(i)));
  }
  return out;
}

// Adds up the reasons so that printText can drop the whole "left out" part when nothing was
// skipped.
size_t total(const std::array<size_t, dbtools::kSkipReasonCount>& counts) {
  size_t sum = 0;
  for (const size_t count : counts) sum += count;
  return sum;
}

struct Sizes {
  size_t file;
  size_t tables;  // both sections uncompressed, with the fixed headers
};

// The first few names of a kind, one a line; --json lists them all.
void printNameNotes(const char* what, const std::vector<dbtools::NameNote>& notes) {
  constexpr size_t kShown = 5;
  if (notes.empty()) return;
  printOut("  %zu %s:\n", notes.size(), what);
  // Seven notes give five lines here and then "... 2 more"; five or fewer give no such closing
  // line.
  for (size_t i = 0; i < notes.size() && i < kShown; ++i) {
    const dbtools::NameNote& note = notes[i];
    std::string line = "    " + dbtools::escapeText(note.input) + ":" + std::to_string(note.line) +
                       ": " + dbtools::quoteText(note.listed) + " -> " +
                       dbtools::quoteText(note.entry);
    // An empty lookedUpAs means the note has no separate lookup name to show, and printJson leaves
    // out the key in the same case.
    if (!note.lookedUpAs.empty()) {
      line += " (a URL of it looks up " + dbtools::quoteText(note.lookedUpAs) + ")";
    }
    writeOut(line + "\n");
  }
  if (notes.size() > kShown) {
    printOut("    ... %zu more (--json lists all)\n", notes.size() - kShown);
  }
}

void printText(const std::string& output, const dbtools::BuildSummary& summary, Sizes sizes) {
  // Both sizes are converted before dividing, as integer division would give 0 for a file smaller
  // than its tables. A file of 400 bytes for tables of 1000 prints as 40%. The test avoids a
  // division by zero.
  const double ratio = sizes.tables == 0 ? 1.0 : double(sizes.file) / double(sizes.tables);
  printOut(
      "wrote %s: %zu entries, %zu combinations, id size %u, %zu bytes (%.0f%% of %zu "
      "uncompressed)\n",
      dbtools::escapeText(output).c_str(), summary.entries, summary.combinations, summary.idSize,
      sizes.file, ratio * 100.0, sizes.tables);
  // Builds one line per input. The line, name and entered counts are always present, while the
  // other counts appear only when they are not zero; printJson writes them all, so a script need
  // not check for missing counts.
  for (const dbtools::InputSummary& input : summary.inputs) {
    std::string line = "  " + dbtools::escapeText(input.label) + " (" + input.kind;
    if (!input.categories.empty()) line += ", " + dbtools::escapeText(input.categories);
    line += "): " + std::to_string(input.lines) + " lines";
    std::string notes;
    for (size_t i = 0; i < dbtools::kLineNoteCount; ++i) {
      if (input.lineNotes[i] == 0) continue;
      notes += (notes.empty() ? "" : ", ") + std::to_string(input.lineNotes[i]) + " " +
               std::string(dbtools::lineNoteName(static_cast<dbtools::LineNote>(i)));
    }
    if (!notes.empty()) line += " (" + notes + ")";
    line += "; " + std::to_string(input.names) + " names: " + std::to_string(input.entered) +
            " entered";
    if (input.localNames != 0) line += ", " + std::to_string(input.localNames) + " local";
    if (const size_t left = total(input.skipped); left != 0) {
      line += ", " + std::to_string(left) + " left out (" + skippedText(input.skipped) + ")";
    }
    if (input.folded != 0) line += ", " + std::to_string(input.folded) + " folded";
    if (input.internationalised != 0) {
      line += ", " + std::to_string(input.internationalised) + " in both spellings";
    }
    if (input.ownHostUnreachable != 0) {
      line += ", " + std::to_string(input.ownHostUnreachable) + " unreachable for their own host";
    }
    writeOut(line + "\n");
  }
  // The sum only asks whether one of the five counts is nonzero. If so, the first four are printed
  // together, zeros included, and the unreachable names are added only when there are some. The
  // newline is therefore written separately at the end.
  if (summary.merged + summary.parentsAdded + summary.parentsExtended + summary.conflictsResolved +
          summary.unreachable !=
      0) {
    printOut(
        "  %zu entries merged from several listings, %zu parents added, %zu parents "
        "given the descend flag, %zu contradictions settled by --prefer",
        summary.merged, summary.parentsAdded, summary.parentsExtended, summary.conflictsResolved);
    if (summary.unreachable != 0) {
      printOut(", %zu names below a no-descend parent", summary.unreachable);
    }
    writeOut("\n");
  }
  if (summary.inherited != 0) {
    printOut("  %zu names given the categories of their listed parents\n", summary.inherited);
  }
  printNameNotes("names folded from a leading www into their parent", summary.wwwFolded);
  printNameNotes(
      "names with a www-like first label entered as written, unreachable for their own host",
      summary.ownHostUnreachable);
  // In text mode the reports are passed to note() one at a time; printJson puts them into its
  // document instead, so they stay part of the one object.
  for (const std::string& report : summary.reports) note(report);
  if (summary.reportsOmitted != 0) {
    note(std::to_string(summary.reportsOmitted) + " more names left out");
  }
}

// Collects the whole document in one string and writes it with a single call. Every opening
// bracket needs its closing one added by hand, because the field helpers look only at the last
// character and keep no record of nesting.
void printJson(const std::string& output, const dbtools::BuildSummary& summary, Sizes sizes) {
  std::string out = "{";
  appendTextField(out, "output", output);
  appendField(out, "entries", summary.entries);
  appendField(out, "combinations", summary.combinations);
  appendField(out, "idSize", summary.idSize);
  appendField(out, "bytes", sizes.file);
  appendField(out, "uncompressedBytes", sizes.tables);
  appendField(out, "merged", summary.merged);
  appendField(out, "parentsAdded", summary.parentsAdded);
  appendField(out, "parentsExtended", summary.parentsExtended);
  appendField(out, "conflictsResolved", summary.conflictsResolved);
  appendField(out, "unreachable", summary.unreachable);
  appendField(out, "inherited", summary.inherited);
  appendField(out, "categoriesAbove90", summary.categoriesAbove90);
  appendField(out, "neverLookedUp", summary.nativeNeverLookedUp);
  // Used for the totals and again for each input. It writes its leading comma itself, so at least
  // one member must precede it in the enclosing object; the first field inside finds '{' and gets
  // no comma.
  const auto appendSkipped = [&](const std::array<size_t, dbtools::kSkipReasonCount>& skipped) {
    out += ",\"skipped\":{";
    for (size_t i = 0; i < skipped.size(); ++i) {
      appendField(out, dbtools::skipReasonKey(static_cast<dbtools::SkipReason>(i)), skipped[i]);
    }
    out.push_back('}');
  };
  appendSkipped(summary.skipped());
  out += ",\"inputs\":[";
  for (size_t k = 0; k < summary.inputs.size(); ++k) {
    const dbtools::InputSummary& input = summary.inputs[k];
    out += k == 0 ? "{" : ",{";
    appendTextField(out, "input", input.label);
    appendTextField(out, "kind", input.kind);
    appendTextField(out, "categories", input.categories);
    appendField(out, "lines", input.lines);
    out += ",\"lineNotes\":{";
    for (size_t i = 0; i < dbtools::kLineNoteCount; ++i) {
      appendField(out, dbtools::lineNoteKey(static_cast<dbtools::LineNote>(i)), input.lineNotes[i]);
    }
    out.push_back('}');
    appendField(out, "names", input.names);
    appendField(out, "entered", input.entered);
    appendField(out, "localNames", input.localNames);
    appendField(out, "folded", input.folded);
    appendField(out, "bothSpellings", input.internationalised);
    appendField(out, "ownHostUnreachable", input.ownHostUnreachable);
    appendSkipped(input.skipped);
    out.push_back('}');
  }
  out += "]";
  // Writes one array of notes, also with a fixed leading comma. No notes give an empty array
  // rather than a missing key, whereas lookedUpAs is a key that readers must treat as optional.
  const auto appendNotes = [&](const char* key, const std::vector<dbtools::NameNote>& notes) {
    out += ",\"";
    out += key;
    out += "\":[";
    for (size_t k = 0; k < notes.size(); ++k) {
      out += k == 0 ? "{" : ",{";
      appendTextField(out, "input", notes[k].input);
      appendField(out, "line", notes[k].line);
      appendTextField(out, "name", notes[k].listed);
      appendTextField(out, "entry", notes[k].entry);
      if (!notes[k].lookedUpAs.empty()) appendTextField(out, "lookedUpAs", notes[k].lookedUpAs);
      out.push_back('}');
    }
    out.push_back(']');
  };
  appendNotes("wwwFolded", summary.wwwFolded);
  appendNotes("ownHostUnreachable", summary.ownHostUnreachable);
  out += ",\"reports\":[";
  for (size_t k = 0; k < summary.reports.size(); ++k) {
    if (k != 0) out.push_back(',');
    appendJsonString(out, summary.reports[k]);
  }
  out += "]";
  appendField(out, "reportsOmitted", summary.reportsOmitted);
  out += "}\n";
  writeOut(out);
}

}  // namespace

// Stops at the first error and returns its exit status. The encoded file is held in memory as a
// whole, and the output path is first used by writeFileAtomically, so a failure in any earlier
// step leaves an existing database as it was.
int runDbBuildCommand(int argc, char** argv) {
  Arguments args;
  // Any status from 0 up ends the command, including the 0 of --help; only -1 lets the build go
  // on.
  if (const int status = parseArguments(argc, argv, &args); status >= 0) return status;

  std::string error;
  dbtools::CategoryNames names;
  if (!args.categories.empty()) {
    if (!names.load(args.categories, &error)) return failure(error);
    // findAbove leaves its finding in error, which is reused as the start of the message. A
    // categories file that names number 95 stops here, before any input is read, unless
    // --allow-categories-above-90 was given.
    if (!args.allowAbove90 && names.findAbove(90, &error)) {
      return failure(error + " (--allow-categories-above-90 builds such a database)");
    }
  }
  dbtools::BuilderOptions options;
  options.idSize = args.idSize;
  options.strict = args.strict;
  options.prefer = args.prefer;
  options.allowCategoriesAbove90 = args.allowAbove90;
  options.skipUnknownFolders = args.skipUnknown;
  options.list.takeThirdParty = args.takeThirdParty;
  // The builder gets a pointer, not a copy, so names must outlive it. Without --categories it
  // points to an empty set of names.
  options.names = &names;
  // A bad flag list is a mistake on the command line and so a usage error, unlike an unreadable
  // file, which goes through failure().
  if (!args.flags.empty() && !dbtools::parseFlagList(args.flags, &options.listFlags, &error)) {
    return usageErrorOf("db build", "--flags: " + dbtools::escapeText(error));
  }
  // Progress needs a terminal on standard error, as its control sequences would clutter a log
  // file, and it is off with --json. It is declared before the builder, whose callback refers to
  // it, and is therefore destroyed after it.
  Progress progress(!args.json && dbtools::standardErrorIsTerminal());
  options.progress = [&](const std::string& input, size_t lines) { progress.update(input, lines); };

  dbtools::DatabaseBuilder builder(std::move(options));
  size_t native = 0;
  size_t list = 0;
  size_t tree = 0;
  // Replays the inputs in command-line order, which --prefer first|last depends on. For "a.txt
  // --list l.txt=3 b.txt" order is 0, 1, 0, so the calls take natives[0], lists[0] and natives[1].
  // Each kind has its own counter, which moves only when that kind comes up.
  for (const size_t kind : args.order) {
    bool ok = true;
    if (kind == 0) {
      ok = builder.addNativeFile(args.natives[native++], &error);
    } else if (kind == 1) {
      const ListArgument& input = args.lists[list++];
      ok = builder.addListFile(input.format, input.path, input.spec, &error);
    } else {
      ok = builder.addTree(args.trees[tree++], &error);
    }
    if (!ok) {
      // Removes the progress line first, so that the error message does not start in the middle of
      // it.
      progress.clear();
      return failure(error);
    }
  }
  dbtools::RawDatabase db;
  const bool built = builder.finish(&db, &error);
  progress.clear();
  if (!built) return failure(error);

  // Level 9 stays the default of build inputs alone, so they build the files they always built;
  // with lists, whose tables are large and hardly compressible keys, 6 is as small and twice
  // as fast.
  const bool listsGiven =
      std::any_of(args.order.begin(), args.order.end(), [](size_t kind) { return kind != 0; });
  // Any list or tree among the inputs lowers the level, even next to build inputs, since every
  // kind but 0 counts. An explicit --level is left alone.
  if (!args.levelGiven && listsGiven) {
    args.encode.level = 6;
  }
  const dbtools::EncodedFile file = dbtools::encodeDatabasePieces(db, args.encode);
  // Adds up what the tables take without compression: the headers, a fixed size per entry, the
  // combination bytes and the offsets at their chosen width, so 10 offsets of width 2 add 20
  // bytes. It reads the sizes from db and must stay above the line that empties it.
  const size_t tables = dbformat::kFixedSize + dbformat::kDomainTableHeaderSize +
                        dbformat::kStoredEntrySize * db.entries.size() +
                        db.categoryCombinations.size() +
                        db.combinationIdSize * db.combinationOffsets.size();
  // Releases the raw tables, which nothing below reads, so their memory is not held during the
  // write.
  db = dbtools::RawDatabase();
  dbtools::WriteOptions write;
  write.followSymlink = args.follow;
  if (!dbtools::writeFileAtomically(args.output, file.pieces(), write, &error)) {
    return failure(error);
  }

  // A reference into the builder, which therefore has to stay alive until the report is printed.
  const dbtools::BuildSummary& summary = builder.summary();
  if (summary.categoriesAbove90 != 0) {
    note(std::to_string(summary.categoriesAbove90) +
         " category number(s) above 90; the lookup reports and skips them");
  }
  const Sizes sizes{file.size(), tables};
  if (args.json) {
    printJson(args.output, summary, sizes);
  } else {
    printText(args.output, summary, sizes);
  }
  return kExitSuccess;
}

}  // namespace urlskip::cli
