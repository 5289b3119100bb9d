// Building DER backwards from a template: each element's content first, then
// its length and tag in front. A measuring pass sizes the whole encoding so
// that nothing is written into a buffer that turns out too small.
#include <cstring>

#include "vumo/der/template.h"
#include "vumo/der.h"

namespace vumo::der {
namespace {

// Far enough from the error codes that a count of missing bytes never
// reads as one.
constexpr std::int64_t kMaxEncoding = 0x7FFF0000;

// The count includes the first length byte, so 200 gives 2 (81 C8) and 70000 gives 4.
std::int32_t headerLengthBytes(std::int64_t length) {
  if (length < 0x80) return 1;
  if (length <= 0xFF) return 2;
  if (length <= 0xFFFF) return 3;
  if (length <= 0xFFFFFF) return 4;
  return 5;
}

// pos counts down as elements are prepended. While measuring, it starts at 0 and goes negative,
// and when writing it starts at outSize.
struct Encoder {
  const Node* nodes;
  const Vumo_slot* slots;
  std::uint8_t* out;  // null while measuring
  std::int32_t error = 0;

  // Only the first error code is kept; later failures return false without replacing it.
  bool fail(std::int32_t code) {
    if (error == 0) {
      error = code;
    }
    return false;
  }

  // Moves pos back by n bytes, copying them when writing.
  bool put(std::int64_t& pos, const std::uint8_t* bytes, std::int64_t n) {
    pos -= n;
    // This bound keeps the measured size within int32 and away from the error code values.
    if (pos < -kMaxEncoding) {
      return fail(VUMO_E_LENGTH);
    }
    if (out != nullptr && n > 0) {
      std::memcpy(out + pos, bytes, static_cast<std::size_t>(n));
    }
    return true;
  }

  bool header(std::int64_t& pos, std::uint8_t tag, std::int64_t length) {
    std::uint8_t h[6];
    std::int32_t lb = headerLengthBytes(length);
    h[0] = tag;
    if (lb == 1) {
      h[1] = static_cast<std::uint8_t>(length);
    } else {
      // Length 300 gives lb 3 and the header tag, 82, 01, 2C.
      h[1] = static_cast<std::uint8_t>(0x80 + lb - 1);
      for (std::int32_t i = 0; i < lb - 1; ++i) {
        h[1 + lb - 1 - i] = static_cast<std::uint8_t>(length >> (8 * i));
      }
    }
    return put(pos, h, 1 + lb);
  }

  const Vumo_slot* slotOf(const Node& n) { return n.slot >= 0 && slots != nullptr ? &slots[n.slot] : nullptr; }

  bool element(std::int32_t i, std::int64_t& pos) {
    const Node& n = nodes[i];
    const Vumo_slot* s = slotOf(n);
    if (n.kind == NodeKind::Literal) {
      return put(pos, &n.tag, 1);
    }
    // An optional element whose slot has no data is left out of the encoding.
    if (n.optional && (s == nullptr || s->data == nullptr)) {
      return true;
    }
    if (n.kind == NodeKind::Rest) {
      if (s == nullptr) {
        return true;
      }
      if (s->length < 0 || (s->data == nullptr && s->length > 0)) {
        return fail(VUMO_E_MISMATCH);
      }
      return put(pos, s->data, s->length);
    }
    if (n.slotMode == SlotMode::Whole) {
      // A prepared element, copied unchanged.
      if (s == nullptr || s->data == nullptr) {
        return fail(VUMO_E_MISMATCH);
      }
      // The size comes from the element's own header, with s->length used only as the byte limit.
      std::int32_t size = Vumo_derSize(s->data, s->length);
      if (size < 0) {
        return fail(VUMO_E_MISMATCH);
      }
      return put(pos, s->data, size);
    }
    // The content is prepended first, so contentEnd - pos afterwards is its length for the header.
    std::int64_t contentEnd = pos;
    if (n.hasContent) {
      if (!range(i + 1, n.end, pos)) {
        return false;
      }
    } else if (n.slotMode == SlotMode::Writer) {
      if (s == nullptr || s->writer == nullptr) {
        return fail(VUMO_E_MISMATCH);
      }
      // The writer gets out, which is null while measuring, and the current position; it must
      // return a position no later than the one it was given.
      std::int32_t at = s->writer(out, static_cast<std::int32_t>(pos), s);
      if (at > pos || Vumo_derIsError(at)) {
        return fail(VUMO_E_MISMATCH);
      }
      pos = at;
      if (pos < -kMaxEncoding / 2) {
        return fail(VUMO_E_LENGTH);
      }
    } else if (n.slotMode == SlotMode::Content) {
      if (s == nullptr || s->length < 0 || (s->data == nullptr && s->length > 0)) {
        return fail(VUMO_E_MISMATCH);
      }
      if (!put(pos, s->data, s->length)) {
        return false;
      }
    }
    std::uint8_t tag = n.tag;
    // An Any node takes its tag from the slot, which must hold a value between 0 and 0xFF.
    if (n.kind == NodeKind::Any) {
      if (s == nullptr || s->tag < 0 || s->tag > 0xFF) {
        return fail(VUMO_E_MISMATCH);
      }
      tag = static_cast<std::uint8_t>(s->tag);
    }
    return header(pos, tag, contentEnd - pos);
  }

  // The siblings first..last, the last one written first.
  bool range(std::int32_t first, std::int32_t last, std::int64_t& pos) {
    // Sibling indices are gathered by following end links and then emitted in reverse, because the
    // encoding grows backwards.
    std::int32_t order[kMaxNodes];
    std::int32_t count = 0;
    for (std::int32_t i = first; i < last; i = nodes[i].end) {
      order[count++] = i;
    }
    while (count > 0) {
      if (!element(order[--count], pos)) {
        return false;
      }
    }
    return true;
  }
};

}  // namespace
}  // namespace vumo::der

// On success the start offset is returned, so the encoding fills out[result..outSize). If out is
// too small, a negative shortfall is returned and nothing is written.
std::int32_t Vumo_derEncode(const char* templ, std::uint8_t* out, std::int32_t outSize, const Vumo_slot* slots) {
  using namespace vumo::der;
  Node nodes[kMaxNodes];
  std::int32_t count = parseTemplate(templ, nodes);
  if (count < 0) {
    return VUMO_E_TEMPLATE;
  }
  if (outSize < 0) {
    return VUMO_E_ARGUMENT;
  }
  Encoder measure{nodes, slots, nullptr};
  std::int64_t size = 0;
  if (!measure.range(0, count, size)) {
    return measure.error;
  }
  size = -size;
  if (size > outSize) {
    // With outSize 10 and an encoding of 14 bytes, -4 is returned.
    return static_cast<std::int32_t>(outSize - size);
  }
  if (out == nullptr) {
    // A null out only measures, and the offset at which the encoding would begin is returned.
    return size == 0 ? outSize : static_cast<std::int32_t>(outSize - size);
  }
  Encoder write{nodes, slots, out};
  std::int64_t pos = outSize;
  if (!write.range(0, count, pos)) {
    return write.error;
  }
  return static_cast<std::int32_t>(pos);
}
