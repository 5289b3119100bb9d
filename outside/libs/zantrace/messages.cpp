/*
 * Turns an event code and a printf-style argument list into message text. formatInserts walks the
 * caller's format and formats each conversion on its own through formatOne, reading the argument
 * with the type its length modifier names. It collects one string per conversion, with literal
 * text joined to a neighbouring insert. formatMessage looks the code up in kMessages and replaces
 * %1 to %9 in the table text with those inserts; for an unknown code it lists the inserts after an
 * Event 0x header instead.
 */
#include "messages.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zantrace {
namespace {

// One table row: an event code and its text, with %1 to %9 marking where the inserts go.
struct Message {
  std::uint32_t code;
  const char* text;
};

// Codes shared by the whole system. Components add theirs here.
const Message kMessages[] = {
    {0x80020001u, "Unexpected call or error."},
    {0x80020003u, "System call %2 failed with error %1."},
    {0x800200C9u, "Start-up step %1 failed with result %2."},
    {0x800200CFu, "Required configuration key %1 is missing."},
    {0xC0020002u, "Out of memory."},
    {0xC0020005u, "Assertion failed."},
    {0xC002001Bu, "Exception in %1: code %2 (%3) at address %4."},
    // The dialer's events and the texts of the logon results it shows.
    {0x4002033Du, "Connection %1 could not be made; trying the backup connection %2."},
    {0x4002033Eu, "The backup connection %1 lacks its logon values."},
    {0x40020341u, "Redial attempt %1 of %2 in %3 seconds."},
    {0xC0020013u, "The network driver is not configured."},
    {0xC0020014u, "The gateway asks for authorization."},
    {0xC0020015u, "The connection's settings are not valid."},
    {0xC0020017u, "The gateway is not ready for this request."},
    {0xC0020019u, "The gateway does not know this account."},
    {0xC002001Du, "No address is available for this connection."},
    {0xC002001Eu, "The connection's address is in use."},
    {0xC0020109u, "The gateway did not answer in time."},
    {0xC002010Au, "The password was not accepted."},
    {0xC002010Bu, "The gateway answered in a way the client does not understand."},
    {0xC002010Cu, "The gateway is down."},
    {0xC002010Du, "This account was deleted."},
    {0xC002010Fu, "You are connected already."},
    {0xC0020110u, "The network operator refused the logon."},
    {0xC0020320u, "The client and the core are of different versions."},
    {0xC0020338u, "This account is locked."},
    {0xC0020339u, "This account has expired."},
    {0xC0020351u, "The secure session with the gateway could not be established."},
    {0xC0020352u, "The gateway refused the secure session."},
    {0xC0020353u, "The gateway refused the secure session; the certificate check was on."},
};

// Flag characters are copied into the spec as written, so snprintf applies them.
bool isFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}

// Formats one conversion (spec holds it whole, e.g. "%08lX") with the next
// argument of the type it names.
std::string formatOne(std::string spec, char conv, const std::string& length, va_list& args) {
  // Scratch for every conversion but %s; a result longer than 511 characters, e.g. from a width of
  // 1000, is cut there.
  char buf[512];
  buf[0] = '\0';
  // The length modifier picks the va_arg type, since reading an argument as another type is
  // undefined: %lld reads long long, plain %d reads int, and h or hh also read int because such
  // arguments arrive promoted.
  if (conv == 'd' || conv == 'i') {
    if (length == "ll" || length == "q") std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, long long));
    else if (length == "l") std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, long));
    else if (length == "j") std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, std::intmax_t));
    else if (length == "z" || length == "t") std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, std::ptrdiff_t));
    else std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, int));
  } else if (std::strchr("ouxX", conv)) {
    // The unsigned branch mirrors the signed one; here both z and t read size_t.
    if (length == "ll" || length == "q") std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, unsigned long long));
    else if (length == "l") std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, unsigned long));
    else if (length == "j") std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, std::uintmax_t));
    else if (length == "z" || length == "t") std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, std::size_t));
    else std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, unsigned int));
  } else if (std::strchr("eEfFgGaA", conv)) {
    // float arguments arrive promoted to double, so only L needs another type.
    if (length == "L") std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, long double));
    else std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, double));
  } else if (conv == 'c') {
    std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, int));
  } else if (conv == 'p') {
    std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, void*));
  } else if (conv == 's') {
    const char* s = va_arg(args, const char*);
    // Strings may be longer than the scratch buffer.
    int n = std::snprintf(nullptr, 0, spec.c_str(), s ? s : "(null)");
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, spec.c_str(), s ? s : "(null)");
    return out;
  } else if (conv == 'n') {
    (void)va_arg(args, void*);
    // %n would make snprintf store into the caller's memory; its pointer is still consumed so
    // later conversions read the right arguments, and a marker text takes its place.
    return "(%n refused)";
  } else {
    return spec;  // not a conversion we know: shown as written
  }
  return buf;
}

}  // namespace

