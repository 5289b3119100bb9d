// Element headers and indefinite-length contents, always within the bytes
// the caller holds.
#include <cstring>

#include "vumo/der.h"

// A header is read at *p, with limit counting the header and content together; the tag is a single
// byte. On success the content length is returned and *p moves to the content. Indefinite length
// gives -1 with *p past the two header bytes, and every error gives -2 with *p unchanged.
std::int32_t Vumo_derLength(const std::uint8_t** p, std::int32_t limit) {
  if (p == nullptr || *p == nullptr || limit < 2) {
    return -2;
  }
  const std::uint8_t* q = *p;
  std::uint32_t first = q[1];
  std::int64_t header = 2;
  std::int64_t length = 0;
  if (first < 0x80) {
    length = first;
  } else if (first == 0x80) {
    *p = q + 2;
    return -1;
  } else {
    std::uint32_t count = first & 0x7F;
    // At most four length bytes are read, so 82 01 00 gives length 256 and a header of 4 bytes.
    if (count > 4 || 2 + static_cast<std::int64_t>(count) > limit) {
      return -2;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      length = (length << 8) | q[2 + i];
    }
    header += count;
    // Lengths above 0x7FFFFFFF are rejected so that they fit the int32 result.
    if (length > 0x7FFFFFFF) {
      return -2;
    }
  }
  if (header + length > limit) {
    return -2;
  }
  *p = q + header;
  return static_cast<std::int32_t>(length);
}

// An indefinite-length element also gives -1, because it has no size in its header.
std::int32_t Vumo_derSize(const std::uint8_t* p, std::int32_t limit) {
  const std::uint8_t* q = p;
  std::int32_t length = Vumo_derLength(&q, limit);
  if (length < 0) {
    return -1;
  }
  std::int64_t total = (q - p) + static_cast<std::int64_t>(length);
  return total > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(total);
}

namespace {

// One level of an indefinite-length content; depth counts the enclosing
// indefinite levels.
std::int32_t walkIndefinite(std::uint8_t* dest, const std::uint8_t** p, const std::uint8_t* end, std::int32_t depth) {
  // The depth limit bounds the recursion on nested indefinite contents.
  if (depth > VUMO_DER_MAX_DEPTH) {
    return -1;
  }
  const std::uint8_t* start = *p;
  const std::uint8_t* q = start;
  std::int32_t copied = 0;
  for (;;) {
    if (end - q < 2) {
      return -1;
    }
    if (q[0] == 0 && q[1] == 0) {
      *p = q + 2;
      // *p moves past the 00 00 marker. Without dest, the raw bytes before the marker are counted;
      // with dest, the number of content bytes copied is returned.
      return dest != nullptr ? copied : static_cast<std::int32_t>(q - start);
    }
    const std::uint8_t* content = q;
    std::int32_t length = Vumo_derLength(&content, static_cast<std::int32_t>(end - q));
    if (length == -2) {
      return -1;
    }
    if (length == -1) {
      // Nested indefinite contents are copied straight after what has been gathered so far.
      std::int32_t inner = walkIndefinite(dest != nullptr ? dest + copied : nullptr, &content, end, depth + 1);
      if (inner < 0) {
        return -1;
      }
      if (dest != nullptr) {
        copied += inner;
      }
      q = content;
    } else {
      if (dest != nullptr) {
        std::memcpy(dest + copied, content, static_cast<std::size_t>(length));
        copied += length;
      }
      q = content + length;
    }
  }
}

}  // namespace

std::int32_t Vumo_derIndefinite(std::uint8_t* dest, const std::uint8_t** p, std::int32_t limit) {
  if (p == nullptr || *p == nullptr || limit < 0) {
    return -1;
  }
  // The walk starts at depth 1 for the outermost indefinite level.
  return walkIndefinite(dest, p, *p + limit, 1);
}
