#include "tools/cli/update/test_load.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/cli/hosting/hosted_module.h"
#include "tools/dbtools/file_io.h"
#include "vorn/log.h"
#include "vorn/module_interface.h"

namespace urlskip::cli {
namespace {

// URLs of the shapes a proxy sends; each must be answered (true) by a loaded database.
constexpr std::string_view kCheckedUrls[] = {
    "https://www.example.com/index.html",
    "http://news.example.co.uk/world",
    "https://user@mail.example.org:8443/inbox?x=1",
    "http://10.0.0.1/",
    "https://example.net:443/",
};

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A fresh folder beside the file (so the link stays on its file system), or under TMPDIR when
// that folder cannot be written.
std::string makeFolder(const std::string& file) {
  const char* tmp = ::getenv("TMPDIR");
  const std::string bases[] = {folderOf(file), tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"};
  for (const std::string& base : bases) {
    std::string pattern = base + "/.urlskip-test-load.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  return "";
}

// The module hosted for the test-load; HostedModule ends it in the order a host must.
class TestHost {
 public:
  bool run(const std::string& modulePath, const std::string& folder, std::string* error) {
    if (!hosted_.open(modulePath, error)) return false;
    if (!hosted_.init()) {
      *error = "the module's Init returned no object";
      return false;
    }
    ToolModuleHost host(folder);
    records_.take();
    if (!hosted_.module()->AttachHost(&host)) {
      const std::string said = textRecordsJoined(records_.take());
      *error = "the module rejected the file" + (said.empty() ? "" : ": " + said);
      return false;
    }
    for (const std::string_view url : kCheckedUrls) {
      if (!check(url)) {
        const std::string said = textRecordsJoined(records_.take());
        *error = "the module loaded the file but could not check " + std::string(url) +
                 (said.empty() ? "" : ": " + said);
        return false;
      }
    }
    return true;
  }

 private:
  bool check(std::string_view url) {
    CheckOutputs outputs;
    return sendUrlCheck(hosted_.module(), url, &message_, &outputs);
  }

  RecordCollector records_;  // the sink, for the module's lifetime (declared first)
  HostedModule hosted_;
  std::vector<unsigned char> message_;
};

}  // namespace

bool testLoadDatabase(const std::string& file, std::string* error) {
  return testLoadDatabase(file, defaultModulePath(), error);
}

bool testLoadDatabase(const std::string& file, const std::string& modulePath, std::string* error) {
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) == nullptr || !dbtools::isRegularFile(resolved)) {
    *error = "cannot test-load '" + file + "': " + std::strerror(errno != 0 ? errno : ENOENT);
    return false;
  }
  const std::string folder = makeFolder(resolved);
  if (folder.empty()) {
    *error =
        std::string("cannot create a folder to test-load the file in: ") + std::strerror(errno);
    return false;
  }
  const std::string link = folder + "/prsm.db";
  bool ok = false;
  // A symbolic link, or a hard link where the file system has none.
  if (::symlink(resolved, link.c_str()) != 0 && ::link(resolved, link.c_str()) != 0) {
    *error = std::string("cannot link the file into a test folder: ") + std::strerror(errno);
  } else {
    TestHost host;
    ok = host.run(modulePath, folder, error);
  }
  ::unlink(link.c_str());
  ::rmdir(folder.c_str());
  return ok;
}

}  // namespace urlskip::cli
