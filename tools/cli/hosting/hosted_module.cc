#include "tools/cli/hosting/hosted_module.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "tools/cli/common/platform.h"
#include "tools/dbtools/file_io.h"
#include "vorn/url_check_message.h"

namespace urlskip::cli {

bool ToolAllocator::Free(void* block, uint64_t& zero) {
  zero = 0;
  std::free(block);
  return true;
}

void* ToolAllocator::Reallocate(void* block, size_t newSize) {
  return std::realloc(block, newSize);
}

RecordCollector::RecordCollector() {
  Pellox::Log::SetSink([this](const Pellox::Log::Record& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
    pending_.store(true, std::memory_order_release);
  });
}

RecordCollector::~RecordCollector() { Pellox::Log::SetSink(nullptr); }

std::vector<Pellox::Log::Record> RecordCollector::take() {
  std::vector<Pellox::Log::Record> taken;
  // Most calls write no record: those take nothing without the lock.
  if (!pending_.load(std::memory_order_acquire)) return taken;
  std::lock_guard<std::mutex> lock(mutex_);
  taken.swap(records_);
  pending_.store(false, std::memory_order_relaxed);
  return taken;
}

bool HostedModule::init() {
  module_ = library_.init(&allocator_);
  if (module_ == nullptr) library_.uninit();
  return module_ != nullptr;
}

void HostedModule::stop() {
  if (module_ == nullptr) return;
  VORN::Module::destroyModule(module_);  // position 15, before Uninit
  module_ = nullptr;
  library_.uninit();
}

std::string textRecordsJoined(const std::vector<Pellox::Log::Record>& records) {
  std::string text;
  for (const Pellox::Log::Record& record : records) {
    if (record.kind != Pellox::Log::Record::Kind::Text) continue;
    if (!text.empty()) text += "; ";
    text += record.text;
  }
  return text;
}

namespace {

std::string normalPath(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

std::string defaultModulePath() {
  const std::string folder = executableFolder();
  const std::string beside = folder + "/" + kModuleFileName;
  const std::string installed = folder + "/../lib/urlskip/" + kModuleFileName;
  return normalPath(!dbtools::isRegularFile(beside) && dbtools::isRegularFile(installed) ? installed
                                                                                         : beside);
}

std::string defaultDataFolder() {
  const std::string folder = executableFolder();
  const std::string built = folder + "/../data";
  const std::string installed = folder + "/../share/urlskip";
  return normalPath(!dbtools::isRegularFile(built + "/prsm.db") &&
                            dbtools::isRegularFile(installed + "/prsm.db")
                        ? installed
                        : built);
}

bool sendUrlCheck(VORN::Module::Interface* module, std::string_view url,
                  std::vector<unsigned char>* message, CheckOutputs* outputs) {
  const size_t size = VORN::UrlCheckMessage::Size(url.size());
  if (message->size() < size) message->resize(std::max(size, 2 * message->size()));
  VORN::UrlCheckMessage::Build(
      message->data(), VORN::UrlCheckMessage::kType,
      {&outputs->categoryMaskLow, &outputs->categoryMaskHigh, &outputs->domainValue,
       &outputs->valueFlag16, &outputs->reserved0, &outputs->reserved1, &outputs->resultKind},
      url.data(), url.size());
  return module->ProcessMessage(reinterpret_cast<const VORN::Module::Message*>(message->data()));
}

}  // namespace urlskip::cli