const char* messageText(std::uint32_t code) {
  for (const auto& m : kMessages)
    if (m.code == code) return m.text;
  return nullptr;
}

std::vector<std::string> formatInserts(const char* format, va_list args) {
  std::vector<std::string> inserts;
  if (!format) return inserts;
  va_list ap;
  // Working on a copy leaves the caller's list unread; the copy is ended before returning.
  va_copy(ap, args);
  std::string pending;  // literal text before the first conversion
  for (const char* p = format; *p;) {
    if (*p != '%') {
      (inserts.empty() ? pending : inserts.back()) += *p++;
      continue;
    }
    if (p[1] == '%') {
      (inserts.empty() ? pending : inserts.back()) += '%';
      p += 2;
      continue;
    }
    std::string spec = "%";
    ++p;
    while (isFlag(*p)) spec += *p++;
    if (*p == '*') {
      // A * width or precision takes the next int argument and writes it into the spec as digits,
      // so formatOne sees a plain spec: %*d with 5 and 42 becomes %5d.
      spec += std::to_string(va_arg(ap, int));
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') spec += *p++;
    }
    if (*p == '.') {
      spec += *p++;
      if (*p == '*') {
        spec += std::to_string(va_arg(ap, int));
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') spec += *p++;
      }
    }
    std::string length;
    while (*p && std::strchr("hlqjztL", *p)) length += *p++;
    if (!*p) break;  // a format cut short: the rest is dropped
    // Whatever follows the length is taken as the conversion; formatOne shows ones it does not
    // know as written.
    char conv = *p++;
    spec += length;
    spec += conv;
    std::string text = formatOne(spec, conv, length, ap);
    // Text before the first conversion is put in front of the first insert rather than becoming an
    // insert of its own.
    if (inserts.empty() && !pending.empty()) text = pending + text;
    inserts.push_back(std::move(text));
  }
  // A format with no conversions gives one insert holding its literal text; an empty format gives
  // none.
  if (inserts.empty() && !pending.empty()) inserts.push_back(pending);
  va_end(ap);
  return inserts;
}

std::string formatMessage(std::uint32_t code, const char* format, va_list args) {
  std::vector<std::string> inserts = formatInserts(format, args);
  const char* text = messageText(code);
  std::string out;
  if (!text) {
    char head[32];
    // E.g. 0x80021111 with inserts -1 and 18 gives "Event 0x80021111: -1, 18".
    std::snprintf(head, sizeof head, "Event 0x%08X", code);
    out = head;
    for (std::size_t i = 0; i < inserts.size(); ++i) {
      out += i == 0 ? ": " : ", ";
      out += inserts[i];
    }
    return out;
  }
  for (const char* p = text; *p; ++p) {
    // Only one digit after % counts, so at most nine inserts can be named, and %10 reads as %1
    // followed by 0.
    if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
      // Placeholders count from 1: %2 takes inserts[1].
      std::size_t n = static_cast<std::size_t>(p[1] - '1');
      if (n < inserts.size()) out += inserts[n];
      else out.append(p, 2);  // no such insert: left visible
      // Skips the digit just used.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace zantrace
