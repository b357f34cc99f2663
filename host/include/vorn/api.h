// VORN_API: how the host library's functions and data are declared to their users.
//
// On Windows a module or host imports them from vorn.dll; data (Pellox::Log::fnLogCallback)
// can only be reached through the import table, so every declaration is marked dllimport there.
// The library itself is built with VORN_BUILDING_LIBRARY and exports through its .def file
// (host/vorn.exports), which gives the host-interface functions the decorated names a host
// library built with the platform's C++ toolchain exports. Elsewhere the macro is empty.
#ifndef VORN_API_H_
#define VORN_API_H_

#if defined(_WIN32) && !defined(VORN_BUILDING_LIBRARY)
#define VORN_API __declspec(dllimport)
#else
#define VORN_API
#endif

#endif  // VORN_API_H_
