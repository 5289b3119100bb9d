#pragma once
// Base64 and the text routines of the library: a bounded text sink that
// builds texts in two passes (measure, then write), UTF-8 output and copies.
#include <cstdint>

// Standard alphabet with '=' padding, no line breaks, no terminator. Returns
// the bytes written; with a null out the size needed, 4 * ceil(length / 3).
std::int32_t Vumo_base64Encode(const std::uint8_t* in, std::int32_t length, char* out);

// Decodes `length` characters (-1: up to a zero terminator), skipping every
// character outside the alphabet (line breaks, spaces, '='). Returns the
// bytes written; with a null out an upper bound: floor((length + 3) / 4) * 3
// minus one for each of the last two characters that is '=' (0 below 4
// characters).
std::int32_t Vumo_base64Decode(const char* in, std::int32_t length, std::uint8_t* out);

// A text being built into buffer[capacity]. The length always counts what
// the text needs; bytes are written only while they fit before the last byte
// of the buffer, which is kept for the terminator.
struct Vumo_text {
  char* buffer;
  std::int32_t length;
  std::int32_t capacity;
};

void Vumo_textPutByte(Vumo_text* t, std::uint8_t b);
// A code point as UTF-8 (1 to 3 bytes, for code points up to U+FFFF; higher
// ones as U+FFFD). A sequence that does not fit is not written in part.
void Vumo_textPutCodePoint(Vumo_text* t, std::uint32_t codePoint);
void Vumo_textPutString(Vumo_text* t, const char* s);
// An unsigned number in decimal.
void Vumo_textPutNumber(Vumo_text* t, std::uint32_t value);
// Reverses the written bytes from `position` to the end (digits of numbers).
void Vumo_textReverseFrom(Vumo_text* t, std::int32_t position);
// Writes the terminator at the length, or at capacity - 1 when the text was
// cut; nothing without a buffer. Returns length + 1.
std::int32_t Vumo_textTerminate(Vumo_text* t);

// A BMPString (big-endian UCS-2, `length` bytes; an odd last byte is
// ignored; -1 for one that ends with 00 00) as a new zero-terminated UTF-8
// text from the C heap, or null without memory. The text ends at the first
// zero character; another negative length gives an empty text.
char* Vumo_bmpToUtf8(const std::uint8_t* bmp, std::int32_t length);

// A new copy of a zero-terminated text from the C heap (null for null or
// without memory).
char* Vumo_strdup(const char* text);
