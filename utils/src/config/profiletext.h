#pragma once
// Text helpers of the configuration engine. The file is narrow text (UTF-8);
// the model is wide. Bytes that are not valid UTF-8 (a file written in some
// other code page) still survive a round trip: each becomes one code unit
// U+DC80..U+DCFF on the way in and the same byte on the way out.
#include <string>
#include <string_view>

namespace zancfg {

std::u16string decodeLine(std::string_view bytes);
void encodeAppend(std::string& out, std::u16string_view text);

bool isBlank(char16_t c);
std::u16string_view trimLeft(std::u16string_view s);
std::u16string_view trimRight(std::u16string_view s);
std::u16string_view trim(std::u16string_view s);

// What the engine refuses to store, so that no value or name can make a line
// of its own (a key such as NetworkDLL slipped in through a value).
bool validSectionName(std::u16string_view name);
bool validKey(std::u16string_view key);
bool validValue(std::u16string_view value);

}  // namespace zancfg
