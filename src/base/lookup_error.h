// LookupError: the one error type of the lookup core.
//
// Every fallible operation of the core returns success or exactly one LookupError, by value;
// nothing is thrown. The error travels unchanged to the public operation that started the work,
// which turns its text into one log record.
//
// Invariants:
//  - kind() is one of the ten kinds below, in their order of declaration.
//  - idSize() is meaningful only for DbInvalidIdSize, io() only for Io.
//  - The error owns no memory: the texts of an Io error are static, and the system's message
//    for an error number is looked up (through the platform layer's function that the error
//    carries) only when the error's text is produced. Copying is free.
#ifndef URLSKIP_SRC_BASE_LOOKUP_ERROR_H_
#define URLSKIP_SRC_BASE_LOOKUP_ERROR_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/base/text_buffer.h"

namespace urlskip {

enum class LookupErrorKind : uint8_t {
  EmptyUrl = 0,
  DbInvalidIdSize = 1,
  Io = 2,
  DbNotFound = 3,
  NoMatchingTLD = 4,
  TLDLabelsNotEqual = 5,
  NoDomainCombinationsIDItem = 6,
  NoDomainCategoryCombinationItem = 7,
  MissingTldException = 8,
  Unknown = 9,
};

// The failure class of an I/O failure, named as users of such messages expect.
enum class IoFailureClass : uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  FilesystemQuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
  Uncategorized,
};

std::string_view ioFailureClassName(IoFailureClass failureClass);

// How an I/O failure came about.
enum class IoForm : uint8_t {
  SystemError,    // the system refused: error number, its class and the system's message
  FixedText,      // a condition with a fixed text (the file ended early, ...)
  AttachedError,  // a condition with an attached error (the decompressor rejected a stream)
};

// Looks up the system's message for an error number when an error's text is produced; fills
// `buffer` or returns a static text. Supplied by the platform layer (src/port/os_error.h), so
// that this layer never includes an operating-system header.
using SystemMessageFunction = const char* (*)(int code, char* buffer, size_t size);

struct IoError {
  IoForm form = IoForm::FixedText;
  IoFailureClass failureClass = IoFailureClass::Other;
  int code = 0;                                   // SystemError only: the system's error number
  const char* text = nullptr;                     // FixedText and AttachedError: a static text
  SystemMessageFunction systemMessage = nullptr;  // SystemError only

  // SystemError values come from the platform layer: ioErrorFromSystem in src/port/os_error.h.
  static IoError unexpectedEof();         // "failed to fill whole buffer"
  static IoError corruptDeflateStream();  // "corrupt deflate stream"
  // The path names a pipe, a device or a socket: refused before anything is read, since
  // opening or reading one may block or never end. "not a regular file"
  static IoError notRegularFile();
  // A table that a loaded file asks for could not be allocated. "memory allocation failed"
  static IoError outOfMemory();
};

class LookupError {
 public:
  constexpr explicit LookupError(LookupErrorKind kind) : kind_(kind) {}
  static LookupError invalidIdSize(uint64_t size);
  static LookupError io(IoError ioError);

  constexpr LookupErrorKind kind() const { return kind_; }
  uint64_t idSize() const { return idSize_; }
  const IoError& io() const { return io_; }

  bool operator==(const LookupError& other) const;

 private:
  LookupErrorKind kind_;
  uint64_t idSize_ = 0;
  IoError io_{};
};

// The name of a kind, exactly as it appears at the start of an error's text.
std::string_view lookupErrorKindName(LookupErrorKind kind);

// The text of an error, as the public operations log it: "DbNotFound", "DbInvalidIdSize(3)",
// "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })", ...
// Appends to `out`; produces nothing else and cannot fail.
void appendLookupErrorText(const LookupError& error, TextBuffer& out);

}  // namespace urlskip

#endif  // URLSKIP_SRC_BASE_LOOKUP_ERROR_H_
