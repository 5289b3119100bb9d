/*
 * Turns C++ headers into a table of named integers and uses that table to rewrite a resource
 * script. HeaderLexer splits a header into tokens, skipping comments, preprocessor lines and the
 * insides of literals. HeaderParser walks those tokens scope by scope and adds each integer
 * constant and enumerator to a shared Constants map under its namespace-qualified name.
 * expandScript copies the script character by character, and at each #include line it asks the
 * HeaderReader for the header and feeds it to collectConstants. The map therefore grows in script
 * order, so a qualified name resolves only below the include that declares it. Any failure clears
 * the output text and reports the script's file and line.
 */
#include "rcc.h"

#include <cctype>
#include <limits>
#include <set>

namespace rcc {

namespace {

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// ---- Headers: just enough C++ to find namespaces, enums and constants ----

struct Tok {
  // The kind decides how the parser reads a token: Ident for words, Number for whole pp-numbers,
  // Literal for a whole quoted or raw string, and Punct for single characters or "::".
  enum Kind { Ident, Number, Literal, Punct } kind = Punct;
  std::string text;
  int line = 1;
};

class HeaderLexer {
 public:
  explicit HeaderLexer(std::string_view s) : s_(s) {}

  std::vector<Tok> run() {
    // A '#' starts a directive only when nothing but blanks or comments comes before it on its
    // line, so a '#' inside an expression stays a token.
    bool lineStart = true;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        ++i_;
        lineStart = true;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++i_;
      } else if (c == '#' && lineStart) {
        // The directive's text is dropped, so #define values never become constants.
        directive();
      } else if (s_.substr(i_, 2) == "//") {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (s_.substr(i_, 2) == "/*") {
        const std::size_t end = s_.find("*/", i_ + 2);
        // An unclosed block comment runs to the end of the text; skipTo still counts its newlines
        // so later tokens keep their right line numbers.
        skipTo(end == std::string_view::npos ? s_.size() : end + 2);
      } else {
        lineStart = false;
        token();
      }
    }
    // Moves the tokens out, so run is meant to be called once per lexer.
    return std::move(out_);
  }

 private:
  void skipTo(std::size_t stop) {
    for (; i_ < stop; ++i_) line_ += s_[i_] == '\n';
  }

  // A preprocessor line, continued by a backslash at its end.
  void directive() {
    // Stops at the newline without taking it, so run still counts that line and sets lineStart
    // again; a backslash-newline pair continues the directive and is counted here instead.
    while (i_ < s_.size() && s_[i_] != '\n') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        ++line_;
        i_ += 2;
      } else {
        ++i_;
      }
    }
  }

  void push(Tok::Kind kind, std::size_t start, int line) {
    out_.push_back({kind, std::string(s_.substr(start, i_ - start)), line});
  }

  void token() {
    const std::size_t start = i_;
    const int line = line_;
    const char c = s_[i_];
    if (identStart(c)) {
      while (i_ < s_.size() && identChar(s_[i_])) ++i_;
      const std::string_view word = s_.substr(start, i_ - start);
      // A raw string can hold quotes and the word "constexpr" without being read as code, so it
      // must be skipped to its own closing delimiter.
      if (i_ < s_.size() && s_[i_] == '"' && (word == "R" || word == "LR" || word == "uR" || word == "UR" ||
                                             word == "u8R")) {
        rawString();
        return push(Tok::Literal, start, line);
      }
      // An encoding prefix such as u8 before a quote makes one Literal with its string, not an
      // Ident followed by a Literal.
      if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'') &&
          (word == "L" || word == "u" || word == "U" || word == "u8")) {
        quoted(s_[i_]);
        return push(Tok::Literal, start, line);
      }
      return push(Tok::Ident, start, line);
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      ++i_;
      while (i_ < s_.size()) {
        const char d = s_[i_];
        const char before = s_[i_ - 1];
        // Takes a whole pp-number, e.g. "0x800200CFu", "1.5" or "1e+5", as one token, so
        // integerLiteral can later reject the ones that are not integers.
        if (identChar(d) || d == '.') {
          ++i_;
        } else if (d == '\'' && i_ + 1 < s_.size() && identChar(s_[i_ + 1])) {
          ++i_;  // a digit separator
        } else if ((d == '+' || d == '-') && (before == 'e' || before == 'E' || before == 'p' || before == 'P')) {
          ++i_;
        } else {
          break;
        }
      }
      return push(Tok::Number, start, line);
    }
    if (c == '"' || c == '\'') {
      quoted(c);
      return push(Tok::Literal, start, line);
    }
    // "::" is one token so namespaceName and declaration can spot qualified names.
    if (c == ':' && s_.substr(i_, 2) == "::") {
      i_ += 2;
      return push(Tok::Punct, start, line);
    }
    ++i_;
    push(Tok::Punct, start, line);
  }

  void quoted(char quote) {
    ++i_;
    // An unclosed quote ends at its line's end, so one bad literal cannot swallow the rest of the
    // header.
    while (i_ < s_.size() && s_[i_] != quote && s_[i_] != '\n') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
        line_ += s_[i_ + 1] == '\n';
        i_ += 2;
      } else {
        ++i_;
      }
    }
    if (i_ < s_.size() && s_[i_] == quote) ++i_;
  }

  // R"delim( ... )delim"
  void rawString() {
    const std::size_t open = s_.find('(', i_);
    if (open == std::string_view::npos) return skipTo(s_.size());
    // For R"xy(...)xy" the delimiter is the text between the quote at i_ and the '(' and gives the
    // closing ")xy\""; when there is no '(' or no closer, the rest of the text is skipped.
    const std::string close = ")" + std::string(s_.substr(i_ + 1, open - i_ - 1)) + "\"";
    const std::size_t end = s_.find(close, open);
    skipTo(end == std::string_view::npos ? s_.size() : end + close.size());
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int line_ = 1;
  std::vector<Tok> out_;
};

