/*
 * Hosts the module and turns its log output into return values. start() opens it and attaches the
 * data folder, after which check() and reload() call it through module_. The sink files each
 * record under the thread that wrote it, so a call empties its thread's list first and reads it
 * afterwards. Threads share two states: the atomic loaded_, which a failed reload leaves as it
 * was, and missingReason_, which is read and written under its mutex.
 */
#include "tools/cli/squid/squid_helper_module.h"

#include <cstring>

#include "tools/cli/check/load_hint.h"
#include "vorn/log.h"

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

// Why a load of `folder` failed: the hint a look at the folder gives ("no database at ...",
// written for a command's standard error as "urlskip COMMAND: TEXT\n"), then the module's own
// records.
std::string describeLoadFailure(const std::string& folder, const std::string& records) {
  std::string hint = loadFailureHint("--data", folder);
  if (!hint.empty() && hint.back() == '\n') hint.pop_back();
  if (hint.rfind("urlskip ", 0) == 0) {
    if (const size_t colon = hint.find(": "); colon != std::string::npos) hint.erase(0, colon + 2);
  }
  const std::string module = records.empty() ? "the module gave no reason" : records;
  return hint.empty() ? module : hint + " (module: " + module + ")";
}

}  // namespace

ModuleSession::ModuleSession() {
  Pellox::Log::SetSink(
      [](const Pellox::Log::Record& record) { threadRecords().push_back(record); });
}

ModuleSession::~ModuleSession() {
  // The module stops while the sink is still set, so records it writes during shutdown are still
  // caught.
  hosted_.stop();
  Pellox::Log::SetSink(nullptr);
}

bool ModuleSession::start(const std::string& modulePath, const std::string& dataFolder,
                          std::string* error, std::string* loadReport) {
  if (!hosted_.open(modulePath, error)) return false;
  if (!hosted_.init()) {
    *error = "the module's Init returned no object";
    return false;
  }
  module_ = hosted_.module();
  folder_ = dataFolder;
  ToolModuleHost host(folder_);
  takeThreadRecords();
  const bool ok = module_->AttachHost(&host);
  *loadReport = textRecordsJoined(takeThreadRecords());
  // A failed first load does not fail start(): the module stays usable, and a later reload() may
  // bring the database in.
  if (!ok) {
    const std::lock_guard<std::mutex> lock(reasonMutex_);
    missingReason_ = describeLoadFailure(folder_, *loadReport);
  }
  loaded_.store(ok, std::memory_order_release);
  return true;
}

ModuleCheck ModuleSession::check(std::string_view url) const {
  thread_local std::vector<unsigned char> message;
  CheckOutputs outputs;
  // Records left by an earlier call on this thread could otherwise pass for this lookup's error.
  threadRecords().clear();
  ModuleCheck result;
  result.ok = sendUrlCheck(module_, url, &message, &outputs);
  const uint64_t low = outputs.categoryMaskLow;
  const uint64_t high = outputs.categoryMaskHigh;
  if (!result.ok) {
    for (const Pellox::Log::Record& record : threadRecords()) {
      // Each text record overwrites the one before, so the last one stands.
      if (record.kind == Pellox::Log::Record::Kind::Text) result.error = record.text;
    }
    if (result.error.empty()) result.error = "lookup failed";
  } else {
    for (unsigned bit = 0; bit < 64; ++bit) {
      if ((low >> bit) & 1u) result.categories.push_back(bit);
    }
    for (unsigned bit = 0; bit < 64; ++bit) {
      // Bit 1 of the high word is category 65. Going through the low word first keeps the list
      // ascending, which the intersection in decideReply() needs.
      if ((high >> bit) & 1u) result.categories.push_back(64 + bit);
    }
  }
  threadRecords().clear();
  return result;
}

bool ModuleSession::reload(std::string* report) {
  takeThreadRecords();
  const bool ok = module_->ReloadDatabase(folder_.c_str());
  *report = textRecordsJoined(takeThreadRecords());
  if (ok) {
    loaded_.store(true, std::memory_order_release);
    const std::lock_guard<std::mutex> lock(reasonMutex_);
    missingReason_.clear();
  } else if (!databaseLoaded()) {
    // Reached only while no load has succeeded; when a database is already in use, a failed reload
    // leaves the reason empty.
    std::string reason = describeLoadFailure(folder_, *report);
    const std::lock_guard<std::mutex> lock(reasonMutex_);
    missingReason_ = std::move(reason);
  }
  return ok;
}

std::string ModuleSession::missingDatabaseReason() const {
  const std::lock_guard<std::mutex> lock(reasonMutex_);
  return missingReason_;
}

}  // namespace urlskip::cli
