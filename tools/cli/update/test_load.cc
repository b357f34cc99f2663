#include "tools/cli/update/test_load.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/cli/common/platform.h"
#include "tools/cli/hosting/hosted_module.h"
#include "vorn/log.h"
#include "vorn/module_interface.h"
#include "vorn/url_check_message.h"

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

bool fileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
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

// The module's lifecycle; the destructor ends it in the order a host must.
class TestHost {
 public:
  ~TestHost() {
    if (module_ != nullptr) {
      VORN::Module::destroyModule(module_);  // position 15, before Uninit
      library_.uninit();
    }
  }

  bool run(const std::string& modulePath, const std::string& folder, std::string* error) {
    if (!library_.open(modulePath, error)) return false;
    module_ = library_.init(&allocator_);
    if (module_ == nullptr) {
      *error = "the module's Init returned no object";
      library_.uninit();
      return false;
    }
    ToolModuleHost host(folder);
    records_.take();
    if (!module_->AttachHost(&host)) {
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
    uint64_t low = 0, high = 0;
    uint32_t domainValue = 0, resultKind = 0;
    uint8_t flag = 0, reserved0 = 0, reserved1 = 0;
    message_.resize(VORN::UrlCheckMessage::Size(url.size()));
    VORN::UrlCheckMessage::Build(
        message_.data(), VORN::UrlCheckMessage::kType,
        {&low, &high, &domainValue, &flag, &reserved0, &reserved1, &resultKind}, url.data(),
        url.size());
    return module_->ProcessMessage(reinterpret_cast<const VORN::Module::Message*>(message_.data()));
  }

  RecordCollector records_;  // the sink, for the module's lifetime
  LoadedModule library_;
  ToolAllocator allocator_;
  VORN::Module::Interface* module_ = nullptr;
  std::vector<unsigned char> message_;
};

}  // namespace

std::string defaultModuleLibrary() {
  const std::string folder = executableFolder();
  const std::string beside = folder + "/" + kModuleFileName;
  const std::string installed = folder + "/../lib/urlskip/" + kModuleFileName;
  return !fileExists(beside) && fileExists(installed) ? installed : beside;
}

bool testLoadDatabase(const std::string& file, std::string* error) {
  return testLoadDatabase(file, defaultModuleLibrary(), error);
}

bool testLoadDatabase(const std::string& file, const std::string& modulePath, std::string* error) {
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) == nullptr || !fileExists(resolved)) {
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