// An integer literal with its suffixes and digit separators; nothing for
// anything else (a float, a user-defined literal, a number too large).
std::optional<std::int64_t> integerLiteral(const std::string& text) {
  std::string t;
  for (const char c : text)
    if (c != '\'') t += c;
  while (!t.empty() && std::string_view("uUlLzZ").find(t.back()) != std::string_view::npos) t.pop_back();
  if (t.empty()) return std::nullopt;
  unsigned base = 10;
  std::size_t i = 0;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'b' || t[1] == 'B')) {
    base = 2;
    i = 2;
  } else if (t.size() > 1 && t[0] == '0') {
    base = 8;
    i = 1;
  }
  std::uint64_t v = 0;
  for (; i < t.size(); ++i) {
    // Lowercasing lets 'A'-'F' be hex digits; any other letter, a '.' or an 'x' after the prefix
    // makes the text no integer.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[i])));
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // Letters past the base fail here, e.g. the 'e' of "1e5" is digit 14, too large for base 10.
    if (digit >= base) return std::nullopt;
    // Checks that v * base + digit stays within INT64_MAX before computing it, so values up to
    // 2^63-1 pass and any larger one gives nothing.
    if (v > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / base)
      return std::nullopt;
    v = v * base + digit;
  }
  return static_cast<std::int64_t>(v);
}

bool isPunct(const Tok& t, std::string_view p) { return t.kind == Tok::Punct && t.text == p; }
bool isIdent(const Tok& t, std::string_view w) { return t.kind == Tok::Ident && t.text == w; }

// An initializer the tool understands: an integer, perhaps signed.
std::optional<std::int64_t> integerValue(const std::vector<Tok>& init) {
  if (init.size() == 1 && init[0].kind == Tok::Number) return integerLiteral(init[0].text);
  if (init.size() == 2 && init[1].kind == Tok::Number && (isPunct(init[0], "-") || isPunct(init[0], "+"))) {
    const auto v = integerLiteral(init[1].text);
    if (!v) return std::nullopt;
    // Negating is defined because v is never above INT64_MAX; an initializer like "- 5" gives -5.
    return isPunct(init[0], "-") ? -*v : *v;
  }
  return std::nullopt;
}

// Splits tokens at the commas outside brackets.
std::vector<std::vector<Tok>> splitAtCommas(const std::vector<Tok>& toks) {
  // Starts with one empty part, so a list with no commas comes back as a single part.
  std::vector<std::vector<Tok>> parts(1);
  int depth = 0;
  for (const Tok& t : toks) {
    if (isPunct(t, "(") || isPunct(t, "[") || isPunct(t, "{")) ++depth;
    if (isPunct(t, ")") || isPunct(t, "]") || isPunct(t, "}")) --depth;
    if (depth == 0 && isPunct(t, ",")) {
      parts.emplace_back();
    } else {
      parts.back().push_back(t);
    }
  }
  return parts;
}

class HeaderParser {
 public:
  HeaderParser(std::vector<Tok> toks, const std::string& file, Constants& out)
      : toks_(std::move(toks)), file_(file), out_(out) {}

  std::optional<std::string> run() {
    if (!scope("", true)) return error_;
    return std::nullopt;
  }

