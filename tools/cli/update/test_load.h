// testLoadDatabase: loads a database file through the real module, exactly as a host would,
// before anything installs it: Init with the tool's allocator, AttachHost on a temporary folder
// whose prsm.db is a link to the file, a handful of URL checks, deletion of the module object
// (position 15) and Uninit.
//
// True when the module accepted the file and every check was answered; otherwise false with a
// sentence in *error (the module's own records when it rejected the file). The temporary folder
// is removed in every case. The module is the one `urlskip check` uses by default (beside the
// tool, or in the installed layout) unless a path is given.
//
// Installs the libvorn log sink for the call's duration: not to be called while another part
// of the process owns the sink, and from one thread at a time. POSIX only.
#ifndef URLSKIP_TOOLS_CLI_UPDATE_TEST_LOAD_H_
#define URLSKIP_TOOLS_CLI_UPDATE_TEST_LOAD_H_

#include <string>

namespace urlskip::cli {

bool testLoadDatabase(const std::string& file, std::string* error);
bool testLoadDatabase(const std::string& file, const std::string& modulePath, std::string* error);

}  // namespace urlskip::cli

#endif  // URLSKIP_TOOLS_CLI_UPDATE_TEST_LOAD_H_
