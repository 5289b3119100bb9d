#pragma once
// Base64 and the text routines of the library: a bounded text sink that
// builds texts in two passes (measure, then write), UTF-8 output and copies.
#include <cstdint>

#include "vumo/export.h"

// Standard alphabet with '=' padding, no line breaks, no terminator. Returns
// the bytes written; with a null out the size needed, 4 * ceil(length / 3).
// Exported: the dialer's certificate answer is built with it.
VUMO_EXPORT_C std::int32_t Vumo_base64Encode(const std::uint8_t* in, std::int32_t length, char* out);

// Lenient decoder: anything that is not a Base64 digit (whitespace, '=',
// stray characters) is ignored, so wrapped PEM bodies decode as they are.
// length -1 means zero-terminated. Returns bytes written; with null out, a
// size that is always large enough (trailing '=' reduce it; under four
// characters it is 0).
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
// UTF-8 for a BMP code point; anything above becomes U+FFFD. Either the
// whole sequence fits or none of it is written, so a cut text stays valid.
void Vumo_textPutCodePoint(Vumo_text* t, std::uint32_t codePoint);
void Vumo_textPutString(Vumo_text* t, const char* s);
// An unsigned number in decimal.
void Vumo_textPutNumber(Vumo_text* t, std::uint32_t value);
// Reverses the written bytes from `position` to the end (digits of numbers).
void Vumo_textReverseFrom(Vumo_text* t, std::int32_t position);
// Zero-terminates what was written (truncated texts end at the last byte of
// the buffer). Returns the size the full text needs, terminator included.
std::int32_t Vumo_textTerminate(Vumo_text* t);

// Converts UCS-2 big-endian to a malloc'ed, zero-terminated UTF-8 string
// (null only on out-of-memory). length -1 means "up to 00 00"; other
// negatives give "". A dangling odd byte is dropped and conversion stops at
// the first U+0000.
char* Vumo_bmpToUtf8(const std::uint8_t* bmp, std::int32_t length);

// A new copy of a zero-terminated text from the C heap (null for null or
// without memory).
char* Vumo_strdup(const char* text);
