/*
 * Template text is parsed into a flat array of Nodes. Each node's end index points past its
 * descendants, so siblings are reached by jumping from one end to the next. A tag is two hex
 * digits, X means any tag and * means the rest. The suffixes ?, @, : and [n], [n+] or [n&] mark a
 * node as optional, indefinite, skipped or bound to a slot, and parentheses enclose its contents.
 * A bare tag with no suffix or contents becomes a literal byte.
 */
#include "vumo/der/template.h"

namespace vumo::der {
namespace {

struct Parser {
  const char* s;
  Node* nodes;
  std::int32_t count = 0;

  char peek() {
    // Spaces are ignored between tokens, and also between a tag's two hex digits.
    while (*s == ' ') {
      ++s;
    }
    return *s;
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  // Parses elements up to ')' (inner) or the end of the template.
  bool sequence(bool inner) {
    for (;;) {
      char c = peek();
      // The end of the text is accepted only at the top level, and ')' only inside contents.
      if (c == '\0') {
        return !inner;
      }
      if (c == ')') {
        return inner;
      }
      if (!element()) {
        return false;
      }
    }
  }

  bool element() {
    if (count >= kMaxNodes) {
      return false;
    }
    std::int32_t index = count++;
    Node& n = nodes[index];
    // A new node starts with no slot (-1) and the content slot mode off.
    n = Node{NodeKind::Tag, 0, false, false, false, false, SlotMode::None, -1, 0};
    char c = peek();
    if (c == 'X') {
      n.kind = NodeKind::Any;
      ++s;
    } else if (c == '*') {
      n.kind = NodeKind::Rest;
      ++s;
    } else {
      int hi = hexValue(c);
      ++s;
      int lo = hexValue(peek());
      if (hi < 0 || lo < 0) {
        return false;
      }
      ++s;
      n.tag = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    bool modified = false;
    for (;;) {
      c = peek();
      if (c == '?') {
        n.optional = true;
      } else if (c == '@') {
        n.indefinite = true;
      } else if (c == ':') {
        n.skip = true;
      } else if (c == '[') {
        ++s;
        std::int32_t slot = 0;
        bool digits = false;
        // The slot number is decimal and is rejected once it exceeds kMaxSlot.
        while (peek() >= '0' && *s <= '9') {
          slot = slot * 10 + (*s - '0');
          digits = true;
          if (slot > kMaxSlot) {
            return false;
          }
          ++s;
        }
        n.slotMode = SlotMode::Content;
        if (peek() == '+') {
          n.slotMode = SlotMode::Whole;
          ++s;
        } else if (*s == '&') {
          n.slotMode = SlotMode::Writer;
          ++s;
        }
        // A second [..] on the same node fails, because its slot is already set.
        if (!digits || peek() != ']' || n.slot >= 0) {
          return false;
        }
        n.slot = slot;
      } else {
        break;
      }
      modified = true;
      // This steps over the modifier character or the closing ']'.
      ++s;
    }
    if (peek() == '(') {
      if (n.kind == NodeKind::Rest) {
        return false;
      }
      ++s;
      n.hasContent = true;
      if (!sequence(true)) {
        return false;
      }
      ++s;  // ')'
    } else if (!modified && n.kind == NodeKind::Tag) {
      n.kind = NodeKind::Literal;
    }
    // Because count has grown past the children, nodes index+1 to end-1 are this node's
    // descendants.
    n.end = count;
    if (n.kind == NodeKind::Rest) {
      // The rest of a content can only be the last thing in it.
      c = peek();
      if (c != ')' && c != '\0') {
        return false;
      }
    }
    return true;
  }
};

}  // namespace

// The node count is returned, or -1 on a syntax error; nodes must have room for kMaxNodes.
std::int32_t parseTemplate(const char* templ, Node* nodes) {
  if (templ == nullptr) {
    return -1;
  }
  Parser p{templ, nodes};
  if (!p.sequence(false)) {
    return -1;
  }
  return p.count;
}

}  // namespace vumo::der
