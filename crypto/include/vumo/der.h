#pragma once
// DER through templates. A template string describes the expected elements;
// the decoder matches data against it and records selected elements in
// numbered slots, the encoder builds DER backwards from a template and filled
// slots. Only single-byte tags are handled; lengths take up to four length
// bytes.
//
// Template elements (spaces are ignored):
//   hh        element with tag hh (two hex digits) ... or, with no modifier
//             and no content, one literal byte ("020100" is INTEGER 0)
//   X         element with any tag (decoding); the slot's tag (encoding)
//   *         decoding: the rest of the enclosing content; encoding: the
//             slot's bytes as they are, no header
//   (...)     the element's content, matched or built by the enclosed template
//   ?         optional: may be absent (decoding); skipped when its slot has no
//             bytes (encoding)
//   @         decoding: an indefinite length is accepted
//   :         decoding: parsed and skipped, no slot
//   [n]       slot n: tag, content length, content
//   [n+]      slot n covers the whole element, header included
//   [n&]      encoding: the content comes from the slot's writer
//
// Every read is bounded by the bytes the caller holds: lengths that run past
// them, lengths above 0x7FFFFFFF and nesting of indefinite lengths deeper
// than VUMO_DER_MAX_DEPTH are malformed.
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

// Reads the tag's length bytes: *p points at the tag, `limit` bytes are held
// there. Returns the content length and moves *p to the content; -1 for an
// indefinite length (*p moved to the content); -2 when the header or the
// content would run past the limit or the length is malformed (*p unchanged).
std::int32_t Vumo_derLength(const std::uint8_t** p, std::int32_t limit);

// Walks an indefinite-length content that starts at *p (nested definite and
// indefinite elements) up to its end-of-contents marker 00 00 and moves *p
// past the marker. Returns the content length (marker excluded), or, with a
// destination, copies the contents of the primitive pieces there one after
// the other and returns the copied length. -1 when malformed.
std::int32_t Vumo_derIndefinite(std::uint8_t* dest, const std::uint8_t** p, std::int32_t limit);

// Matches `length` bytes at data against the template. Returns the bytes
// consumed (all of them), VUMO_E_TEMPLATE for a template syntax error or
// VUMO_E_MISMATCH when the data do not match (also for a negative length).
std::int32_t Vumo_derDecode(const char* templ, const std::uint8_t* data, std::int32_t length, Vumo_slot* slots);

// Builds the template's encoding so that it ends at out + outSize. Returns the
// start index of the encoding in out; when out is too small, minus the number
// of missing bytes (nothing is written); VUMO_E_TEMPLATE for a syntax error,
// VUMO_E_MISMATCH for a slot whose bytes do not fit its use. Errors are told
// from short buffers with Vumo_derIsError.
std::int32_t Vumo_derEncode(const char* templ, std::uint8_t* out, std::int32_t outSize, const Vumo_slot* slots);
constexpr bool Vumo_derIsError(std::int32_t r) { return Vumo_isErrorCode(static_cast<std::uint32_t>(r)); }

// Writers for [n&] slots.
// Slot length: word count, data: the word array (Vumo_word*) of a big number;
// writes the minimal INTEGER content (a 00 in front when the top bit is set).
std::int32_t Vumo_derWriteBigNum(std::uint8_t* out, std::int32_t position, const Vumo_slot* slot);
// Slot length and bytes: the bytes without leading zeros, a 00 in front when
// the top bit is set (INTEGER content of unsigned bytes; zero gives 00).
std::int32_t Vumo_derWriteBytes(std::uint8_t* out, std::int32_t position, const Vumo_slot* slot);
// Slot length and bytes: a dotted text such as 2.5.4.3; writes the object
// identifier's content (first two arcs as 40a + b). A text that does not
// encode writes nothing and the encoder reports VUMO_E_MISMATCH.
std::int32_t Vumo_derWriteOidText(std::uint8_t* out, std::int32_t position, const Vumo_slot* slot);

// The content of a dotted object identifier text, written into out (up to
// outSize bytes). Returns the content length, or -1 when the text is not an
// identifier (fewer than two arcs, first arc above 2, second above 39 under
// 0 or 1, an arc above 32 bits, other characters) or does not fit.
std::int32_t Vumo_oidFromText(const char* text, std::int32_t textLength, std::uint8_t* out, std::int32_t outSize);

// The number of 32-bit words an INTEGER content needs; moves the slot past
// its leading zero bytes (the module's build skips only one leading zero).
std::int32_t Vumo_derIntWords(Vumo_slot* slot);

// A byte item (tag, length, big-endian bytes) as a signed 32-bit value,
// sign-extended; values beyond 32 bits saturate at the limits of the type.
// A length of 0 gives 0.
std::int32_t Vumo_derSmallInt(const std::uint8_t* item);

// Walks a list of attributes "30(06[0+]31(*[1]))*[2]" of `length` bytes and
// finds the one whose OID element (header included) equals `oid`. index >= 0
// gives that value of its SET (-1 when there are fewer), index < 0 the whole
// attribute. Returns the length and sets *out; -2 when not found or malformed.
std::int32_t Vumo_derFindAttribute(const std::uint8_t* list, std::int32_t length, const std::uint8_t* oid,
                                   std::int32_t index, const std::uint8_t** out);
