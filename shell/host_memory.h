// The shell's memory entries: the bridge between the core's allocation table and the host.
//
// `hostAllocator` is the allocator the last Init received (null when it received none, and after
// Uninit). Each entry reads it at every call, so a later Init or an Uninit takes effect at once:
//  - allocate: the host's Allocate when set, else malloc; an exception thrown by the host's
//    Allocate becomes null (on Windows also one thrown by a host built with the platform's C++
//    toolchain, a structured exception; see host_exception_windows.cc).
//  - release: the host's Free (with a zeroed 8-byte value) when set, else free.
//  - reallocate: the host's Reallocate when set, else realloc.
// installMemoryEntries() puts the three entries into urlskip::allocationHooks. No entry takes a
// lock; Init and Uninit, the only writers of hostAllocator, must not overlap other calls.
#ifndef URLSKIP_SHELL_HOST_MEMORY_H_
#define URLSKIP_SHELL_HOST_MEMORY_H_

#include <cstddef>

#include "vorn/host_allocator.h"

namespace VORN::UrlSkip {

extern VORN::HostAllocator* hostAllocator;

void* shellAllocate(size_t size) noexcept;
void shellRelease(void* block) noexcept;
void* shellReallocate(void* block, size_t newSize) noexcept;

void installMemoryEntries();

}  // namespace VORN::UrlSkip

#endif  // URLSKIP_SHELL_HOST_MEMORY_H_
