// "Did you mean": the known name closest to a mistyped one, for the hint of a usage error.
//
// Closeness is the edit distance (insertions, deletions, substitutions and swaps of two
// neighbours, one step each). A name is suggested when it is at most one step away for typed
// names of up to four characters, two for longer ones, and no other known name is as close;
// a typed name that begins a single known name longer than it ("--cat" for "--categories")
// is suggested too.
#ifndef URLSKIP_TOOLS_CLI_COMMON_SUGGESTION_H_
#define URLSKIP_TOOLS_CLI_COMMON_SUGGESTION_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace urlskip::cli {

// The edit distance of `a` and `b`, counting a swap of neighbours as one step.
size_t editDistance(std::string_view a, std::string_view b);

// The name of `known` to suggest for `typed`, or the empty text when none is close enough.
std::string closestName(std::string_view typed, const std::vector<std::string_view>& known);

// "; did you mean 'NAME'?" for the suggestion, or the empty text.
std::string didYouMean(std::string_view typed, const std::vector<std::string_view>& known,
                       std::string_view prefix = "");

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_COMMON_SUGGESTION_H_
