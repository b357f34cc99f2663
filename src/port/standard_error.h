// writeStandardErrorNow: writes one diagnostic line to the process's standard error, but only
// when the stream can take it at once.
//
// The core reports contained failures there for whoever watches the process; it never owns the
// stream and must never wait on it: a host whose standard error is a pipe that nobody drains
// would otherwise stall in the middle of a URL check. So the line is written only when the
// stream is ready for it without blocking, in a single write, and dropped otherwise. The
// stream's own mode is never changed (the host shares it).
//
// Thread-safety: any thread may call it; calls from the core are serialised by a flag, and a
// call that finds another one writing drops its line rather than wait.
#ifndef URLSKIP_SRC_PORT_STANDARD_ERROR_H_
#define URLSKIP_SRC_PORT_STANDARD_ERROR_H_

#include <string_view>

namespace urlskip {

// True when the whole line was written; false when it was dropped (or written only in part).
bool writeStandardErrorNow(std::string_view line);

}  // namespace urlskip

#endif  // URLSKIP_SRC_PORT_STANDARD_ERROR_H_
