// The operating system's error codes, turned into the core's I/O errors.
//
// The one place that knows the platform's error numbers (errno on POSIX, GetLastError on
// Windows): their failure classes, as users of such messages expect them named, and the
// system's message text, which an IoError looks up through the function it carries only when
// its text is produced. Thread-safe: the functions keep no state.
#ifndef URLSKIP_SRC_PORT_OS_ERROR_H_
#define URLSKIP_SRC_PORT_OS_ERROR_H_

#include <cstddef>

#include "src/base/lookup_error.h"

namespace urlskip {

// The failure class this platform assigns to one of its error numbers; Uncategorized for
// numbers it does not know.
IoFailureClass ioFailureClassOfSystemError(int code);

// The system's message text for one of its error numbers: fills `buffer` or returns a static
// text (the SystemMessageFunction an IoError carries).
const char* systemErrorMessage(int code, char* buffer, size_t size);

// An IoError of the SystemError form for a platform error number.
inline IoError ioErrorFromSystem(int code) {
  IoError error;
  error.form = IoForm::SystemError;
  error.failureClass = ioFailureClassOfSystemError(code);
  error.code = code;
  error.systemMessage = &systemErrorMessage;
  return error;
}

// The platform's error number of the last failed call on this thread (errno, GetLastError).
int lastSystemError();

// Error numbers the core reports itself, in the platform's numbering.
int systemErrorInvalidArgument();  // a path that cannot be named (an embedded NUL)

}  // namespace urlskip

#endif  // URLSKIP_SRC_PORT_OS_ERROR_H_
