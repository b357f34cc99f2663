// The public operations' messages: every log record they write and every contained-failure text
// they report on standard error, in one table.
//
// Log records have level Error, target t_urlskip::public and file text "src\public"
// (kPublicTarget, kPublicFile); the line identifies the record for the host. A row whose text is
// null logs the text of the lookup or load error that ended the operation. The texts are
// exactly what the host receives.
#ifndef URLSKIP_SRC_ENGINE_PUBLIC_LOG_H_
#define URLSKIP_SRC_ENGINE_PUBLIC_LOG_H_

#include "src/base/logger.h"

namespace urlskip::public_log {

// A failure contained at the boundary of an operation.
inline constexpr LogMessage kCreateContained{34, "Any { .. }"};
inline constexpr LogMessage kDestroyContained{43, "Any { .. }"};
inline constexpr LogMessage kCheckContained{68, "Any { .. }"};
inline constexpr LogMessage kReloadContained{108, "Any { .. }"};

// An operation that ended with a lookup or load error: the error's text.
inline constexpr LogMessage kCheckError{89, nullptr};
inline constexpr LogMessage kReloadError{116, nullptr};

// The texts of contained failures. They go to standard error only, never to the log.
inline constexpr const char* kUrlNotUtf8 = "url shoulf be utf8";
inline constexpr const char* kUrlNull = "url is null";
inline constexpr const char* kPathNotUtf8 = "db path should be utf8";
inline constexpr const char* kPathNull = "db path is null";
inline constexpr const char* kException = "an exception reached the operation's boundary";

}  // namespace urlskip::public_log

#endif  // URLSKIP_SRC_ENGINE_PUBLIC_LOG_H_
