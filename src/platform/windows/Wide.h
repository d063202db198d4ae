/*
 * Converts between UTF-8 and the UTF-16 of Windows calls, asking for the length first and then
 * filling a string of that size.
 */
#pragma once

#include <windows.h>

#include <string>

namespace quillon::platform::detail {

inline std::wstring Wide(const std::string& s) {
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// A negative len means w is zero-terminated, and the count then includes that zero: L"abc" gives
// 4.
inline std::string Utf8(const wchar_t* w, int len = -1) {
    if (!w)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
    if (len < 0 && !s.empty())
        s.pop_back(); // the terminating zero
    return s;
}

} // namespace quillon::platform::detail
