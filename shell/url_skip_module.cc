/*
 * Implements the module object by passing host calls on to the lookup engine and the statistics
 * functions. A message is checked for null and for its type before it is decoded and given to the
 * engine, and each rejection writes its own release record. AttachHost and ReloadDatabase both
 * load a folder into that same engine. The start, stop, suspend and resume calls have no work to
 * do and answer true.
 */
#include "shell/url_skip_module.h"

#include "shell/host_memory.h"
#include "shell/log_bridge.h"
#include "shell/statistics_export.h"
#include "shell/url_check_request.h"
#include "src/engine/public_api.h"

namespace VORN::UrlSkip {

// The interface pointer, then the engine's two words, then the host pointer.
static_assert(sizeof(UrlSkipModule) == 32);
static_assert(std::atomic<VORN::ModuleHost*>::is_always_lock_free);

// GetMessageTypes returns this array without a length, so the end mark must stay last.
const uint32_t moduleMessageTypes[3] = {UrlCheckMessage::kType, 162,
                                        VORN::Module::kMessageTypesEnd};

UrlSkipModule::UrlSkipModule() : engine_(), host_(nullptr) {}

UrlSkipModule::~UrlSkipModule() { destroyLookupEngine(&engine_); }

void* UrlSkipModule::DeletingDestructor(uint32_t flags) {
  // Ends the object's life without freeing its memory, so the engine is destroyed while the
  // storage is still valid. Without the flag the storage remains the caller's to release.
  this->~UrlSkipModule();
  if ((flags & VORN::Module::kDeleteStorage) != 0) shellRelease(this);
  return this;
}

bool UrlSkipModule::ProcessMessage(const VORN::Module::Message* message) {
  if (message == nullptr) {
    writeReleaseRecord(kReleaseNoMessage);
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(message);
  const uint32_t type = messageTypeOf(bytes);
  if (type != UrlCheckMessage::kType) {
    writeReleaseRecord(kReleaseForeignType, type);
    return false;
  }
  const CheckUrlRequest request = checkUrlRequestOf(bytes);
  return checkUrl(&engine_, &request);
}

bool UrlSkipModule::Start() { return true; }
bool UrlSkipModule::Stop() { return true; }
bool UrlSkipModule::Suspend() { return true; }
bool UrlSkipModule::Resume() { return true; }
void UrlSkipModule::Tick() {}

bool UrlSkipModule::ReloadDatabase(const char* folder) {
  const bool loaded = reloadFromFolder(&engine_, folder);
  if (!loaded) writeReleaseRecord(kReleaseReloadFailed);
  return loaded;
}

const uint32_t* UrlSkipModule::GetMessageTypes() { return moduleMessageTypes; }

uint32_t UrlSkipModule::GetVersion() { return 0; }

bool UrlSkipModule::AttachHost(VORN::ModuleHost* host) {
  host_.store(host, std::memory_order_release);  // stays stored also when the load fails
  // The host is dereferenced here and so must not be null. Unlike ReloadDatabase, a failed load
  // writes no release record at this point.
  return reloadFromFolder(&engine_, host->GetDataFolder());
}

bool UrlSkipModule::ExportStatistics(Pellox::Utils::TreeContainer* container) {
  return exportStatistics(&engine_, container);
}

// Works only on the list and the container; the engine's own pending count is not included.
bool UrlSkipModule::MergeStatistics(VORN::StatisticsList* list,
                                    Pellox::Utils::TreeContainer* container) {
  return mergeStatistics(list, container);
}

uint32_t UrlSkipModule::GetDependencyCount() { return 0; }

}  // namespace VORN::UrlSkip
