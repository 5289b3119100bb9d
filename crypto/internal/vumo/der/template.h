#pragma once
// Templates parsed into a flat tree: each node knows where its subtree ends,
// so siblings are reached by jumping over their descendants.
#include <cstdint>

namespace vumo::der {

enum class NodeKind : std::uint8_t { Tag, Any, Rest, Literal };
enum class SlotMode : std::uint8_t { None, Content, Whole, Writer };

struct Node {
  NodeKind kind;
  std::uint8_t tag;           // Tag: the tag; Literal: the byte
  bool optional;              // ?
  bool indefinite;            // @
  bool skip;                  // :
  bool hasContent;            // (...) follows
  SlotMode slotMode;
  std::int32_t slot;          // -1 without a slot
  std::int32_t end;           // index after the node's last descendant
};

constexpr std::int32_t kMaxNodes = 96;
constexpr std::int32_t kMaxSlot = 255;

// Parses a template; returns the node count, or -1 for a syntax error
// (unknown character, unbalanced brackets, '*' not last in its content,
// modifiers on a literal, too many nodes).
std::int32_t parseTemplate(const char* templ, Node* nodes);

}  // namespace vumo::der
