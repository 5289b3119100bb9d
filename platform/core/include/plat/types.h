#pragma once
// Fixed-width types for the places where the system means 32 bits (long is
// 64 bits here), and the wide-string type: UTF-16, never wchar_t.
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = int;
using WCHAR = char16_t;
using wstring = std::u16string;
using wstring_view = std::u16string_view;

// Narrow "ANSI" text is UTF-8. Conversions replace malformed input with
// U+FFFD and never split a character.
std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);

// Copies src into a fixed buffer of `size` bytes, cutting only at a character
// boundary, always terminated when size > 0. Returns the bytes written, not
// counting the terminator.
std::size_t copyUtf8Truncated(char* dst, std::size_t size, std::string_view src);

// Case folding folds ASCII only, as the system's compares expect.
char asciiLower(char c);
char asciiUpper(char c);
char16_t asciiLower(char16_t c);
char16_t asciiUpper(char16_t c);
std::string asciiUpper(std::string_view s);
std::string asciiLower(std::string_view s);
int compareNoCase(std::string_view a, std::string_view b);
int compareNoCase(std::u16string_view a, std::u16string_view b);
bool equalsNoCase(std::string_view a, std::string_view b);
bool equalsNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace plat
