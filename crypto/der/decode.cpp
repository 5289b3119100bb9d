// Matching DER against a template.
#include "vumo/der/template.h"
#include "vumo/der.h"

namespace vumo::der {
namespace {

// Slots may be null, and then a template is only matched and nothing is recorded.
struct Decoder {
  const Node* nodes;
  Vumo_slot* slots;

  // The nodes nested under an absent optional element get tag and length -1 and null data, so
  // callers never read values left in their slots from before.
  void setAbsent(std::int32_t from, std::int32_t to) {
    for (std::int32_t i = from; i < to; ++i) {
      // A node marked skip never writes its slot.
      if (nodes[i].slot >= 0 && !nodes[i].skip && slots != nullptr) {
        Vumo_slot& s = slots[nodes[i].slot];
        s.tag = -1;
        s.length = -1;
        s.data = nullptr;
      }
    }
  }

  void fill(const Node& n, std::int32_t tag, std::int32_t length, const std::uint8_t* data) {
    if (n.slot >= 0 && !n.skip && slots != nullptr) {
      Vumo_slot& s = slots[n.slot];
      s.tag = tag;
      s.length = length;
      s.data = data;
    }
  }

  // Matches the siblings first..last against [p, end); they must use it up.
  std::int32_t range(std::int32_t first, std::int32_t last, const std::uint8_t* p, const std::uint8_t* end) {
    // Each step moves i to n.end, past the node's children, which only the recursive call below
    // matches.
    std::int32_t i = first;
    while (i < last) {
      const Node& n = nodes[i];
      switch (n.kind) {
        case NodeKind::Literal:
          if (p >= end || *p != n.tag) {
            return VUMO_E_MISMATCH;
          }
          ++p;
          break;
        case NodeKind::Rest:
          // Rest takes whatever bytes remain, with tag 0.
          fill(n, 0, static_cast<std::int32_t>(end - p), p);
          p = end;
          break;
        case NodeKind::Tag:
        case NodeKind::Any: {
          // Any accepts any one-byte tag, while Tag must match its byte exactly.
          bool present = p < end && (n.kind == NodeKind::Any || *p == n.tag);
          if (!present) {
            if (!n.optional) {
              return VUMO_E_MISMATCH;
            }
            fill(n, -1, -1, nullptr);
            setAbsent(i + 1, n.end);
            break;
          }
          const std::uint8_t* content = p;
          std::int32_t length = Vumo_derLength(&content, static_cast<std::int32_t>(end - p));
          const std::uint8_t* next = nullptr;
          // A result of -2 is a malformed or overrunning header; -1 means indefinite length, which
          // is allowed only on nodes marked '@'.
          if (length == -2) {
            return VUMO_E_MISMATCH;
          }
          if (length == -1) {
            if (!n.indefinite) {
              return VUMO_E_MISMATCH;
            }
            const std::uint8_t* walk = content;
            // For indefinite content, length counts the bytes before the end-of-contents marker,
            // and next lies past that marker.
            length = Vumo_derIndefinite(nullptr, &walk, static_cast<std::int32_t>(end - content));
            if (length < 0) {
              return VUMO_E_MISMATCH;
            }
            next = walk;
          } else {
            next = content + length;
          }
          // A Whole slot records the header together with the content; the other modes record the
          // content only.
          if (n.slotMode == SlotMode::Whole) {
            fill(n, *p, static_cast<std::int32_t>(next - p), p);
          } else {
            fill(n, *p, length, content);
          }
          if (n.hasContent) {
            // The children must use up exactly the content bytes.
            std::int32_t r = range(i + 1, n.end, content, content + length);
            if (r < 0) {
              return r;
            }
          }
          p = next;
          break;
        }
      }
      i = n.end;
    }
    // Trailing bytes after the last sibling make a mismatch.
    return p == end ? 0 : VUMO_E_MISMATCH;
  }
};

}  // namespace
}  // namespace vumo::der

// On success length is returned; slots must have room for the highest slot number the template
// uses.
std::int32_t Vumo_derDecode(const char* templ, const std::uint8_t* data, std::int32_t length, Vumo_slot* slots) {
  using namespace vumo::der;
  Node nodes[kMaxNodes];
  std::int32_t count = parseTemplate(templ, nodes);
  if (count < 0) {
    return VUMO_E_TEMPLATE;
  }
  // Null data is accepted only with length 0, which matches only a template whose elements are all
  // optional or Rest.
  if (length < 0 || (data == nullptr && length > 0)) {
    return VUMO_E_MISMATCH;
  }
  Decoder d{nodes, slots};
  std::int32_t r = d.range(0, count, data, data + length);
  return r < 0 ? r : length;
}
