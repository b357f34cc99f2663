// VORN::Module::Interface: the abstract interface every module object implements.
//
// Hosts call a module object by virtual-table position, so the declaration order below is part
// of the host's binary interface:
//    0 ProcessMessage(message)            pure
//    1 Start()                            pure
//    2 Stop()                             pure
//    3 Suspend()                          pure
//    4 Resume()                           pure
//    5 Tick()                             pure
//    6 ReloadDatabase(folder)             pure
//    7 GetMessageTypes()                  pure: the handled types, ended by kMessageTypesEnd
//    8 GetVersion()                       pure
//    9 AttachHost(host)                   pure
//   10 SupportsConcurrentCalls()          answers true
//   11 ExportStatistics(container)        answers false
//   12 MergeStatistics(list, container)   answers false
//   13 GetDependencyCount()               pure
//   14 NeedsRestart()                     answers false
//   15 DeletingDestructor(flags)          pure: the one-slot deleting destructor
// Position 15 is the deleting destructor in the form a host built with the platform's C++
// toolchain calls it when it deletes the object: one slot, `this` and a flags word, bit 0
// (kDeleteStorage) set to free the storage after the destruction, clear to destroy only; it
// returns the object's address. It is declared as an ordinary virtual operation, and the
// interface has no virtual destructor, because a C++ virtual destructor takes two slots (15
// and 16) under the Itanium C++ ABI: a host of the other ABI would call the complete-object
// destructor and leak the object. The interface's own destructor is protected, so `delete`
// through the interface does not compile; hosts call destroyModule() (or position 15).
//
// Booleans are one byte. Operations may be called from any host thread.
//
// Example: a host's whole use of a module (examples/check_urls.cc is the complete program).
//
//   void* library = dlopen("liburlskip.so", RTLD_NOW | RTLD_LOCAL);
//   auto init = reinterpret_cast<VornModuleInitFn>(dlsym(library, "Init"));
//   auto uninit = reinterpret_cast<VornModuleUninitFn>(dlsym(library, "Uninit"));
//   MyAllocator allocator;      // a VORN::HostAllocator; outlives the module object
//   MyHost host("/var/lib/urlskip");  // a VORN::ModuleHost; GetDataFolder() holds prsm.db
//   VORN::Module::Interface* module = init(&allocator);  // null: no memory for it
//   module->AttachHost(&host);  // false: no usable prsm.db; checks run on the empty database
//
//   // Any number of checks, from any threads (see vorn/url_check_message.h):
//   std::vector<unsigned char> message(VORN::UrlCheckMessage::Size(urlLength));
//   VORN::UrlCheckMessage::Build(message.data(), VORN::UrlCheckMessage::kType, outputs, url,
//                                urlLength);
//   bool ok = module->ProcessMessage(
//       reinterpret_cast<const VORN::Module::Message*>(message.data()));
//   module->ReloadDatabase("/var/lib/urlskip");  // after a new prsm.db was renamed into place
//
//   VORN::Module::destroyModule(module);  // no other call may overlap this one
//   uninit();                             // last: later releases would go to the C heap
//   dlclose(library);
#ifndef VORN_MODULE_INTERFACE_H_
#define VORN_MODULE_INTERFACE_H_

#include <cstdint>

#include "vorn/host_allocator.h"
#include "vorn/module_host.h"
#include "vorn/statistics_list.h"
#include "vorn/tree_container.h"

namespace VORN::Module {

// A host message: its first 32-bit word carries the message type in bits 0-9; the rest of the
// layout depends on the type (see vorn/url_check_message.h).
struct Message;

inline constexpr uint32_t kMessageTypesEnd = 0xFFFFFFFFu;

// Bit 0 of DeletingDestructor's flags: free the object's storage after destroying it.
inline constexpr uint32_t kDeleteStorage = 1;

class Interface {
 public:
  virtual bool ProcessMessage(const Message* message) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Suspend() = 0;
  virtual bool Resume() = 0;
  virtual void Tick() = 0;
  virtual bool ReloadDatabase(const char* folder) = 0;
  virtual const uint32_t* GetMessageTypes() = 0;
  virtual uint32_t GetVersion() = 0;
  virtual bool AttachHost(ModuleHost* host) = 0;
  virtual bool SupportsConcurrentCalls() { return true; }
  virtual bool ExportStatistics(Pellox::Utils::TreeContainer* /*container*/) { return false; }
  virtual bool MergeStatistics(StatisticsList* /*list*/,
                               Pellox::Utils::TreeContainer* /*container*/) {
    return false;
  }
  virtual uint32_t GetDependencyCount() = 0;
  virtual bool NeedsRestart() { return false; }
  virtual void* DeletingDestructor(uint32_t flags) = 0;

 protected:
  Interface() = default;
  Interface(const Interface&) = default;
  Interface& operator=(const Interface&) = default;
  ~Interface() = default;
};

// Destroys a module object and frees its storage, as a host deletes it.
inline void destroyModule(Interface* module) {
  if (module != nullptr) module->DeletingDestructor(kDeleteStorage);
}

}  // namespace VORN::Module

// The two exports of a module library (C linkage, undecorated names).
extern "C" {
using VornModuleInitFn = VORN::Module::Interface* (*)(VORN::HostAllocator* allocator);
using VornModuleUninitFn = void (*)();
}

#endif  // VORN_MODULE_INTERFACE_H_
