// What a user can do about a failed load of `urlskip check`: the module's own records say what
// failed ("Io(Os { code: 2, ... })"); the hint names the file involved and the next step, from
// a look at the data folder (it never reads more of a file than its headers announce).
#ifndef URLSKIP_TOOLS_CLI_CHECK_LOAD_HINT_H_
#define URLSKIP_TOOLS_CLI_CHECK_LOAD_HINT_H_

#include <string>
#include <string_view>

namespace urlskip::cli {

// One line (ending in '\n') for standard error, or the empty text when there is nothing to
// suggest. `option` is how the folder was named ("--data", "--reload").
std::string loadFailureHint(std::string_view option, const std::string& folder);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_CHECK_LOAD_HINT_H_
