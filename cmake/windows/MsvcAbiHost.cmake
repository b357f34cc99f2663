# The MSVC-ABI host test (tests/host/msvc_abi_host.cc) for the Windows cross build: compiled by
# clang for x86_64-pc-windows-msvc, linked by lld-link against import libraries made here by
# llvm-dlltool for the few system functions it uses, and run under Wine beside urlskip.dll.
# Left out, with a note, when clang, lld-link or llvm-dlltool is missing.
find_program(URLSKIP_MSVC_CLANG NAMES clang-14 clang)
find_program(URLSKIP_LLD_LINK NAMES lld-link-14 lld-link)
find_program(URLSKIP_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool)
if(NOT URLSKIP_MSVC_CLANG OR NOT URLSKIP_LLD_LINK OR NOT URLSKIP_LLVM_DLLTOOL)
  message(STATUS "clang, lld-link or llvm-dlltool not found: the MSVC-ABI host test is not built")
  return()
endif()

set(host_dir ${CMAKE_CURRENT_BINARY_DIR}/msvc_abi_host)
file(MAKE_DIRECTORY ${host_dir})
file(WRITE ${host_dir}/kernel32.def "LIBRARY KERNEL32.dll\nEXPORTS\n  LoadLibraryW\n  GetProcAddress\n"
     "  GetProcessHeap\n  HeapAlloc\n  HeapReAlloc\n  HeapFree\n  GetStdHandle\n  WriteFile\n"
     "  ExitProcess\n")
file(WRITE ${host_dir}/msvcrt.def
     "LIBRARY msvcrt.dll\nEXPORTS\n  _CxxThrowException\n  __CxxFrameHandler3\n")
set(source ${CMAKE_CURRENT_SOURCE_DIR}/host/msvc_abi_host.cc)
set(host_exe ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/msvc_abi_host.exe)
add_custom_command(
  OUTPUT ${host_exe}
  COMMAND ${URLSKIP_LLVM_DLLTOOL} -m i386:x86-64 -d ${host_dir}/kernel32.def -l ${host_dir}/kernel32.lib
  COMMAND ${URLSKIP_LLVM_DLLTOOL} -m i386:x86-64 -d ${host_dir}/msvcrt.def -l ${host_dir}/msvcrt.lib
  COMMAND ${URLSKIP_MSVC_CLANG} --target=x86_64-pc-windows-msvc -std=c++20 -O2 -ffreestanding
          -fno-builtin -fexceptions -fcxx-exceptions -Wall -Wextra -Werror
          -c ${source} -o ${host_dir}/msvc_abi_host.obj
  COMMAND ${URLSKIP_LLD_LINK} /nologo /subsystem:console /entry:hostMain /nodefaultlib
          ${host_dir}/msvc_abi_host.obj ${host_dir}/kernel32.lib ${host_dir}/msvcrt.lib
          /out:${host_exe}
  DEPENDS ${source}
  COMMENT "MSVC-ABI host (clang for x86_64-pc-windows-msvc, lld-link)"
  VERBATIM)
add_custom_target(msvc_abi_host ALL DEPENDS ${host_exe})
add_dependencies(msvc_abi_host urlskip_module sample_database)
add_test(NAME MsvcAbiHost.LoadsChecksDeletesAndSurvivesHostExceptions
         COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${host_exe}
         WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set_tests_properties(MsvcAbiHost.LoadsChecksDeletesAndSurvivesHostExceptions PROPERTIES
                     TIMEOUT 120 PASS_REGULAR_EXPRESSION "msvc-abi host: all passed")
