// The line formats of the lists the builder reads besides its own input: plain name lists,
// hosts files and ad-blocking domain rules. Each parser takes one line (without its end) and
// says what it holds: names, or why the line gives none. Names are views into the line.
//
// A line is never misread: what is not plainly a name (or a plain domain rule) is counted
// under a reason and left out. Pure functions; safe from any thread.
#ifndef URLSKIP_TOOLS_DBTOOLS_LIST_FORMATS_H_
#define URLSKIP_TOOLS_DBTOOLS_LIST_FORMATS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace urlskip::dbtools {

enum class ListFormat : uint8_t { kNative, kPlain, kHosts, kAdblock };

// What a line holds, besides names. The order is the order of the summary.
enum class LineNote : uint8_t {
  kNames,             // one or more names (hosts lines may also hold local names)
  kBlank,             // blank or a comment
  kMalformed,         // not in the format (a list line of several words, a hosts line
                      // without an address)
  kNotDomainRule,     // an ad-blocking rule that is not a plain domain rule (paths,
                      // wildcards, cosmetic rules)
  kExceptionRule,     // an ad-blocking exception ("@@...")
  kNarrowingOptions,  // a domain rule whose options narrow it ($third-party, $script, ...)
  kBareHost,          // ad-blocking: a line that is just a host name, read as "||name^"
  kThirdParty,        // ad-blocking: a "$third-party" domain rule taken for every request
};
inline constexpr size_t kLineNoteCount = 8;

std::string_view lineNoteName(LineNote note);  // "blank or comment", ...
std::string_view lineNoteKey(LineNote note);   // "blank", ... (JSON)

struct ParsedLine {
  LineNote note = LineNote::kBlank;
  std::vector<std::string_view> names;
  size_t localNames = 0;  // hosts: localhost and its kin, skipped
};

// One name a line; '#' starts a comment.
void parsePlainLine(std::string_view line, ParsedLine* out);
// "ADDRESS NAME [NAME...]"; '#' starts a comment; the usual local names are skipped.
void parseHostsLine(std::string_view line, ParsedLine* out);
struct ListOptions {
  // Ad-blocking: take domain rules whose only narrowing option is "third-party" ("3p"). A
  // proxy cannot tell first- from third-party requests, so such a rule then covers every
  // request to its host, also the site's own pages.
  bool takeThirdParty = false;
};

// "||name^" with an optional '|' and options that do not narrow the rule ($important, $all,
// $document); a line that is just a host name is the same rule; '!' and '[' start comments.
void parseAdblockLine(std::string_view line, ParsedLine* out, const ListOptions& options = {});

void parseListLine(ListFormat format, std::string_view line, ParsedLine* out,
                   const ListOptions& options = {});

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_LIST_FORMATS_H_
