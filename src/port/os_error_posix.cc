// POSIX error numbers: errno, its failure classes and strerror_r.
#include <cerrno>
#include <cstring>

#include "src/port/os_error.h"

namespace urlskip {
namespace {

// strerror_r comes in a GNU form (returns the text) and a POSIX form (fills the buffer).
[[maybe_unused]] const char* pickMessage(const char* gnuResult, const char* /*buffer*/) {
  return gnuResult;
}
// Chosen when strerror_r returns an int; the overload for the other form then goes unused, hence
// maybe_unused on both.
[[maybe_unused]] const char* pickMessage(int posixResult, const char* buffer) {
  // A non-zero result means the number is unknown or the text did not fit, so the buffer's content
  // is not relied on.
  return posixResult == 0 ? buffer : "Unknown error";
}

}  // namespace

// Use the returned pointer, not the buffer: the GNU form may leave the buffer untouched. The
// buffer must outlive the use of the text, since the result can point into it.
const char* systemErrorMessage(int code, char* buffer, size_t size) {
  // The return type of strerror_r picks the overload at compile time, so no feature macro has to
  // be tested.
  return pickMessage(strerror_r(code, buffer, size), buffer);
}

IoFailureClass ioFailureClassOfSystemError(int errorNumber) {
  switch (errorNumber) {
    case ENOENT: return IoFailureClass::NotFound;
    case EPERM:
    case EACCES: return IoFailureClass::PermissionDenied;
    case ECONNREFUSED: return IoFailureClass::ConnectionRefused;
    case ECONNRESET: return IoFailureClass::ConnectionReset;
    case ECONNABORTED: return IoFailureClass::ConnectionAborted;
    case ENOTCONN: return IoFailureClass::NotConnected;
    case EADDRINUSE: return IoFailureClass::AddrInUse;
    case EADDRNOTAVAIL: return IoFailureClass::AddrNotAvailable;
    case EPIPE: return IoFailureClass::BrokenPipe;
    case EEXIST: return IoFailureClass::AlreadyExists;
    // EWOULDBLOCK equals EAGAIN on Linux, so a case of its own would be a duplicate label there
    // and not compile.
    case EAGAIN: return IoFailureClass::WouldBlock;
    case ENOTDIR: return IoFailureClass::NotADirectory;
    case EISDIR: return IoFailureClass::IsADirectory;
    case ENOTEMPTY: return IoFailureClass::DirectoryNotEmpty;
    case EROFS: return IoFailureClass::ReadOnlyFilesystem;
    case ESTALE: return IoFailureClass::StaleNetworkFileHandle;
    case EINVAL: return IoFailureClass::InvalidInput;
    case ETIMEDOUT: return IoFailureClass::TimedOut;
    case ENOSPC: return IoFailureClass::StorageFull;
    case ESPIPE: return IoFailureClass::NotSeekable;
    case EDQUOT: return IoFailureClass::FilesystemQuotaExceeded;
    case EFBIG: return IoFailureClass::FileTooLarge;
    case EBUSY: return IoFailureClass::ResourceBusy;
    case ETXTBSY: return IoFailureClass::ExecutableFileBusy;
    case EDEADLK: return IoFailureClass::Deadlock;
    case EXDEV: return IoFailureClass::CrossesDevices;
    case EMLINK: return IoFailureClass::TooManyLinks;
    case ENAMETOOLONG: return IoFailureClass::InvalidFilename;
    case E2BIG: return IoFailureClass::ArgumentListTooLong;
    case EINTR: return IoFailureClass::Interrupted;
    case ENOSYS: return IoFailureClass::Unsupported;
    case ENOMEM: return IoFailureClass::OutOfMemory;
    // EBADF, which readExact reports for a closed file, has no case and ends here;
    // ioErrorFromSystem still keeps the number in the error's code.
    default: return IoFailureClass::Uncategorized;
  }
}

// Later calls may overwrite errno, so read it right after the failure.
int lastSystemError() { return errno; }

// Classed as InvalidInput above, while the Windows counterpart yields InvalidFilename.
int systemErrorInvalidArgument() { return EINVAL; }

}  // namespace urlskip
