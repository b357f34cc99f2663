// Windows error numbers: GetLastError, their failure classes and FormatMessage.
#include <windows.h>

#include <cstring>

#include "src/port/os_error.h"

namespace urlskip {

// The system's text without its trailing line end; FormatMessage texts end in "\r\n".
const char* systemErrorMessage(int code, char* buffer, size_t size) {
  // No insert arguments are passed, so placeholders such as %1 must stay as plain text. The
  // returned length leaves out the terminating NUL.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(size), nullptr);
  if (length == 0) return "Unknown error";
  size_t end = length;
  // Spaces and full stops go too: "Access is denied.\r\n" shrinks from 19 characters to 16. The
  // end > 0 test stops a text made only of these at empty.
  while (end > 0 && (buffer[end - 1] == '\n' || buffer[end - 1] == '\r' || buffer[end - 1] == ' ' ||
                     buffer[end - 1] == '.')) {
    --end;
  }
  buffer[end] = '\0';
  return buffer;
}

IoFailureClass ioFailureClassOfSystemError(int code) {
  // Undoes the cast to int in lastSystemError, so codes above INT_MAX still match.
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return IoFailureClass::NotFound;
    case ERROR_ACCESS_DENIED:
    // A file held by another process counts as denied, not as ResourceBusy.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return IoFailureClass::PermissionDenied;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME: return IoFailureClass::InvalidFilename;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NO_UNICODE_TRANSLATION: return IoFailureClass::InvalidInput;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return IoFailureClass::OutOfMemory;
    case ERROR_BROKEN_PIPE: return IoFailureClass::BrokenPipe;
    // PlatformFile::readExact turns this code and ERROR_BROKEN_PIPE into unexpectedEof itself,
    // before any classification here.
    case ERROR_HANDLE_EOF: return IoFailureClass::UnexpectedEof;
    case ERROR_DIRECTORY: return IoFailureClass::NotADirectory;
    case ERROR_BAD_FILE_TYPE:
    case ERROR_NOT_SUPPORTED: return IoFailureClass::Unsupported;
    case ERROR_PIPE_BUSY: return IoFailureClass::ResourceBusy;
    case ERROR_TOO_MANY_OPEN_FILES: return IoFailureClass::Uncategorized;
    default: return IoFailureClass::Uncategorized;
  }
}

int lastSystemError() { return static_cast<int>(GetLastError()); }

// The same code WidePath::convert gives for an embedded NUL.
int systemErrorInvalidArgument() { return ERROR_INVALID_NAME; }

}  // namespace urlskip
