/*
 * Converts lines between the file's UTF-8 bytes and the model's UTF-16 text, trims blanks, and
 * checks names, keys and values before they are stored. decodeLine turns each byte that does not
 * begin a valid, shortest-form, non-surrogate sequence into the lone unit 0xDC00 plus that byte,
 * and encodeAppend turns such a unit back into the byte.
 */
#include "profiletext.h"

#include "plat/types.h"

namespace zancfg {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool hasLineBreak(std::u16string_view s) {
  return s.find(u'\r') != std::u16string_view::npos || s.find(u'\n') != std::u16string_view::npos;
}

}  // namespace

std::u16string decodeLine(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out += static_cast<char16_t>(b0);
      ++i;
      continue;
    }
    // A continuation byte (10xxxxxx) or a lead byte of 0xF8 and above gives len 0 and is escaped.
    int len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool ok = len != 0 && i + len <= bytes.size();
    for (int k = 1; ok && k < len; ++k) {
      auto b = static_cast<unsigned char>(bytes[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok) {
      // Rejects overlong forms: C0 80 decodes to cp 0, below kMin[2] = 0x80, so C0 is escaped.
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (!ok) {
      // Only the lead byte is escaped; the bytes after it are examined again as a fresh start.
      out += static_cast<char16_t>(kEscapeBase + b0);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // For example, U+1F600 becomes 0xF600, giving the pair D83D DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

void encodeAppend(std::string& out, std::u16string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    bool escaped = c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF;
    // A unit in the escape range right after a high surrogate is the low half of a real pair, not
    // an escaped byte.
    bool pairedLow = escaped && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF;
    if (escaped && !pairedLow) {
      out += plat::utf16ToUtf8(text.substr(start, i - start));
      out += static_cast<char>(c - kEscapeBase);
      start = i + 1;
    }
  }
  out += plat::utf16ToUtf8(text.substr(start));
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

std::u16string_view trimLeft(std::u16string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}

std::u16string_view trimRight(std::u16string_view s) {
  std::size_t n = s.size();
  while (n > 0 && isBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

std::u16string_view trim(std::u16string_view s) { return trimRight(trimLeft(s)); }

bool validSectionName(std::u16string_view name) {
  return !hasLineBreak(name) && name.find(u']') == std::u16string_view::npos;
}

bool validKey(std::u16string_view key) {
  if (hasLineBreak(key) || key.find(u'=') != std::u16string_view::npos) return false;
  // A key starting with '[', '#' or ';' would read back as a section or a comment.
  return key.empty() || (key[0] != u'[' && key[0] != u'#' && key[0] != u';');
}

bool validValue(std::u16string_view value) { return !hasLineBreak(value); }

}  // namespace zancfg
