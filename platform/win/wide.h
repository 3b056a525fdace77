// UTF-8 and UTF-16 conversions and system error texts for the Windows
// implementation.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace kestrovan::platform::win {

// A first call measures the UTF-16 length and a second fills the string; empty input returns early
// because a zero-length call reports failure.
inline std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Same two-pass pattern into UTF-8; explicit lengths are passed, so no terminator is written or
// needed.
inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The system's message for an error code, in the system's language.
inline std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    // The system allocates the message buffer, so the text is copied out and the buffer is
    // released with LocalFree.
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    std::string out = narrow(text);
    // Trailing CR, LF and spaces are already trimmed. For example, code 5 gives its message
    // followed by " (erro 5)", or just "erro 5" when the system has no text.
    return out.empty() ? "erro " + std::to_string(code) : out + " (erro " + std::to_string(code) + ")";
}

inline HANDLE to_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
// Both null and INVALID_HANDLE_VALUE become -1, and to_handle turns -1 back into
// INVALID_HANDLE_VALUE, which the handle checks test for.
inline std::intptr_t from_handle(HANDLE h) {
    return h == INVALID_HANDLE_VALUE || h == nullptr ? -1 : reinterpret_cast<std::intptr_t>(h);
}

}  // namespace kestrovan::platform::win
