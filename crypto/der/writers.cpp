// Content writers for [n&] slots, and object identifiers from dotted text.
#include <cstring>

#include "vumo/bignum.h"
#include "vumo/der.h"

// slot.data holds words and slot.length their count. The value is written backwards to end at
// position, and the new start position is returned; with a null out it only measures.
std::int32_t Vumo_derWriteBigNum(std::uint8_t* out, std::int32_t position, const Vumo_slot* slot) {
  if (slot == nullptr || slot->length < 0 || (slot->data == nullptr && slot->length > 0)) {
    return VUMO_E_MISMATCH;
  }
  const auto* words = reinterpret_cast<const Vumo_word*>(slot->data);
  std::int32_t n = slot->length;
  std::int32_t bits = n > 0 ? Vumo_bnBitLength(words, n) : 0;
  // Minimal bytes, plus a 00 when the top bit is set (and for zero).
  std::int32_t size = bits / 8 + 1;
  if (out == nullptr || n == 0) {
    if (out != nullptr) {
      out[position - 1] = 0;
    }
    return position - size;
  }
  // The start pointer that Vumo_bnToBytes returns becomes the new position.
  std::uint8_t* start = Vumo_bnToBytes(out + position, 0, words, n);
  return static_cast<std::int32_t>(start - out);
}

// The bytes are treated as an unsigned value. Leading zero bytes are dropped, and one 00 is added
// when the top bit is set or nothing is left.
std::int32_t Vumo_derWriteBytes(std::uint8_t* out, std::int32_t position, const Vumo_slot* slot) {
  if (slot == nullptr || slot->length < 0 || (slot->data == nullptr && slot->length > 0)) {
    return VUMO_E_MISMATCH;
  }
  const std::uint8_t* p = slot->data;
  std::int32_t n = slot->length;
  while (n > 0 && *p == 0) {
    ++p;
    --n;
  }
  // For the bytes 00 00 FF, n becomes 1 and the padding gives 00 FF with size 2.
  bool pad = n == 0 || (p[0] & 0x80) != 0;
  std::int32_t size = n + (pad ? 1 : 0);
  if (out != nullptr) {
    if (n > 0) {
      std::memcpy(out + position - n, p, static_cast<std::size_t>(n));
    }
    if (pad) {
      out[position - size] = 0;
    }
  }
  return position - size;
}

// Dotted text is turned into identifier content without a header. The number of bytes written is
// returned, or -1 on bad text or when outSize is too small.
std::int32_t Vumo_oidFromText(const char* text, std::int32_t textLength, std::uint8_t* out, std::int32_t outSize) {
  if (text == nullptr || textLength <= 0) {
    return -1;
  }
  std::uint64_t arcs[2] = {0, 0};
  std::int32_t arcIndex = 0;
  std::int32_t written = 0;
  std::int32_t i = 0;
  // Each arc is stored in base 128, most significant group first, so 840 becomes 86 48.
  auto putArc = [&](std::uint64_t value) {
    std::uint8_t tmp[10];
    std::int32_t n = 0;
    do {
      tmp[n++] = static_cast<std::uint8_t>(value & 0x7F);
      value >>= 7;
    } while (value != 0);
    // The room is checked before any byte is written, so out never takes more than outSize bytes.
    if (written + n > outSize) {
      return false;
    }
    while (n > 0) {
      --n;
      out[written++] = static_cast<std::uint8_t>(tmp[n] | (n > 0 ? 0x80 : 0));
    }
    return true;
  };
  while (i < textLength) {
    std::uint64_t value = 0;
    std::int32_t digits = 0;
    while (i < textLength && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if (value > 0xFFFFFFFFu) {
        return -1;
      }
      ++digits;
      ++i;
    }
    // i == textLength - 1 means the dot just found is the last character.
    if (digits == 0 || (i < textLength && text[i] != '.') || (i == textLength - 1)) {
      return -1;  // empty arc, other character, or a trailing dot
    }
    ++i;
    if (arcIndex < 2) {
      arcs[arcIndex++] = value;
      if (arcIndex == 2) {
        // The first arc must be 0 to 2, and the second at most 39 unless the first is 2.
        if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) {
          return -1;
        }
        // The first two arcs share one subidentifier, so 1.2 gives 42.
        std::uint64_t first = arcs[0] * 40 + arcs[1];
        if (first > 0xFFFFFFFFu || !putArc(first)) {
          return -1;
        }
      }
    } else if (!putArc(value)) {
      return -1;
    }
  }
  // Text with fewer than two arcs fails.
  return arcIndex == 2 ? written : -1;
}

std::int32_t Vumo_derWriteOidText(std::uint8_t* out, std::int32_t position, const Vumo_slot* slot) {
  if (slot == nullptr || slot->data == nullptr) {
    return VUMO_E_MISMATCH;
  }
  // slot.data holds the dotted text, and the encoded content may not exceed 128 bytes.
  std::uint8_t content[128];
  std::int32_t n = Vumo_oidFromText(reinterpret_cast<const char*>(slot->data), slot->length, content,
                                    static_cast<std::int32_t>(sizeof content));
  if (n < 0) {
    return VUMO_E_MISMATCH;
  }
  if (out != nullptr) {
    std::memcpy(out + position - n, content, static_cast<std::size_t>(n));
  }
  return position - n;
}

// The slot is changed to skip leading zero bytes, and the number of 32-bit words needed for the
// value's bits is returned. For example 00 01 00 00 00 00 has 33 bits and needs 2 words. With
// ZAN_CRYPTO_MODULE defined only one zero byte is skipped and words are counted from bytes.
std::int32_t Vumo_derIntWords(Vumo_slot* slot) {
  if (slot == nullptr || slot->data == nullptr || slot->length <= 0) {
    return 0;
  }
#if defined(ZAN_CRYPTO_MODULE)
  // The module's build skips a single sign byte only.
  if (slot->data[0] == 0) {
    ++slot->data;
    --slot->length;
  }
  return (slot->length + 3) / 4;
#else
  while (slot->length > 0 && slot->data[0] == 0) {
    ++slot->data;
    --slot->length;
  }
  if (slot->length == 0) {
    return 0;
  }
  std::int32_t bits = 8 * (slot->length - 1);
  for (std::uint8_t top = slot->data[0]; top != 0; top >>= 1) {
    ++bits;
  }
  return (bits + 31) / 32;
#endif
}

// item is a tag-length-value integer in two's complement. Values that do not fit saturate to
// INT32_MIN or INT32_MAX, and a null or empty item gives 0.
std::int32_t Vumo_derSmallInt(const std::uint8_t* item) {
  if (item == nullptr) {
    return 0;
  }
  std::int32_t length = item[1];
  if (length == 0) {
    return 0;
  }
  const std::uint8_t* p = item + 2;
  bool negative = (p[0] & 0x80) != 0;
  if (length >= 0x80) {
    // Not a short item: its value is not a small one.
    return negative ? INT32_MIN : INT32_MAX;
  }
  // Magnitude of the value (of -value - 1 when negative), saturating.
  std::uint64_t magnitude = 0;
  for (std::int32_t i = 0; i < length; ++i) {
    // Complementing the bytes of a negative value gives -value-1, so FF gives magnitude 0 and
    // returns -1, and FF 7F gives 128 and returns -129.
    std::uint8_t b = negative ? static_cast<std::uint8_t>(~p[i]) : p[i];
    magnitude = (magnitude << 8) | b;
    if (magnitude > 0x7FFFFFFF) {
      return negative ? INT32_MIN : INT32_MAX;
    }
  }
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude) - 1)
                  : static_cast<std::int32_t>(magnitude);
}
