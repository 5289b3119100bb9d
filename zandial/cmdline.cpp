/*
 * Splits the dialer's command line into logon values, switches and a trailing connection name, and
 * keeps the password out of memory that outlives its use. ParseCommandLine and
 * WipePasswordArguments share classify and the same blank-separated word rules, so both stop at
 * the same word where the name begins. CommandLine wipes its password on move, reassignment and
 * destruction, and WipeString zeroes bytes through a volatile pointer before clearing.
 */
#include "cmdline.h"

#include <cstring>
#include <utility>

namespace zandial {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void wipeBytes(char* p, std::size_t n) {
  // Writing through volatile keeps the compiler from dropping stores to memory that is freed or
  // cleared right after.
  volatile char* v = p;
  for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

// Wide characters a UTF-8 text takes: four-byte sequences need two.
std::size_t wideLength(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) add nothing; a lead byte of 0xF0 or above counts as a
    // surrogate pair. "é" (C3 A9) counts 1, and a four-byte sequence counts 2.
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

enum class Option { None, Account, Password, OrgUnit, Exit, Save };

// The option a whole word is, and where its value starts.
Option classify(std::string_view word, std::size_t& valueAt) {
  // Switches and non-options leave valueAt at the word's end, so their value is empty.
  valueAt = word.size();
  if (word == "/x") return Option::Exit;
  if (word == "/s") return Option::Save;
  // Matching is case-sensitive: "/U:bob" and "/q:x" are not options and begin the name.
  if (word.size() >= 3 && word[0] == '/' && word[2] == ':') {
    valueAt = 3;
    switch (word[1]) {
      case 'u':
        return Option::Account;
      case 'p':
        return Option::Password;
      case 'o':
        return Option::OrgUnit;
      default:
        break;
    }
  }
  return Option::None;
}

}  // namespace

// Members are default-initialised first, so the assignment below wipes an empty password.
CommandLine::CommandLine(CommandLine&& other) noexcept { *this = std::move(other); }

CommandLine& CommandLine::operator=(CommandLine&& other) noexcept {
  if (this == &other) return *this;
  // The old password is zeroed before its buffer is overwritten or released.
  WipeString(password);
  accountId = std::move(other.accountId);
  // Moving a short text copies its bytes; the source is wiped, not left.
  password = other.password;
  WipeString(other.password);
  orgUnit = std::move(other.orgUnit);
  name = std::move(other.name);
  autoConnect = other.autoConnect;
  exitWhenDone = other.exitWhenDone;
  savePassword = other.savePassword;
  valueRefused = other.valueRefused;
  nameTooLong = other.nameTooLong;
  tooLongName = std::move(other.tooLongName);
  notes = std::move(other.notes);
  return *this;
}

CommandLine::~CommandLine() { WipeString(password); }

void WipeString(std::string& text) {
  // Only size bytes are zeroed; spare capacity beyond them is left as it was.
  wipeBytes(text.data(), text.size());
  text.clear();
}

CommandLine ParseCommandLine(std::string_view line) {
  CommandLine out;
  std::size_t pos = 0;
  while (true) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos == line.size()) break;
    std::size_t end = pos;
    while (end < line.size() && !isBlank(line[end])) ++end;
    const std::string_view word = line.substr(pos, end - pos);
    std::size_t valueAt = 0;
    const Option option = classify(word, valueAt);
    if (option == Option::None) {
      // The name keeps its inner blanks and loses only trailing ones: "/u:bob My Dial  " gives
      // accountId "bob" and name "My Dial".
      std::size_t last = line.size();
      while (last > pos && isBlank(line[last - 1])) --last;
      const std::string_view name = line.substr(pos, last - pos);
      // The limit is in bytes, matching what the store keeps as a section name.
      if (name.size() > kConnectionNameMax) {
        out.nameTooLong = true;
        out.tooLongName = name;
        out.notes.push_back("connection name of " + std::to_string(name.size()) + " bytes is too long");
      } else {
        out.name = name;
      }
      break;
    }
    pos = end;
    const std::string_view value = word.substr(valueAt);
    std::string* field = nullptr;
    const char* tag = nullptr;
    switch (option) {
      case Option::Account:
        field = &out.accountId, tag = "/u";
        break;
      case Option::Password:
        field = &out.password, tag = "/p";
        break;
      case Option::OrgUnit:
        field = &out.orgUnit, tag = "/o";
        break;
      case Option::Exit:
        out.exitWhenDone = true;
        out.autoConnect = true;
        out.notes.emplace_back("/x detected");
        continue;
      case Option::Save:
        out.savePassword = true;
        out.notes.emplace_back("/s detected");
        continue;
      case Option::None:
        break;
    }
    // tag is set here, because only the three value options reach this line.
    out.notes.push_back(std::string(tag) + " detected");
    if (wideLength(value) > kLogonValueMax) {
      // A refused value also erases one an earlier option of the same kind set, so no partial
      // logon is tried.
      WipeString(*field);
      out.valueRefused = true;
      out.notes.push_back(std::string(tag) + " value too long, ignored");
      continue;
    }
    // A repeated /p: has its earlier bytes zeroed before they are replaced.
    if (option == Option::Password) WipeString(*field);
    field->assign(value);
    // Even an empty value, as in "/u:", turns on autoConnect.
    out.autoConnect = true;
  }
  // A refused value is asked for in the logon dialog rather than tried.
  if (out.valueRefused) out.autoConnect = false;
  return out;
}

std::string JoinArguments(int argc, const char* const* argv) {
  std::string line;
  // argv[0] is skipped. Blanks inside an argument are not quoted, so the parser splits on them
  // just as on the joints.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

int WipePasswordArguments(int argc, char** argv) {
  int wiped = 0;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (arg == nullptr) continue;
    // The length is taken once, before wiping. Zeroed bytes shorten what strlen would see, but
    // scanning continues to the original end.
    const std::size_t size = std::strlen(arg);
    std::size_t pos = 0;
    while (true) {
      while (pos < size && isBlank(arg[pos])) ++pos;
      if (pos == size) break;
      std::size_t end = pos;
      while (end < size && !isBlank(arg[end])) ++end;
      std::size_t valueAt = 0;
      const Option option = classify(std::string_view(arg + pos, end - pos), valueAt);
      // The name has begun: nothing after it is an option.
      if (option == Option::None) return wiped;
      // An empty "/p:" has nothing to wipe and is not counted.
      if (option == Option::Password && end > pos + valueAt) {
        // Only the value bytes become zero; "/p:" and every other byte stay in place.
        wipeBytes(arg + pos + valueAt, end - pos - valueAt);
        ++wiped;
      }
      pos = end;
    }
  }
  return wiped;
}

}  // namespace zandial
