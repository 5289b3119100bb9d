// The text sink and the library's small text helpers.
#include <cstdlib>
#include <cstring>

#include "vumo/text.h"

namespace {

// True when n more bytes fit before the byte kept for the terminator.
bool fits(const Vumo_text* t, std::int32_t n) {
  // Widened to 64 bits so length plus n cannot overflow. A null buffer never fits, which turns
  // every write into a count only.
  return t->buffer != nullptr && static_cast<std::int64_t>(t->length) + n <= t->capacity - 1;
}

}  // namespace

// The length grows even when the byte is not stored, so after a cut it still gives the full size
// needed.
void Vumo_textPutByte(Vumo_text* t, std::uint8_t b) {
  if (fits(t, 1)) {
    t->buffer[t->length] = static_cast<char>(b);
  }
  ++t->length;
}

// Code points above U+FFFF become U+FFFD, so the result is one to three UTF-8 bytes, stored all
// together or not at all. For U+00E9, 0xC0|0x03 and 0x80|0x29 give C3 A9.
void Vumo_textPutCodePoint(Vumo_text* t, std::uint32_t cp) {
  std::uint8_t bytes[3];
  std::int32_t n;
  if (cp > 0xFFFF) {
    cp = 0xFFFD;
  }
  if (cp < 0x80) {
    bytes[0] = static_cast<std::uint8_t>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    n = 2;
  } else {
    bytes[0] = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    n = 3;
  }
  if (fits(t, n)) {
    std::memcpy(t->buffer + t->length, bytes, static_cast<std::size_t>(n));
  }
  t->length += n;
}

void Vumo_textPutString(Vumo_text* t, const char* s) {
  if (s == nullptr) {
    return;
  }
  while (*s != '\0') {
    Vumo_textPutByte(t, static_cast<std::uint8_t>(*s++));
  }
}

void Vumo_textPutNumber(Vumo_text* t, std::uint32_t value) {
  // Digits come out lowest first and are written back in reverse. Ten places hold the largest
  // 32-bit value, 4294967295, and zero still writes "0" because the loop runs once.
  char digits[10];
  std::int32_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) {
    Vumo_textPutByte(t, static_cast<std::uint8_t>(digits[--n]));
  }
}

// Reverses the bytes from position to the current end, in place.
void Vumo_textReverseFrom(Vumo_text* t, std::int32_t position) {
  if (t->buffer == nullptr || position < 0) {
    return;
  }
  // Only what was written can be reversed; a cut tail stays cut.
  std::int32_t written = t->length;
  if (written > t->capacity - 1) {
    return;
  }
  std::int32_t i = position;
  std::int32_t j = written - 1;
  while (i < j) {
    char c = t->buffer[i];
    t->buffer[i++] = t->buffer[j];
    t->buffer[j--] = c;
  }
}

// Stores the terminator after the text, or in the last byte when the text was cut, and returns the
// size needed. Capacity 5 with length 9 puts '\0' at index 4 and returns 10.
std::int32_t Vumo_textTerminate(Vumo_text* t) {
  if (t->buffer != nullptr && t->capacity > 0) {
    t->buffer[t->length < t->capacity ? t->length : t->capacity - 1] = '\0';
  }
  return t->length + 1;
}

// Length -1 means a 00 00 terminated string; otherwise an odd last byte is ignored, and a null or
// empty input gives an empty string. A first pass with no buffer counts the UTF-8 bytes so the
// second pass fits exactly, and both passes stop at the first zero unit. The result comes from
// malloc and is the caller's to free.
char* Vumo_bmpToUtf8(const std::uint8_t* bmp, std::int32_t length) {
  std::int32_t units = 0;
  if (bmp != nullptr && length == -1) {
    // Up to the 00 00 terminator, which the caller promises is there.
    while (bmp[2 * units] != 0 || bmp[2 * units + 1] != 0) ++units;
  } else if (bmp != nullptr && length > 0) {
    units = length / 2;
  }
  // Measure, then write.
  Vumo_text measure{nullptr, 0, 0};
  for (std::int32_t i = 0; i < units; ++i) {
    std::uint32_t cp = (std::uint32_t{bmp[2 * i]} << 8) | bmp[2 * i + 1];
    if (cp == 0) {
      break;
    }
    Vumo_textPutCodePoint(&measure, cp);
  }
  auto* out = static_cast<char*>(std::malloc(static_cast<std::size_t>(measure.length) + 1));
  if (out == nullptr) {
    return nullptr;
  }
  Vumo_text t{out, 0, measure.length + 1};
  for (std::int32_t i = 0; i < units; ++i) {
    std::uint32_t cp = (std::uint32_t{bmp[2 * i]} << 8) | bmp[2 * i + 1];
    if (cp == 0) {
      break;
    }
    Vumo_textPutCodePoint(&t, cp);
  }
  Vumo_textTerminate(&t);
  return out;
}

// Returns a malloc copy for the caller to free, or null for null input or a failed allocation.
char* Vumo_strdup(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  std::size_t n = std::strlen(text) + 1;
  auto* out = static_cast<char*>(std::malloc(n));
  if (out != nullptr) {
    std::memcpy(out, text, n);
  }
  return out;
}
