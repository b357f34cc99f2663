/*
 * Hands a log record to Pellox::Log::Write, first pulling its one string out of the variadic
 * arguments, which cannot be forwarded as they stand.
 */
#include "shell/log_bridge.h"

#include <cstdarg>

namespace VORN::UrlSkip {

void shellLogEntry(uint8_t hostLevel, uint32_t zero, const char* file, const char* nullText,
                   const char* emptyText, uint32_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* text = va_arg(args, const char*);
  va_end(args);
  Pellox::Log::Write(static_cast<Pellox::Log::Level::Type>(hostLevel), zero, file, nullText,
                     emptyText, line, format, text);
}

}  // namespace VORN::UrlSkip