 private:
  // The body of a namespace (or of the file), up to its closing brace.
  bool scope(const std::string& prefix, bool file) {
    std::vector<Tok> stmt;
    while (pos_ < toks_.size()) {
      const Tok& t = toks_[pos_++];
      // A '}' at file scope has no namespace to close and only ends the statement so far; inside a
      // namespace it returns to the caller.
      if (isPunct(t, "}")) {
        if (!file) return true;
        stmt.clear();
      } else if (isPunct(t, ";")) {
        // Each ';' ends a statement; declarations that fail only do so because a name took a
        // second value.
        if (!declaration(stmt, prefix)) return false;
        stmt.clear();
      } else if (isPunct(t, "{")) {
        bool ok = true;
        // An unnamed namespace gives "" and so adds its names to the enclosing prefix.
        if (const auto ns = namespaceName(stmt)) {
          ok = scope(prefix + *ns, false);
        } else if (stmt.size() == 2 && isIdent(stmt[0], "extern") && stmt[1].kind == Tok::Literal) {
          ok = scope(prefix, false);
        } else if (!stmt.empty() && (isIdent(stmt[0], "enum") ||
                                     (stmt.size() > 1 && isIdent(stmt[0], "typedef") && isIdent(stmt[1], "enum")))) {
          ok = enumerators(stmt, prefix);
        } else {
          // Also skips braced initializers such as "= {1, 2}", so arrays declared that way never
          // become constants.
          skipBlock();  // a class, a function, an initializer: nothing of ours inside
        }
        if (!ok) return false;
        stmt.clear();
      } else {
        stmt.push_back(t);
      }
    }
    return true;
  }

  void skipBlock() {
    // Starts at depth 1 because the opening brace was already taken; pos_ ends just past the
    // matching '}'.
    for (int depth = 1; pos_ < toks_.size() && depth > 0; ++pos_) {
      if (isPunct(toks_[pos_], "{")) ++depth;
      if (isPunct(toks_[pos_], "}")) --depth;
    }
  }

  // "namespace a::b" (perhaps inline) as "a::b::"; "" for an unnamed one.
  static std::optional<std::string> namespaceName(const std::vector<Tok>& stmt) {
    std::size_t i = 0;
    if (i < stmt.size() && isIdent(stmt[i], "inline")) ++i;
    if (i >= stmt.size() || !isIdent(stmt[i], "namespace")) return std::nullopt;
    std::string name;
    for (++i; i < stmt.size(); ++i) {
      // Allows "namespace a::inline b"; the inline namespace's name is still part of the prefix,
      // as in "e::v1::W".
      if (isIdent(stmt[i], "inline")) continue;
      if (stmt[i].kind != Tok::Ident) return std::nullopt;
      name += stmt[i].text + "::";
      // Stops after the last name, so "a::b" gives "a::b::"; between names only "::" is accepted.
      if (++i == stmt.size()) break;
      if (!isPunct(stmt[i], "::")) return std::nullopt;
    }
    return name;
  }

  bool enumerators(const std::vector<Tok>& head, const std::string& prefix) {
    // The caller makes sure head is not empty and starts with "enum" or "typedef enum".
    std::size_t i = isIdent(head[0], "typedef") ? 2 : 1;
    const bool scoped = i < head.size() && (isIdent(head[i], "class") || isIdent(head[i], "struct"));
    if (scoped) ++i;
    std::string name;
    // The enum's name is the last identifier before the ':' of an underlying type, e.g. "Mode" in
    // "enum class Mode : unsigned"; an enum with no name leaves it empty.
    for (; i < head.size() && !isPunct(head[i], ":"); ++i)
      if (head[i].kind == Tok::Ident) name = head[i].text;
    // The body's tokens, to its closing brace.
    std::vector<Tok> body;
    for (int depth = 1; pos_ < toks_.size(); ++pos_) {
      const Tok& t = toks_[pos_];
      if (isPunct(t, "{")) ++depth;
      if (isPunct(t, "}") && --depth == 0) break;
      body.push_back(t);
    }
    // Steps past the enum's closing brace; the ';' that follows then reaches declaration as an
    // empty statement.
    ++pos_;
    std::optional<std::int64_t> next = 0;
    for (const auto& entry : splitAtCommas(body)) {
      // A part that does not begin with a name, such as the empty one after a trailing comma, is
      // skipped without moving the count.
      if (entry.empty() || entry[0].kind != Tok::Ident) continue;
      std::optional<std::int64_t> value = next;
      for (std::size_t k = 1; k < entry.size(); ++k) {
        if (isPunct(entry[k], "=")) {
          value = integerValue(std::vector<Tok>(entry.begin() + static_cast<std::ptrdiff_t>(k) + 1, entry.end()));
          break;
        }
      }
      // After an enumerator whose value is unknown, the following ones with no value of their own
      // stay unknown too, e.g. "kUnknown = kSum, kAfterUnknown" defines neither until "kKnownAgain
      // = 12" starts the count again.
      next = value ? std::optional<std::int64_t>(*value + 1) : std::nullopt;
      if (!value) continue;  // a value the tool cannot work out: the name stays unknown
      // An unscoped enumerator is named in the enclosing namespace and, when the enum has a name,
      // under that name too; a scoped one only under its enum's name.
      if (!scoped && !define(prefix + entry[0].text, *value, entry[0].line)) return false;
      if (!name.empty() && !define(prefix + name + "::" + entry[0].text, *value, entry[0].line)) return false;
    }
    return true;
  }

