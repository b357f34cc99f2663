#include "tools/cli/hosting/hosted_module.h"

#include <cstdint>
#include <cstdlib>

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

}  // namespace urlskip::cli
