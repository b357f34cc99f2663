// VORN::UrlSkip::UrlSkipModule: the module object a host reaches everything through.
//
// It implements VORN::Module::Interface in the interface's order: sixteen positions, the last
// (15) the one-slot deleting destructor. Members, in order: the LookupEngine (held by value,
// filled by createLookupEngine in Init, emptied by destroyLookupEngine in the destructor) and
// the host object last given to AttachHost (an atomic pointer: concurrent AttachHost calls are
// allowed).
//
// Storage: Init obtains it through the shell's allocate entry, so the object lives in the host
// allocator that is current (or the C runtime heap without one); DeletingDestructor with
// kDeleteStorage returns it through the release entry. Hosts must delete the object before
// calling Uninit.
//
// Operations may run on any number of threads at once; the object keeps no lock.
#ifndef URLSKIP_SHELL_URL_SKIP_MODULE_H_
#define URLSKIP_SHELL_URL_SKIP_MODULE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "src/engine/lookup_engine.h"
#include "vorn/module_interface.h"

namespace VORN::UrlSkip {

// The message types this module announces, ended by the end mark.
extern const uint32_t moduleMessageTypes[3];

class UrlSkipModule final : public VORN::Module::Interface {
 public:
  UrlSkipModule();

  UrlSkipModule(const UrlSkipModule&) = delete;
  UrlSkipModule& operator=(const UrlSkipModule&) = delete;

  bool ProcessMessage(const VORN::Module::Message* message) override;
  bool Start() override;
  bool Stop() override;
  bool Suspend() override;
  bool Resume() override;
  void Tick() override;
  bool ReloadDatabase(const char* folder) override;
  const uint32_t* GetMessageTypes() override;
  uint32_t GetVersion() override;
  bool AttachHost(VORN::ModuleHost* host) override;
  bool ExportStatistics(Pellox::Utils::TreeContainer* container) override;
  bool MergeStatistics(VORN::StatisticsList* list,
                       Pellox::Utils::TreeContainer* container) override;
  uint32_t GetDependencyCount() override;
  // Runs the destructor, then, when `flags` has kDeleteStorage, releases the storage through
  // the shell's release entry. Returns the object's address.
  void* DeletingDestructor(uint32_t flags) override;

  LookupEngine* engine() { return &engine_; }

 private:
  // Reached only through DeletingDestructor.
  ~UrlSkipModule();

  LookupEngine engine_;
  std::atomic<VORN::ModuleHost*> host_;
};

}  // namespace VORN::UrlSkip

#endif  // URLSKIP_SHELL_URL_SKIP_MODULE_H_
