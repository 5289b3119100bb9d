#pragma once
// Pattern-driven DER: one small pattern language serves both directions, so a
// structure is written down once. Decoding matches the input and returns,
// for every marked element, a pointer into the input and its length; encoding
// writes from those same slots, back to front so each length is known when
// its header is written. Tags are one byte; lengths use at most four bytes.
//
// Pattern syntax (whitespace ignored):
//   hh     two hex digits: an element with that tag; bare (no suffix, no
//          parentheses) it stands for one fixed byte, e.g. "020100"
//   X      tag taken from the input (decode) or from the slot (encode)
//   *      decode: whatever is left in the parent; encode: slot bytes raw
//   (...)  nested pattern for the element's content
//   ?      element may be missing / is left out when its slot is empty
//   @      decode only: accept indefinite length
//   :      decode only: check it but do not record it
//   [n]    record tag, content length and content pointer in slot n
//   [n+]   as [n], but the slot spans header and content
//   [n&]   encode only: the slot's writer callback produces the content
//
// Input is untrusted: nothing is read beyond the caller's byte count, and
// lengths over 0x7FFFFFFF or indefinite nesting past VUMO_DER_MAX_DEPTH are
// rejected as malformed.
#include <cstdint>

#include "vumo/errors.h"

struct Vumo_slot;

// Writes the content of an [n&] element backwards, ending just before
// out + position, and returns the new position. With a null out it only
// measures (returns position minus the size). The position may go below 0
// while measuring.
using Vumo_derWriter = std::int32_t (*)(std::uint8_t* out, std::int32_t position, const Vumo_slot* slot);

struct Vumo_slot {
  std::int32_t tag;           // -1 when an optional element is absent
  std::int32_t length;        // -1 when absent
  const std::uint8_t* data;   // null when absent
  Vumo_derWriter writer;      // encoding of [n&] elements
};

constexpr std::int32_t VUMO_DER_MAX_DEPTH = 32;

// Total size of the element at p (tag, length bytes, content) when it lies
// within the `limit` bytes held there; -1 when it is malformed, indefinite or
// runs past the limit.
std::int32_t Vumo_derSize(const std::uint8_t* p, std::int32_t limit);

// Parses the header at *p (tag first; `limit` readable bytes). On success *p
// advances to the content and the result is the content length, or -1 for an
// indefinite length. -2 (and *p untouched) when the header is bad or the
// element would not fit in `limit`.
std::int32_t Vumo_derLength(const std::uint8_t** p, std::int32_t limit);

// Skips an indefinite-length body at *p, nested elements included, and leaves
// *p after its closing 00 00. Without dest the result is the body size
// (closing bytes not counted); with dest the primitive pieces are
// concatenated there and the result is how much was copied. -1 if malformed.
std::int32_t Vumo_derIndefinite(std::uint8_t* dest, const std::uint8_t** p, std::int32_t limit);

// Matches `length` bytes at data against the template. Returns the bytes
// consumed (all of them), VUMO_E_TEMPLATE for a template syntax error or
// VUMO_E_MISMATCH when the data do not match (also for a negative length).
std::int32_t Vumo_derDecode(const char* templ, const std::uint8_t* data, std::int32_t length, Vumo_slot* slots);

// Encodes right-aligned in out[0..outSize) and returns the offset where the
// result begins. If it does not fit, nothing is written and the result is
// the negated shortfall. TEMPLATE for a bad pattern, MISMATCH for slot data
// unusable where it is placed. Both outcomes are negative: use
// Vumo_derIsError to tell a real error from "buffer too small".
std::int32_t Vumo_derEncode(const char* templ, std::uint8_t* out, std::int32_t outSize, const Vumo_slot* slots);
constexpr bool Vumo_derIsError(std::int32_t r) { return Vumo_isErrorCode(static_cast<std::uint32_t>(r)); }

// Writers for [n&] slots.
// Slot length: word count, data: the word array (Vumo_word*) of a big number;
// writes the minimal INTEGER content (a 00 in front when the top bit is set).
std::int32_t Vumo_derWriteBigNum(std::uint8_t* out, std::int32_t position, const Vumo_slot* slot);
// Slot length and bytes: the bytes without leading zeros, a 00 in front when
// the top bit is set (INTEGER content of unsigned bytes; zero gives 00).
std::int32_t Vumo_derWriteBytes(std::uint8_t* out, std::int32_t position, const Vumo_slot* slot);
// The slot holds dotted OID text ("2.5.4.3" style); writes its encoded
// content. Unparsable text writes nothing, which makes the encode fail with
// MISMATCH.
std::int32_t Vumo_derWriteOidText(std::uint8_t* out, std::int32_t position, const Vumo_slot* slot);

// The content of a dotted object identifier text, written into out (up to
// outSize bytes). Returns the content length, or -1 when the text is not an
// identifier (fewer than two arcs, first arc above 2, second above 39 under
// 0 or 1, an arc above 32 bits, other characters) or does not fit.
std::int32_t Vumo_oidFromText(const char* text, std::int32_t textLength, std::uint8_t* out, std::int32_t outSize);

// Word count for holding an INTEGER body; also strips leading zero bytes
// from the slot (the module build strips just the one sign byte).
std::int32_t Vumo_derIntWords(Vumo_slot* slot);

// A byte item (tag, length, big-endian bytes) as a signed 32-bit value,
// sign-extended; values beyond 32 bits saturate at the limits of the type.
// A length of 0 gives 0.
std::int32_t Vumo_derSmallInt(const std::uint8_t* item);

// Searches a run of SEQUENCE { OID, SET OF value } attributes for the one
// whose full OID element matches `oid`. With index >= 0, *out gets that
// value from the SET (-1 if the SET is shorter); with index < 0, the whole
// attribute. Returns the length found; -2 if absent or malformed.
std::int32_t Vumo_derFindAttribute(const std::uint8_t* list, std::int32_t length, const std::uint8_t* oid,
                                   std::int32_t index, const std::uint8_t** out);
