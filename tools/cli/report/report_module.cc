#include "tools/cli/report/report_module.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tools/cli/check/load_hint.h"
#include "tools/cli/common/platform.h"
#include "tools/cli/hosting/hosted_module.h"
#include "tools/cli/hosting/release_records.h"
#include "vorn/module_interface.h"
#include "vorn/url_check_message.h"

namespace urlskip::cli::report {
namespace {

bool fileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string normalPath(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

struct ReportModule::State {
  RecordCollector collector;
  LoadedModule library;
  ToolAllocator allocator;
  VORN::Module::Interface* module = nullptr;
};

ReportModule::ReportModule() : state_(std::make_unique<State>()) {}

ReportModule::~ReportModule() {
  if (state_->module != nullptr) {
    VORN::Module::destroyModule(state_->module);
    state_->library.uninit();
  }
}

std::string ReportModule::defaultModulePath() {
  const std::string folder = executableFolder();
  const std::string beside = folder + "/" + kModuleFileName;
  const std::string installed = folder + "/../lib/urlskip/" + kModuleFileName;
  return normalPath(!fileExists(beside) && fileExists(installed) ? installed : beside);
}

std::string ReportModule::defaultDataFolder() {
  const std::string folder = executableFolder();
  const std::string built = folder + "/../data";
  const std::string installed = folder + "/../share/urlskip";
  return normalPath(
      !fileExists(built + "/prsm.db") && fileExists(installed + "/prsm.db") ? installed : built);
}

bool ReportModule::open(const std::string& modulePath, std::string* error) {
  std::string problem;
  if (!state_->library.open(modulePath, &problem)) {
    *error = "cannot load the module: " + problem;
    return false;
  }
  state_->module = state_->library.init(&state_->allocator);
  if (state_->module == nullptr) {
    state_->library.uninit();
    *error = "the module's Init returned no object";
    return false;
  }
  return true;
}

bool ReportModule::attach(const std::string& folder, std::string* error) {
  ToolModuleHost host(folder);
  const bool ok = state_->module->AttachHost(&host);
  const std::vector<Pellox::Log::Record> records = state_->collector.take();
  if (ok) return true;
  std::string message = "AttachHost failed for '" + folder + "'\n";
  for (const Pellox::Log::Record& record : records) {
    message += "    " + describeRecord(record) + "\n";
  }
  message += loadFailureHint("--data", folder);
  if (!message.empty() && message.back() == '\n') message.pop_back();
  *error = message;
  return false;
}

ModuleAnswer ReportModule::check(std::string_view url) {
  uint64_t low = 0, high = 0;
  uint32_t domainValue = 0, resultKind = 0;
  uint8_t flag = 0, reserved0 = 0, reserved1 = 0;
  const size_t size = VORN::UrlCheckMessage::Size(url.size());
  if (message_.size() < size) message_.resize(std::max(size, 2 * message_.size()));
  VORN::UrlCheckMessage::Build(
      message_.data(), VORN::UrlCheckMessage::kType,
      {&low, &high, &domainValue, &flag, &reserved0, &reserved1, &resultKind}, url.data(),
      url.size());
  state_->module->ProcessMessage(reinterpret_cast<const VORN::Module::Message*>(message_.data()));
  logRecords_ += state_->collector.take().size();
  return {low, high};
}

}  // namespace urlskip::cli::report
