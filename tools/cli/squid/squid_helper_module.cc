#include "tools/cli/squid/squid_helper_module.h"

#include <cstring>

#include "vorn/log.h"
#include "vorn/url_check_message.h"

namespace urlskip::cli {
namespace {

std::vector<Pellox::Log::Record>& threadRecords() {
  thread_local std::vector<Pellox::Log::Record> records;
  return records;
}

std::vector<Pellox::Log::Record> takeThreadRecords() {
  std::vector<Pellox::Log::Record> taken;
  taken.swap(threadRecords());
  return taken;
}

std::string describeRecords(const std::vector<Pellox::Log::Record>& records) {
  std::string text;
  for (const Pellox::Log::Record& record : records) {
    // The shell's numeric records only repeat what the core's text records say.
    if (record.kind != Pellox::Log::Record::Kind::Text) continue;
    if (!text.empty()) text += "; ";
    text += record.text;
  }
  return text;
}

}  // namespace

ModuleSession::ModuleSession() {
  Pellox::Log::SetSink(
      [](const Pellox::Log::Record& record) { threadRecords().push_back(record); });
}

ModuleSession::~ModuleSession() {
  if (module_ != nullptr) {
    VORN::Module::destroyModule(module_);  // position 15, before Uninit
    library_.uninit();
  }
  Pellox::Log::SetSink(nullptr);
}

bool ModuleSession::start(const std::string& modulePath, const std::string& dataFolder,
                          std::string* error, std::string* loadReport) {
  if (!library_.open(modulePath, error)) return false;
  module_ = library_.init(&allocator_);
  if (module_ == nullptr) {
    *error = "the module's Init returned no object";
    library_.uninit();
    return false;
  }
  folder_ = dataFolder;
  ToolModuleHost host(folder_);
  takeThreadRecords();
  const bool ok = module_->AttachHost(&host);
  *loadReport = describeRecords(takeThreadRecords());
  loaded_.store(ok, std::memory_order_release);
  return true;
}

ModuleCheck ModuleSession::check(std::string_view url) const {
  thread_local std::vector<unsigned char> message;
  uint64_t low = 0, high = 0;
  uint32_t domainValue = 0, resultKind = 0;
  uint8_t flag = 0, reserved0 = 0, reserved1 = 0;
  message.resize(VORN::UrlCheckMessage::Size(url.size()));
  VORN::UrlCheckMessage::Build(
      message.data(), VORN::UrlCheckMessage::kType,
      {&low, &high, &domainValue, &flag, &reserved0, &reserved1, &resultKind}, url.data(),
      url.size());
  threadRecords().clear();
  ModuleCheck result;
  result.ok =
      module_->ProcessMessage(reinterpret_cast<const VORN::Module::Message*>(message.data()));
  if (!result.ok) {
    for (const Pellox::Log::Record& record : threadRecords()) {
      if (record.kind == Pellox::Log::Record::Kind::Text) result.error = record.text;
    }
    if (result.error.empty()) result.error = "lookup failed";
  } else {
    for (unsigned bit = 0; bit < 64; ++bit) {
      if ((low >> bit) & 1u) result.categories.push_back(bit);
    }
    for (unsigned bit = 0; bit < 64; ++bit) {
      if ((high >> bit) & 1u) result.categories.push_back(64 + bit);
    }
  }
  threadRecords().clear();
  return result;
}

bool ModuleSession::reload(std::string* report) {
  takeThreadRecords();
  const bool ok = module_->ReloadDatabase(folder_.c_str());
  *report = describeRecords(takeThreadRecords());
  if (ok) loaded_.store(true, std::memory_order_release);
  return ok;
}

}  // namespace urlskip::cli
