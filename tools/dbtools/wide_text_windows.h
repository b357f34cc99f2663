// UTF-8 <-> UTF-16 for the tools' Windows code: file names, arguments and system messages are
// handled as UTF-8 whatever the ANSI code page is, and handed to the system's wide-character
// calls. Windows only; stateless and thread-safe.
#ifndef URLSKIP_TOOLS_DBTOOLS_WIDE_TEXT_WINDOWS_H_
#define URLSKIP_TOOLS_DBTOOLS_WIDE_TEXT_WINDOWS_H_

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <string_view>

namespace urlskip::dbtools {

// The UTF-16 form of a UTF-8 text; false (and *wide untouched) when the text is not UTF-8 or
// holds a NUL, which no file name can.
inline bool wideFromUtf8(std::string_view utf8, std::wstring* wide) {
  if (utf8.find('\0') != std::string_view::npos || utf8.size() > 0x7FFFFFFF) return false;
  if (utf8.empty()) {
    wide->clear();
    return true;
  }
  const int length = static_cast<int>(utf8.size());
  const int needed =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  std::wstring out(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, out.data(), needed);
  *wide = std::move(out);
  return true;
}

// The UTF-8 form of a UTF-16 text (unpaired surrogates become U+FFFD).
inline std::string utf8FromWide(std::wstring_view wide) {
  if (wide.empty() || wide.size() > 0x7FFFFFFF) return std::string();
  const int length = static_cast<int>(wide.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string out(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

// The system's message for an error code, in UTF-8, without its trailing line end.
inline std::string systemMessageText(DWORD code) {
  wchar_t buffer[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r' ||
                        buffer[length - 1] == L' ' || buffer[length - 1] == L'.')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(code);
  return utf8FromWide(std::wstring_view(buffer, length));
}

}  // namespace urlskip::dbtools

#endif  // URLSKIP_TOOLS_DBTOOLS_WIDE_TEXT_WINDOWS_H_
