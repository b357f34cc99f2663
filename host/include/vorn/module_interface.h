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
//   15 the virtual destructor
// The destructor is declared last: under the Itanium C++ ABI it takes two positions (15, the
// complete-object destructor, and 16, the deleting destructor), and keeping it at the end leaves
// positions 0 to 14 as listed. A host destroys a module object by deleting it through this
// interface; the module's class decides where its storage goes.
//
// Booleans are one byte. Operations may be called from any host thread.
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
  virtual ~Interface() = default;
};

}  // namespace VORN::Module

// The two exports of a module library (C linkage, undecorated names).
extern "C" {
using VornModuleInitFn = VORN::Module::Interface* (*)(VORN::HostAllocator* allocator);
using VornModuleUninitFn = void (*)();
}

#endif  // VORN_MODULE_INTERFACE_H_
