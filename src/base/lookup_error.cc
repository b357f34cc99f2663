/*
 * Builds the core's error values and turns them into the text that gets logged. The factories fill
 * in only the fields their form needs and leave the rest at their defaults, so an error stays
 * cheap to copy. Formatting starts with the kind's name and adds a parenthesised detail for two
 * kinds, an id size or a nested I/O description. The nested part chooses its layout by the I/O
 * form and asks for the system's message only at that moment.
 */
#include "src/base/lookup_error.h"

namespace urlskip {
namespace {

// Wraps the text in double quotes and escapes quotes, backslashes and ASCII control characters, so
// a message cannot end its quotes early or break the log line. Bytes from 0x80 up are copied as
// they are, which keeps multi-byte UTF-8 sequences intact.
void appendQuoted(std::string_view text, TextBuffer& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append('"');
  for (char c : text) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could be negative, pass the
    // `< 0x20` test and be escaped as a control character.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\0': out.append("\\0"); break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out.append("\\u{");
          if (byte >= 0x10) out.append(kHex[byte >> 4]);
          out.append(kHex[byte & 0xF]);
          out.append('}');
        } else {
          out.append(c);
        }
    }
  }
  out.append('"');
}

}  // namespace

std::string_view ioFailureClassName(IoFailureClass failureClass) {
  switch (failureClass) {
    case IoFailureClass::NotFound: return "NotFound";
    case IoFailureClass::PermissionDenied: return "PermissionDenied";
    case IoFailureClass::ConnectionRefused: return "ConnectionRefused";
    case IoFailureClass::ConnectionReset: return "ConnectionReset";
    case IoFailureClass::ConnectionAborted: return "ConnectionAborted";
    case IoFailureClass::NotConnected: return "NotConnected";
    case IoFailureClass::AddrInUse: return "AddrInUse";
    case IoFailureClass::AddrNotAvailable: return "AddrNotAvailable";
    case IoFailureClass::BrokenPipe: return "BrokenPipe";
    case IoFailureClass::AlreadyExists: return "AlreadyExists";
    case IoFailureClass::WouldBlock: return "WouldBlock";
    case IoFailureClass::NotADirectory: return "NotADirectory";
    case IoFailureClass::IsADirectory: return "IsADirectory";
    case IoFailureClass::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoFailureClass::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoFailureClass::StaleNetworkFileHandle: return "StaleNetworkFileHandle";
    case IoFailureClass::InvalidInput: return "InvalidInput";
    case IoFailureClass::InvalidData: return "InvalidData";
    case IoFailureClass::TimedOut: return "TimedOut";
    case IoFailureClass::WriteZero: return "WriteZero";
    case IoFailureClass::StorageFull: return "StorageFull";
    case IoFailureClass::NotSeekable: return "NotSeekable";
    case IoFailureClass::FilesystemQuotaExceeded: return "FilesystemQuotaExceeded";
    case IoFailureClass::FileTooLarge: return "FileTooLarge";
    case IoFailureClass::ResourceBusy: return "ResourceBusy";
    case IoFailureClass::ExecutableFileBusy: return "ExecutableFileBusy";
    case IoFailureClass::Deadlock: return "Deadlock";
    case IoFailureClass::CrossesDevices: return "CrossesDevices";
    case IoFailureClass::TooManyLinks: return "TooManyLinks";
    case IoFailureClass::InvalidFilename: return "InvalidFilename";
    case IoFailureClass::ArgumentListTooLong: return "ArgumentListTooLong";
    case IoFailureClass::Interrupted: return "Interrupted";
    case IoFailureClass::Unsupported: return "Unsupported";
    case IoFailureClass::UnexpectedEof: return "UnexpectedEof";
    case IoFailureClass::OutOfMemory: return "OutOfMemory";
    case IoFailureClass::Other: return "Other";
    case IoFailureClass::Uncategorized: return "Uncategorized";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new class is added without a name here.
  return "Uncategorized";
}

IoError IoError::unexpectedEof() {
  IoError error;
  error.form = IoForm::FixedText;
  error.failureClass = IoFailureClass::UnexpectedEof;
  error.text = "failed to fill whole buffer";
  return error;
}

// The attached form is printed as "Custom { kind: InvalidInput, error: ... }", while the fixed
// texts are printed as "Error { kind: ..., message: ... }".
IoError IoError::corruptDeflateStream() {
  IoError error;
  error.form = IoForm::AttachedError;
  error.failureClass = IoFailureClass::InvalidInput;
  error.text = "corrupt deflate stream";
  return error;
}

IoError IoError::notRegularFile() {
  IoError error;
  error.form = IoForm::FixedText;
  error.failureClass = IoFailureClass::InvalidInput;
  error.text = "not a regular file";
  return error;
}

IoError IoError::outOfMemory() {
  IoError error;
  error.form = IoForm::FixedText;
  error.failureClass = IoFailureClass::OutOfMemory;
  error.text = "memory allocation failed";
  return error;
}

// Use this rather than the plain constructor for this kind: the constructor leaves the size at 0,
// and the text would then read "DbInvalidIdSize(0)".
LookupError LookupError::invalidIdSize(uint64_t size) {
  LookupError error(LookupErrorKind::DbInvalidIdSize);
  error.idSize_ = size;
  return error;
}

LookupError LookupError::io(IoError ioError) {
  LookupError error(LookupErrorKind::Io);
  error.io_ = ioError;
  return error;
}

// Compares the payload only for the two kinds that carry one. For Io the text and the message
// function are ignored, so two FixedText errors of the same class and code are equal even when
// their texts differ.
bool LookupError::operator==(const LookupError& other) const {
  if (kind_ != other.kind_) return false;
  if (kind_ == LookupErrorKind::DbInvalidIdSize) return idSize_ == other.idSize_;
  if (kind_ == LookupErrorKind::Io) {
    return io_.form == other.io_.form && io_.failureClass == other.io_.failureClass &&
           io_.code == other.io_.code;
  }
  return true;
}

std::string_view lookupErrorKindName(LookupErrorKind kind) {
  switch (kind) {
    case LookupErrorKind::EmptyUrl: return "EmptyUrl";
    case LookupErrorKind::DbInvalidIdSize: return "DbInvalidIdSize";
    case LookupErrorKind::Io: return "Io";
    case LookupErrorKind::DbNotFound: return "DbNotFound";
    case LookupErrorKind::NoMatchingTLD: return "NoMatchingTLD";
    case LookupErrorKind::TLDLabelsNotEqual: return "TLDLabelsNotEqual";
    case LookupErrorKind::NoDomainCombinationsIDItem: return "NoDomainCombinationsIDItem";
    case LookupErrorKind::NoDomainCategoryCombinationItem: return "NoDomainCategoryCombinationItem";
    case LookupErrorKind::MissingTldException: return "MissingTldException";
    case LookupErrorKind::Unknown: return "Unknown";
  }
  return "Unknown";
}

// Kinds without a payload end after their name; the others add their detail in parentheses. A
// system error with code 2 and class NotFound gives "Io(Os { code: 2, kind: NotFound, message:
// "..." })", with the system's message inside the quotes.
void appendLookupErrorText(const LookupError& error, TextBuffer& out) {
  out.append(lookupErrorKindName(error.kind()));
  if (error.kind() == LookupErrorKind::DbInvalidIdSize) {
    out.append('(');
    out.appendDecimal(error.idSize());
    out.append(')');
    return;
  }
  if (error.kind() != LookupErrorKind::Io) return;

  const IoError& io = error.io();
  out.append('(');
  switch (io.form) {
    case IoForm::SystemError: {
      // The returned message may point into this buffer, so it has to be appended before this
      // block ends.
      char buffer[256];
      const char* message =
          io.systemMessage != nullptr ? io.systemMessage(io.code, buffer, sizeof buffer) : "";
      out.append("Os { code: ");
      // The cast picks the signed overload; a bare int would be ambiguous between the two
      // appendDecimal versions.
      out.appendDecimal(static_cast<int64_t>(io.code));
      out.append(", kind: ");
      out.append(ioFailureClassName(io.failureClass));
      out.append(", message: ");
      appendQuoted(message, out);
      break;
    }
    case IoForm::FixedText:
      out.append("Error { kind: ");
      out.append(ioFailureClassName(io.failureClass));
      out.append(", message: ");
      // A null text is replaced by an empty one, since a string_view must not be built from a null
      // pointer.
      appendQuoted(io.text != nullptr ? io.text : "", out);
      break;
    case IoForm::AttachedError:
      out.append("Custom { kind: ");
      out.append(ioFailureClassName(io.failureClass));
      out.append(", error: ");
      appendQuoted(io.text != nullptr ? io.text : "", out);
      break;
  }
  // Closes both the brace opened by the form's prefix and the parenthesis opened before the
  // switch, so each form must open exactly one brace.
  out.append(" })");
}

}  // namespace urlskip
