// Distinguished names and attribute values as text.
#include <cstring>

#include "vumo/der.h"
#include "vumo/oid.h"
#include "vumo/text.h"
#include "vumo/x509.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

// A character of a value: the RFC 2253 specials and the backslash get a
// backslash; control characters are written as \XX so that a name can
// neither break a line nor steer a terminal.
void putValueChar(Vumo_text* t, std::uint32_t cp) {
  // A control character becomes a backslash and two uppercase hex digits. For example, a line feed
  // (0x0A) gives cp >> 4 = 0 and cp & 15 = 10, so it is written as \0A.
  if (cp < 0x20 || cp == 0x7F) {
    Vumo_textPutByte(t, '\\');
    Vumo_textPutByte(t, static_cast<std::uint8_t>(kHex[cp >> 4]));
    Vumo_textPutByte(t, static_cast<std::uint8_t>(kHex[cp & 15]));
    return;
  }
  if (cp == ',' || cp == '+' || cp == ';' || cp == '"' || cp == '\\') {
    Vumo_textPutByte(t, '\\');
  }
  Vumo_textPutCodePoint(t, cp);
}

// Gives a short label for a known attribute type, or nullptr so that putType falls back to dotted
// text. Only three-byte OIDs whose first two content bytes are 0x55 0x04 are looked up, by their
// last byte; for example, content 55 04 03 gives "CN".
const char* typeName(const Vumo_slot& oid) {
  static const struct {
    std::uint8_t arc;
    const char* name;
  } kX520[] = {{3, "CN"}, {4, "SN"}, {5, "SERIAL"}, {6, "C"},  {7, "L"},      {8, "ST"},
               {9, "STREET"}, {10, "O"}, {11, "OU"}, {12, "TITLE"}, {17, "ZIP"}};
  if (oid.length == 3 && oid.data[0] == 0x55 && oid.data[1] == 0x04) {
    for (const auto& t : kX520) {
      if (t.arc == oid.data[2]) {
        return t.name;
      }
    }
  }
  if (Vumo_oidEqual(&oid, vumo::oid::kEmailAddress) == 1) {
    return "EMAIL";
  }
  return nullptr;
}

// Values with these tags are printed one byte per character by putValue, so each byte becomes a
// code point below 256.
bool isByteString(std::int32_t tag) {
  return tag == 0x13 || tag == 0x14 || tag == 0x15 || tag == 0x16 || tag == 0x1A || tag == 0x1B;
}

bool putType(Vumo_text* t, const Vumo_slot& oid) {
  if (const char* name = typeName(oid)) {
    Vumo_textPutString(t, name);
    return true;
  }
  // "OID" and each arc after a dot.
  char dotted[160];
  // Fails when the conversion errors or the text fills the 160-byte buffer; a result equal to the
  // size counts as truncated, since no room is left for the terminator.
  std::int32_t n = Vumo_oidToText(&oid, dotted, sizeof dotted);
  if (n < 0 || n >= static_cast<std::int32_t>(sizeof dotted)) {
    return false;
  }
  Vumo_textPutString(t, "OID.");
  Vumo_textPutString(t, dotted);
  return true;
}

// Byte-string tags print one character per byte. Tag 0x1E is read as big-endian 16-bit units; the
// i + 1 < length test drops an odd trailing byte. Any other tag prints '=' and then two hex digits
// per content byte, so content 01 FF after the caller's '=' reads ==01FF.
void putValue(Vumo_text* t, const Vumo_slot& v) {
  if (isByteString(v.tag)) {
    for (std::int32_t i = 0; i < v.length; ++i) {
      putValueChar(t, v.data[i]);
    }
  } else if (v.tag == 0x1E) {
    for (std::int32_t i = 0; i + 1 < v.length; i += 2) {
      putValueChar(t, (std::uint32_t{v.data[i]} << 8) | v.data[i + 1]);
    }
  } else {
    Vumo_textPutByte(t, '=');
    for (std::int32_t i = 0; i < v.length; ++i) {
      Vumo_textPutByte(t, static_cast<std::uint8_t>(kHex[v.data[i] >> 4]));
      Vumo_textPutByte(t, static_cast<std::uint8_t>(kHex[v.data[i] & 15]));
    }
  }
}

// Leaves an empty string in out when there is room, so a failed call does not leave a partial name
// behind.
std::int32_t fail(char* out, std::int32_t outSize) {
  if (out != nullptr && outSize > 0) {
    out[0] = '\0';
  }
  return VUMO_E_MISMATCH;
}

}  // namespace