  // "[inline] constexpr|const <type> NAME = <integer>[, NAME = <integer>]...;"
  bool declaration(const std::vector<Tok>& stmt, const std::string& prefix) {
    // Aliases and templates never declare a constant that the tool reads.
    if (stmt.empty() || isIdent(stmt[0], "using") || isIdent(stmt[0], "typedef") || isIdent(stmt[0], "template"))
      return true;
    bool constant = false;
    // Only statements with const or constexpr somewhere are read, so plain variables are left
    // alone.
    for (const Tok& t : stmt) constant = constant || isIdent(t, "constexpr") || isIdent(t, "const");
    if (!constant) return true;
    const auto parts = splitAtCommas(stmt);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const auto& part = parts[p];
      // The '=' outside brackets: one inside is a default argument.
      std::size_t eq = 0;
      // Finds the first '=' outside brackets; in "void f(const int defaulted = 3)" the '=' sits
      // inside parentheses, eq reaches the end, and no constant is taken.
      for (int depth = 0; eq < part.size() && !(depth == 0 && isPunct(part[eq], "=")); ++eq) {
        if (isPunct(part[eq], "(") || isPunct(part[eq], "[")) ++depth;
        if (isPunct(part[eq], ")") || isPunct(part[eq], "]")) --depth;
      }
      // The first declarator has its type before the name.
      if (eq == part.size() || eq < (p == 0 ? 2u : 1u)) continue;
      const Tok& name = part[eq - 1];
      // A qualified name before '=' defines a member elsewhere and is skipped.
      if (name.kind != Tok::Ident || (eq >= 2 && isPunct(part[eq - 2], "::"))) continue;
      const auto value =
          integerValue(std::vector<Tok>(part.begin() + static_cast<std::ptrdiff_t>(eq) + 1, part.end()));
      if (value && !define(prefix + name.text, *value, name.line)) return false;
    }
    return true;
  }

  bool define(const std::string& name, std::int64_t value, int line) {
    const std::string where = file_ + ":" + std::to_string(line);
    // emplace keeps the first entry; the same value again, as from a header read twice, is
    // accepted.
    const auto [it, added] = out_.emplace(name, Constant{value, where});
    if (added || it->second.value == value) return true;
    // The message names the new place first and the first place second, so the value already
    // stored stays.
    error_ = where + ": '" + name + "' is " + std::to_string(value) + " here but " +
             std::to_string(it->second.value) + " at " + it->second.where;
    return false;
  }

  std::vector<Tok> toks_;
  std::size_t pos_ = 0;
  // Holds a reference, so the file name must outlive the parser; collectConstants keeps the parser
  // within its own call.
  const std::string& file_;
  Constants& out_;
  std::string error_;
};

// ---- Scripts ----

// The file name of `#include "name"` (the line after its '#'); the error
// when the line is an include that is not written that way.
std::optional<std::string> includeName(std::string_view rest, std::string& error) {
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r')) ++i;
  };
  blanks();
  // "include" must end at a non-identifier character, so a directive such as "#include_next" is
  // passed through unread rather than failing.
  if (rest.substr(i, 7) != "include" || (i + 7 < rest.size() && identChar(rest[i + 7]))) return std::nullopt;
  i += 7;
  blanks();
  const std::size_t close = i < rest.size() && rest[i] == '"' ? rest.find('"', i + 1) : std::string_view::npos;
  // Rejects angle brackets, a missing closing quote and the empty name "".
  if (close == std::string_view::npos || close == i + 1) {
    error = "#include wants a file name in quotes";
    return std::nullopt;
  }
  const std::string name(rest.substr(i + 1, close - i - 1));
  i = close + 1;
  blanks();
  // Only blanks or a "//" comment may follow the closing quote.
  if (i < rest.size() && rest.substr(i, 2) != "//") {
    error = "unexpected text after #include \"" + name + "\"";
    return std::nullopt;
  }
  return name;
}

}  // namespace

