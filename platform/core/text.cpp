/*
 * Converts text between UTF-8 and UTF-16 and folds or compares case for ASCII letters only. Bad
 * input is never rejected: each bad UTF-8 byte or lone surrogate becomes U+FFFD, and conversion
 * goes on. Both converters pass code points through decodeUtf8 or appendUtf8, and every case
 * helper sits on the single-character asciiLower and asciiUpper.
 */
#include "plat/types.h"

namespace plat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; advances i. Malformed, overlong and
// surrogate encodings decode as U+FFFD consuming one byte.
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) { ++i; return b0; }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else { ++i; return kReplacement; }
  // A sequence cut off by the end of the text, such as a trailing E2 82, becomes U+FFFD for E2;
  // the 82 left over then fails every lead test and becomes a second U+FFFD.
  if (i + len > s.size()) { ++i; return kReplacement; }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) { ++i; return kReplacement; }
    cp = (cp << 6) | (b & 0x3F);
  }
  // The overlong C0 80 decodes to 0, which is below min 0x80, so it is rejected. Leads F5 to F7
  // pass the four-byte test but give values above 0x10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return kReplacement; }
  i += len;
  return cp;
}

// Expects cp at most 0x10FFFF, which both callers ensure. Example: U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

template <typename S>
int compareFolded(S a, S b) {
  // Values are compared as unsigned, so bytes at or above 0x80 sort after ASCII. A shorter prefix
  // sorts first: "ab" before "AbC".
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<std::uint32_t>(asciiLower(a[i]));
    auto y = static_cast<std::uint32_t>(asciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Each UTF-8 byte yields at most one UTF-16 unit, so this reserve is enough.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = decodeUtf8(s, i);
    // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // a lone surrogate
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::size_t copyUtf8Truncated(char* dst, std::size_t size, std::string_view src) {
  if (size == 0) return 0;
  // Example: size 4 and "a€" (61 E2 82 AC) gives n 3; the loop backs up over 82 and AC, so only
  // "a" is copied and 1 is returned.
  std::size_t n = src.size() < size - 1 ? src.size() : size - 1;
  // Step back over continuation bytes so a multi-byte character is not cut.
  if (n < src.size()) {
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  }
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  dst[n] = '\0';
  return n;
}

// Only A to Z change; other bytes, including UTF-8, pass unchanged.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }
char16_t asciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = asciiUpper(c);
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = asciiLower(c);
  return out;
}

int compareNoCase(std::string_view a, std::string_view b) { return compareFolded(a, b); }
int compareNoCase(std::u16string_view a, std::u16string_view b) { return compareFolded(a, b); }
// Texts of different length are never equal, so the loop runs only for equal sizes.
bool equalsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && compareFolded(a, b) == 0; }
bool equalsNoCase(std::u16string_view a, std::u16string_view b) { return a.size() == b.size() && compareFolded(a, b) == 0; }

}  // namespace plat
