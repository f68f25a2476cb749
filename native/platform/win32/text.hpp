/*
 * Converts text between UTF-8 and UTF-16 and words system error codes, using the conversions for
 * its own messages too.
 */
#pragma once
// UTF-8, as the portable code speaks, to and from UTF-16, as Windows does.
#include <windows.h>

#include <string>
#include <string_view>

namespace quillbox::win32 {

// The first call measures and the second fills. The length is passed explicitly, so no terminator
// is counted: the two bytes of "ñ" become one unit. A failed measurement gives an empty string.
inline std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The system's words for an error code, with the code: "Access is denied. (os error 5)".
inline std::string system_text(DWORD code) {
    // The system allocates this buffer, so it is copied and then given back with LocalFree.
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring words = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) words.pop_back();
    // A code without words gives "Error 5 (os error 5)".
    return (words.empty() ? "Error " + std::to_string(code) : narrow(words)) + " (os error " + std::to_string(code) + ")";
}

// Call it right after the failure, before another system call replaces the code.
inline std::string last_error_text() { return system_text(::GetLastError()); }

}  // namespace quillbox::win32