std::optional<std::string> collectConstants(std::string_view header, const std::string& file, Constants& out) {
  // Constants are added to out as they are found, so on a conflict out keeps the names defined
  // before it.
  return HeaderParser(HeaderLexer(header).run(), file, out).run();
}

Expansion expandScript(std::string_view s, const std::string& file, const HeaderReader& read) {
  Expansion r;
  Constants ids;
  std::set<std::string> seen;
  int line = 1;
  // On any failure the caller gets no text, so a half-written script is never used, and the error
  // gets the script's file and the current line.
  auto fail = [&](const std::string& what) {
    r.text.clear();
    r.error = file + ":" + std::to_string(line) + ": " + what;
    return r;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    // A directive counts only in the first column; a '#' elsewhere is copied as plain text.
    if (c == '#' && (i == 0 || s[i - 1] == '\n')) {
      // A directive line; the run-time parser skips all but the includes.
      const std::size_t end = std::min(s.find('\n', i), s.size());
      std::string error;
      const auto name = includeName(s.substr(i + 1, end - i - 1), error);
      if (!error.empty()) return fail(error);
      if (!name) {
        r.text += s.substr(i, end - i);
      } else {
        const auto header = read(*name);
        if (!header) return fail("cannot read header \"" + *name + "\"");
        // A header's error already holds its own "file:line", so it appears after the script's
        // place, e.g. "main.rc:2: inc/other/ids.h:2: ...".
        if (auto bad = collectConstants(header->text, header->path, ids)) return fail(*bad);
        // The header list records each path once, in the order first read, even when the header is
        // included again.
        if (seen.insert(header->path).second) r.headers.push_back(header->path);
      }
      // The newline stays for the next turn of the loop, so an #include line becomes an empty line
      // and the line count stays right.
      i = end;
    } else if (c == '\n') {
      ++line;
      r.text += c;
      ++i;
    } else if (c == '/' && (next == '/' || next == '*')) {
      const std::size_t end = next == '/' ? std::min(s.find('\n', i), s.size())
                                          : std::min(s.find("*/", i + 2), s.size() - 2) + 2;
      for (; i < end; ++i) {
        line += s[i] == '\n';
        r.text += s[i];
      }
    } else if (c == '"') {
      // A text, with its "" and backslash escapes; it ends at its line's end.
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != '\n') {
        // A backslash before a newline is not an escape, so the text still ends at its line.
        if (s[j] == '\\' && j + 1 < s.size() && s[j + 1] != '\n') {
          j += 2;
        } else if (s[j] == '"' && j + 1 < s.size() && s[j + 1] == '"') {
          j += 2;
        } else if (s[j++] == '"') {
          break;
        }
      }
      r.text += s.substr(i, j - i);
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      const std::size_t start = i;
      while (i < s.size() && identChar(s[i])) ++i;
      r.text += s.substr(start, i - start);
    } else if (identStart(c) || (c == ':' && next == ':' && i + 2 < s.size() && identStart(s[i + 2]))) {
      const std::size_t start = i;
      bool qualified = c == ':';
      if (qualified) i += 2;
      while (i < s.size() && identChar(s[i])) ++i;
      while (i + 1 < s.size() && s[i] == ':' && s[i + 1] == ':') {
        qualified = true;
        i += 2;
        // A "::" must be followed by a name, e.g. "kit:: " fails as "incomplete name 'kit::'".
        if (i >= s.size() || !identStart(s[i])) return fail("incomplete name '" + std::string(s.substr(start, i - start)) + "'");
        while (i < s.size() && identChar(s[i])) ++i;
      }
      const std::string_view name = s.substr(start, i - start);
      // Plain words like IDOK, BEGIN or DIALOGEX are copied for the run-time parser.
      if (!qualified) {
        r.text += name;
        continue;
      }
      // A leading "::" is dropped, so "::gui::menu::ID_EXIT" finds "gui::menu::ID_EXIT"; the
      // transparent comparator lets the string_view be looked up without building a string.
      const auto it = ids.find(name.starts_with("::") ? name.substr(2) : name);
      if (it == ids.end()) return fail("unknown id '" + std::string(name) + "'");
      // The value is written in decimal, e.g. 0xE141 becomes "57665".
      r.text += std::to_string(it->second.value);
    } else {
      r.text += c;
      ++i;
    }
  }
  return r;
}

}  // namespace rcc
