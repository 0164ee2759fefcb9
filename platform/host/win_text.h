#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Helpers for the platform layer's Windows API calls.

// Text for the Windows API. Names and messages reach the tools in the ANSI code page (as the C
// runtime passes the command line); the screen is drawn in UTF-8. The API takes UTF-16.
std::wstring WideFromAnsi(std::string_view text);
std::wstring WideFromUtf8(std::string_view text);
std::string AnsiFromWide(std::wstring_view text);

// The system's text for an error code (GetLastError), without its full stop and line end;
// "error N" when the system has none.
std::string WindowsErrorText(std::uint32_t error);

// Every '\n' as CR LF, the line end of Windows text.
std::string WithCrLf(std::string_view text);

// Whether Windows resolves the name to a device instead of a file ("NUL", "COM1", "\\.\COM1",
// "CON.txt" on older systems). Such a name is never opened as a file: opening a serial port
// would change its lines.
bool NamesADevice(const std::wstring& name);

}  // namespace platform