std::int32_t Vumo_nameToText(const std::uint8_t* name, std::int32_t length, char* out, std::int32_t outSize) {
  // With a null out or a non-positive outSize, the capacity is zero.
  Vumo_text t{out, 0, out != nullptr && outSize > 0 ? outSize : 0};
  Vumo_slot seq[1] = {};
  // Only the first DER element of the input is decoded, since Vumo_derSize bounds it; seq[0]
  // receives the outer SEQUENCE's content.
  if (name == nullptr || length <= 0 || Vumo_derDecode("30(*[0])", name, Vumo_derSize(name, length), seq) < 0) {
    return fail(out, outSize);
  }
  const std::uint8_t* p = seq[0].data;
  const std::uint8_t* end = p + seq[0].length;
  bool firstRdn = true;
  // Each SET is one relative distinguished name, and the names are joined by ", " in input order.
  // For example, two SETs holding C=US and O=Ex give "C=US, O=Ex".
  while (p < end) {
    std::int32_t size = Vumo_derSize(p, static_cast<std::int32_t>(end - p));
    Vumo_slot set[1] = {};
    if (size < 0 || Vumo_derDecode("31(*[0])", p, size, set) < 0) {
      return fail(out, outSize);
    }
    if (!firstRdn) {
      Vumo_textPutString(&t, ", ");
    }
    firstRdn = false;
    const std::uint8_t* q = set[0].data;
    const std::uint8_t* qend = q + set[0].length;
    bool firstPair = true;
    while (q < qend) {
      std::int32_t pairSize = Vumo_derSize(q, static_cast<std::int32_t>(qend - q));
      Vumo_slot pair[2] = {};
      // Each pair is SEQUENCE { OID, value of any tag }; pairs inside one SET are joined with " +
      // ".
      if (pairSize < 0 || Vumo_derDecode("30(06[0]X[1])", q, pairSize, pair) < 0) {
        return fail(out, outSize);
      }
      if (!firstPair) {
        Vumo_textPutString(&t, " + ");
      }
      firstPair = false;
      // An OID whose dotted text does not fit fails the whole name rather than printing part of
      // it.
      if (!putType(&t, pair[0])) {
        return fail(out, outSize);
      }
      Vumo_textPutByte(&t, '=');
      putValue(&t, pair[1]);
      q += pairSize;
    }
    p += size;
  }
  return Vumo_textTerminate(&t);
}

namespace {

// Depth-first search for the wanted-th copy of an encoded OID element; it records the element that
// directly follows that copy at the same level.
struct Finder {
  const std::uint8_t* oid;  // whole element
  std::int32_t oidSize;
  // Zero-based: 0 asks for the first match.
  std::int32_t wanted;
  // Counts matches across the whole walk, nested levels included.
  std::int32_t seen = 0;
  const std::uint8_t* found = nullptr;
  std::int32_t foundSize = 0;

  // Walks the elements of [p, end) at one level, entering constructed ones.
  bool walk(const std::uint8_t* p, const std::uint8_t* end, std::int32_t depth) {
    if (depth > VUMO_DER_MAX_DEPTH) {
      return false;
    }
    while (p < end) {
      std::int32_t size = Vumo_derSize(p, static_cast<std::int32_t>(end - p));
      if (size < 0) {
        return false;
      }
      const std::uint8_t* next = p + size;
      // The match compares the whole element, tag and length included, so the same content under
      // another tag or length is not counted. With wanted = 1, the first match raises seen to 1
      // and is skipped, and the second match is used.
      if (size == oidSize && std::memcmp(p, oid, static_cast<std::size_t>(size)) == 0) {
        if (seen++ == wanted) {
          if (next >= end) {
            return false;  // nothing follows it
          }
          foundSize = Vumo_derSize(next, static_cast<std::int32_t>(end - next));
          // If the following element's size is invalid, found stays null and walk reports failure.
          found = foundSize > 0 ? next : nullptr;
          return found != nullptr;
        }
      } else if ((p[0] & 0x20) != 0) {
        const std::uint8_t* content = p;
        std::int32_t n = Vumo_derLength(&content, size);
        if (n >= 0 && walk(content, content + n, depth + 1)) {
          return true;
        }
        // Stops once the wanted copy was reached inside the child, even if nothing valid followed
        // it, so a later sibling is not taken instead.
        if (found != nullptr || seen > wanted) {
          return false;
        }
      }
      p = next;
    }
    return false;
  }
};

}  // namespace

std::int32_t Vumo_findAttributeText(const std::uint8_t* der, std::int32_t length, const char* oidText,
                                    std::int32_t occurrence, char* out, std::int32_t outSize) {
  // Leaves room for the tag byte, a one-byte short-form length and at most 127 content bytes.
  std::uint8_t oid[130];
  std::int32_t n = oidText != nullptr ? Vumo_oidFromText(oidText, static_cast<std::int32_t>(std::strlen(oidText)),
                                                         oid + 2, 127)
                                      : -1;
  if (n < 0) {
    return VUMO_E_LENGTH;
  }
  if (out != nullptr && outSize > 0) {
    out[0] = '\0';
  }
  // Builds the whole OID element so that Finder can compare it byte for byte.
  oid[0] = 0x06;
  oid[1] = static_cast<std::uint8_t>(n);
  Finder f{oid, n + 2, occurrence};
  if (der == nullptr || length <= 0 || occurrence < 0 || !f.walk(der, der + length, 1)) {
    return VUMO_E_NOT_FOUND;
  }
  Vumo_slot v[1] = {};
  if (Vumo_derDecode("X[0]", f.found, f.foundSize, v) < 0) {
    return VUMO_E_NOT_FOUND;
  }
  Vumo_text t{out, 0, out != nullptr && outSize > 0 ? outSize : 0};
  // Unlike putValue, this escapes nothing but control characters, so the text is the raw value
  // rather than name syntax.
  if (v[0].tag == 0x1E) {
    for (std::int32_t i = 0; i + 1 < v[0].length; i += 2) {
      std::uint32_t cp = (std::uint32_t{v[0].data[i]} << 8) | v[0].data[i + 1];
      if (cp < 0x20 || cp == 0x7F) {
        putValueChar(&t, cp);
      } else {
        Vumo_textPutCodePoint(&t, cp);
      }
    }
  } else {
    for (std::int32_t i = 0; i < v[0].length; ++i) {
      std::uint8_t b = v[0].data[i];
      if (b < 0x20 || b == 0x7F) {
        putValueChar(&t, b);
      } else {
        Vumo_textPutByte(&t, b);
      }
    }
  }
  return Vumo_textTerminate(&t);
}
