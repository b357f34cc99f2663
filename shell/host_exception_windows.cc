// The host's Allocate called under a structured exception handler (Windows x64).
//
// A host built with the platform's C++ toolchain throws its C++ exceptions as structured
// exceptions with code 0xE06D7363, which this toolchain's catch (...) does not see: without
// this guard a host Allocate that throws std::bad_alloc would end the process. The trampoline
// below is a leaf-like frame whose unwind data names msvcrt.dll's __C_specific_handler with a
// one-entry scope table covering the call: the filter accepts exactly that exception code,
// the handler then unwinds the host's frames (running their destructors) and the trampoline
// returns null. Every other exception passes through untouched: this toolchain's own C++
// exceptions reach the catch (...) of the caller, and faults such as access violations stay
// fatal. (The thrown object itself is not destroyed: a structured handler cannot call the
// host's destructor for it, so a caught exception costs the host its object.)
#include <cstdint>

#include "shell/host_memory.h"

namespace {

constexpr uint32_t kHostCxxExceptionCode = 0xE06D7363u;  // '\xE0' "msc"
constexpr long kExecuteHandler = 1;
constexpr long kContinueSearch = 0;

// The leading fields of EXCEPTION_RECORD and EXCEPTION_POINTERS; only the code is read.
struct ExceptionRecordHead {
  uint32_t code;
};
struct ExceptionPointersHead {
  const ExceptionRecordHead* record;
  const void* context;
};

}  // namespace

extern "C" long urlskipHostExceptionFilter(const ExceptionPointersHead* pointers,
                                           const void* /*establisherFrame*/) {
  return pointers->record->code == kHostCxxExceptionCode ? kExecuteHandler : kContinueSearch;
}

// void* urlskipCallHostAllocate(VORN::HostAllocator* allocator, size_t size)
// Calls position 0 of the allocator's table with `this` in rcx and the size in rdx. The nop
// keeps the return address, which the unwinder reports for this frame, inside the scope.
asm(R"(
    .text
    .globl  urlskipCallHostAllocate
    .def    urlskipCallHostAllocate; .scl 2; .type 32; .endef
    .p2align 4
    .seh_proc urlskipCallHostAllocate
urlskipCallHostAllocate:
    subq    $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq    (%rcx), %rax
.LurlskipGuardBegin:
    callq   *(%rax)
    nop
.LurlskipGuardEnd:
    addq    $40, %rsp
    ret
.LurlskipGuardCaught:
    xorl    %eax, %eax
    addq    $40, %rsp
    ret
    .seh_handler __C_specific_handler, @except
    .seh_handlerdata
    .long   1
    .rva    .LurlskipGuardBegin, .LurlskipGuardEnd, urlskipHostExceptionFilter, .LurlskipGuardCaught
    .text
    .seh_endproc
)");
