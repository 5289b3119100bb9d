#pragma once
// What crosses between the client API and the core: WM_COPYDATA blocks.
// A request goes to the core's window with wParam the client's receiving
// window; the core's answer to the send is the call's eRC (low 32 bits) and,
// for an interface open, the interface handle (high 32 bits). Events go to
// the client's receiving window the same way. Every field is read within the
// block's length: a block that does not parse is refused.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zan/msgcodes.h"

namespace zanapi::wire {

// The class and titles of the windows involved.
inline constexpr const char* kCoreClass = "SuperCoolCWndClass";
inline constexpr const char* kCoreTitle = "Vrk Telvane";
inline constexpr const char* kClientClass = "ZanApiClient";

// Request operations, by the event code that answers them where one does:
// the codes are the message codes' own, so the two cannot drift apart.
enum Op : std::uint32_t {
  kOpOpenApi = eMsg_OpenApi,
  kOpCloseApi = eMsg_CloseApi,
  kOpConnectionInfo = eMsg_ConnectionInfo,
  kOpOpenInterface = eMsg_OpenInterface,
  kOpCapabilities = eMsg_NetworkCapabilities,
  kOpSignalStrength = eMsg_SignalStrength,
  kOpRedial = eMsg_RedialAttempt,
  kOpLogon = eMsg_Logon,
  kOpLogoff = eMsg_Logoff,
  kOpAuthenticate = eMsg_RadiusAuthentication,
  kOpChangePassword = eMsg_ChangePassword,
  kOpShutdown = eMsg_Shutdown,
  kOpActiveInterface = eMsg_SetActiveInterface,
};

// The most texts a request carries, and the longest text in characters.
inline constexpr std::size_t kMaxTexts = 4;
inline constexpr std::size_t kMaxTextChars = 8192;
// Where event 262 keeps the connection name (zanapi/readers.h reads it).
inline constexpr std::size_t kConnectionNameAt = 32;
// The most data bytes an event carries: enough for the longest text a
// request takes, terminated, behind event 262's state, so that a name the
// core takes comes back whole.
inline constexpr std::uint32_t kMaxEventData = kConnectionNameAt + 2 * (kMaxTextChars + 1);

struct Request {
  std::uint32_t op = 0;
  std::uint32_t value = 0;  // the version, or the interface handle
  std::vector<std::u16string> texts;
  std::vector<bool> present;  // false: the caller passed a null text
};

struct Event {
  std::int32_t code = 0;
  std::int32_t result = 0;
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
  std::vector<std::uint8_t> data;
};

namespace detail {
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + 4);
}
inline bool get32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  std::memcpy(&v, in.data(), 4);
  in.remove_prefix(4);
  return true;
}
}  // namespace detail

inline std::vector<std::uint8_t> encode(const Request& r) {
  std::vector<std::uint8_t> out;
  detail::put32(out, r.op);
  detail::put32(out, r.value);
  detail::put32(out, static_cast<std::uint32_t>(r.texts.size()));
  for (std::size_t i = 0; i < r.texts.size(); ++i) {
    const bool present = i < r.present.size() ? r.present[i] : true;
    detail::put32(out, present ? static_cast<std::uint32_t>(r.texts[i].size()) : 0xFFFFFFFFu);
    if (!present) continue;
    const auto* p = reinterpret_cast<const std::uint8_t*>(r.texts[i].data());
    out.insert(out.end(), p, p + 2 * r.texts[i].size());
  }
  return out;
}

inline std::optional<Request> decodeRequest(const void* data, std::size_t size) {
  if (data == nullptr) return std::nullopt;
  std::string_view in(static_cast<const char*>(data), size);
  Request r;
  std::uint32_t count = 0;
  if (!detail::get32(in, r.op) || !detail::get32(in, r.value) || !detail::get32(in, count)) return std::nullopt;
  if (count > kMaxTexts) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t chars = 0;
    if (!detail::get32(in, chars)) return std::nullopt;
    if (chars == 0xFFFFFFFFu) {
      r.texts.emplace_back();
      r.present.push_back(false);
      continue;
    }
    if (chars > kMaxTextChars || in.size() < 2ull * chars) return std::nullopt;
    std::u16string text(chars, u'\0');
    std::memcpy(text.data(), in.data(), 2ull * chars);
    in.remove_prefix(2ull * chars);
    r.texts.push_back(std::move(text));
    r.present.push_back(true);
  }
  if (!in.empty()) return std::nullopt;
  return r;
}

inline std::vector<std::uint8_t> encode(const Event& e) {
  std::vector<std::uint8_t> out;
  detail::put32(out, static_cast<std::uint32_t>(e.code));
  detail::put32(out, static_cast<std::uint32_t>(e.result));
  detail::put32(out, static_cast<std::uint32_t>(e.value1));
  detail::put32(out, static_cast<std::uint32_t>(e.value2));
  detail::put32(out, static_cast<std::uint32_t>(e.data.size()));
  out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

inline std::optional<Event> decodeEvent(const void* data, std::size_t size) {
  if (data == nullptr) return std::nullopt;
  std::string_view in(static_cast<const char*>(data), size);
  std::uint32_t code = 0, result = 0, v1 = 0, v2 = 0, length = 0;
  if (!detail::get32(in, code) || !detail::get32(in, result) || !detail::get32(in, v1) || !detail::get32(in, v2) ||
      !detail::get32(in, length)) {
    return std::nullopt;
  }
  if (length > kMaxEventData || length != in.size()) return std::nullopt;
  Event e;
  e.code = static_cast<std::int32_t>(code);
  e.result = static_cast<std::int32_t>(result);
  e.value1 = static_cast<std::int32_t>(v1);
  e.value2 = static_cast<std::int32_t>(v2);
  e.data.assign(in.begin(), in.end());
  return e;
}

// The answer to a request's send: rc in the low half, a handle in the high.
inline std::intptr_t packAnswer(std::int32_t rc, std::uint32_t handle = 0) {
  return static_cast<std::intptr_t>((static_cast<std::uint64_t>(handle) << 32) | static_cast<std::uint32_t>(rc));
}
inline std::int32_t answerRc(std::intptr_t answer) {
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(answer) & 0xFFFFFFFFu);
}
inline std::uint32_t answerHandle(std::intptr_t answer) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(answer) >> 32);
}

}  // namespace zanapi::wire
