/*
 * Parses a resource script's STRINGTABLE blocks into a table of string id to text. The Lexer turns
 * the text into tokens, skipping blanks, comments and lines starting with '#', and counts lines
 * for messages. The Parser keeps one token of lookahead in tok_, filled through advance, and walks
 * LANGUAGE and STRINGTABLE statements. Any error stops parsing at once and comes back as a "line
 * N: reason" message.
 */
#include <cctype>
#include <cstdlib>

#include "plat/resource.h"

namespace plat {

namespace {

// A token records the line it starts on; a Number keeps both its spelling and its value.
struct Token {
  enum Kind { End, Word, Number, String, Comma, Open, Close } kind = End;
  std::string text;
  std::uint32_t number = 0;
  int line = 1;
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Reads one token into t. At the end of input it gives an End token and still returns true, so
  // false means only a lexical error.
  bool next(Token& t, std::string& error) {
    skipBlanks();
    t = Token{};
    t.line = line_;
    if (pos_ >= s_.size()) return true;
    const char c = s_[pos_];
    if (c == ',') {
      ++pos_;
      t.kind = Token::Comma;
    } else if (c == '{') {
      ++pos_;
      t.kind = Token::Open;
    } else if (c == '}') {
      ++pos_;
      t.kind = Token::Close;
    } else if (c == '"') {
      t.kind = Token::String;
      // Adjacent strings join into one.
      do {
        if (!quoted(t.text, error)) return false;
        skipBlanks();
      } while (pos_ < s_.size() && s_[pos_] == '"');
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      t.kind = Token::Number;
      const std::size_t start = pos_;
      while (pos_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      t.text = std::string(s_.substr(start, pos_ - start));
      char* end = nullptr;
      const unsigned long long v = std::strtoull(t.text.c_str(), &end, 0);
      if (*end != '\0' && !(end[0] == 'L' && end[1] == '\0')) return fail(error, "bad number " + t.text);
      if (v > 0xFFFFFFFFull) return fail(error, "number out of range " + t.text);
      t.number = static_cast<std::uint32_t>(v);
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      t.kind = Token::Word;
      const std::size_t start = pos_;
      while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
      t.text = std::string(s_.substr(start, pos_ - start));
    } else {
      return fail(error, std::string("unexpected character '") + c + "'");
    }
    return true;
  }

  bool fail(std::string& error, const std::string& what) const {
    error = "line " + std::to_string(line_) + ": " + what;
    return false;
  }

 private:
  void skipBlanks() {
    for (;;) {
      if (pos_ >= s_.size()) return;
      const char c = s_[pos_];
      // A '#' counts as a directive only at the very start or right after a newline; the rest of
      // that line is then skipped.
      const bool lineStart = pos_ == 0 || s_[pos_ - 1] == '\n';
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (s_.substr(pos_, 2) == "//" || (c == '#' && lineStart)) {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (s_.substr(pos_, 2) == "/*") {
        // A block comment that is never closed runs to the end of input, and newlines inside it
        // still advance the line count.
        const std::size_t end = s_.find("*/", pos_ + 2);
        const std::size_t stop = end == std::string_view::npos ? s_.size() : end + 2;
        for (; pos_ < stop; ++pos_) line_ += s_[pos_] == '\n';
      } else {
        return;
      }
    }
  }

  // Appends everything between the quotes to out. A doubled quote "" stands for one quote, and the
  // backslash escapes are n, t, r, 0, backslash and quote. A newline before the closing quote is
  // an error.
  bool quoted(std::string& out, std::string& error) {
    ++pos_;  // the opening quote
    for (;;) {
      if (pos_ >= s_.size() || s_[pos_] == '\n') return fail(error, "unterminated string");
      const char c = s_[pos_++];
      if (c == '"') {
        if (pos_ < s_.size() && s_[pos_] == '"') {
          out += '"';
          ++pos_;
          continue;
        }
        return true;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return fail(error, "unterminated string");
      switch (s_[pos_++]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        default: return fail(error, "unknown escape");
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

bool isWord(const Token& t, const char* w) { return t.kind == Token::Word && t.text == w; }
// Blocks open with '{' or BEGIN and close with '}' or END, and either form may pair with the
// other.
bool opens(const Token& t) { return t.kind == Token::Open || isWord(t, "BEGIN"); }
bool closes(const Token& t) { return t.kind == Token::Close || isWord(t, "END"); }

class Parser {
 public:
  explicit Parser(std::string_view text) : lex_(text) {}

  // Only STRINGTABLE and LANGUAGE statements are accepted at the top level. Each handler leaves
  // tok_ on the first token after its statement.
  bool run(ResourceScript& out) {
    if (!advance()) return false;
    while (tok_.kind != Token::End) {
      if (isWord(tok_, "STRINGTABLE")) {
        if (!stringTable(out)) return false;
      } else if (isWord(tok_, "LANGUAGE")) {
        if (!language()) return false;
      } else {
        return failAt("expected a statement, got '" + tok_.text + "'");
      }
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool advance() { return lex_.next(tok_, error_); }
  bool failAt(const std::string& what) {
    error_ = "line " + std::to_string(tok_.line) + ": " + what;
    return false;
  }

  bool language() {
    // Takes two words with a comma between them, e.g. "LANGUAGE LANG_ENGLISH, SUBLANG_DEFAULT".
    // They are checked but not stored.
    if (!advance() || tok_.kind != Token::Word) return failAt("LANGUAGE wants two names");
    if (!advance() || tok_.kind != Token::Comma) return failAt("LANGUAGE wants two names");
    if (!advance() || tok_.kind != Token::Word) return failAt("LANGUAGE wants two names");
    return advance();
  }

  bool stringTable(ResourceScript& out) {
    if (!advance()) return false;
    // Options (DISCARDABLE, ...) up to the block.
    while (tok_.kind == Token::Word && !opens(tok_)) {
      if (!advance()) return false;
    }
    if (!opens(tok_)) return failAt("STRINGTABLE without BEGIN");
    if (!advance()) return false;
    // Each entry is an id of at most 65535, an optional comma and a string. Reaching the end of
    // input here reports "expected a string id".
    while (!closes(tok_)) {
      if (tok_.kind != Token::Number) return failAt("expected a string id");
      const std::uint32_t id = tok_.number;
      if (id > 0xFFFF) return failAt("string id beyond 65535");
      if (!advance()) return false;
      if (tok_.kind == Token::Comma && !advance()) return false;
      if (tok_.kind != Token::String) return failAt("expected the text of string " + std::to_string(id));
      // emplace never overwrites, so a repeated id fails, even when it comes from an earlier
      // STRINGTABLE block.
      if (!out.strings.emplace(id, tok_.text).second) return failAt("string " + std::to_string(id) + " twice");
      if (!advance()) return false;
    }
    return advance();
  }

  Lexer lex_;
  Token tok_;
  std::string error_;
};

}  // namespace

// Returns the parsed script, or nullopt with the reason copied into error when error is given.
std::optional<ResourceScript> parseResourceScript(std::string_view text, std::string* error) {
  ResourceScript out;
  Parser p(text);
  if (!p.run(out)) {
    if (error) *error = p.error();
    return std::nullopt;
  }
  return out;
}

}  // namespace plat
