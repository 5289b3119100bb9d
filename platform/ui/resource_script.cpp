/*
 * Parses the text of a resource script into a ResourceScript: string tables, dialogs with their
 * controls, menus, and icons and bitmaps by file name. A Lexer turns the text into tokens,
 * skipping blanks, comments and '#' lines and counting lines for error texts. A Parser keeps one
 * token of lookahead in tok_ and descends through statements, blocks and items; each method starts
 * on its first token and leaves tok_ on the one after what it took. The first error stops the
 * parse and becomes the "line N: what" text, with no result.
 */
#include <cctype>
#include <cstdlib>

#include "plat/resource.h"
#include "plat/winconst.h"

namespace plat {

namespace {

// End is both the default kind and the kind given once the text is used up; number is set only for
// Number tokens, and line is where the token starts.
struct Token {
  enum Kind { End, Word, Number, String, Comma, Open, Close, Bar } kind = End;
  std::string text;
  std::uint32_t number = 0;
  int line = 1;
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Resets t first, so nothing of the last token stays. Returns true with an End token at the end
  // of the text, and false with error set for text that is no token.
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
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && pos_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
      // Digits and letters run to the first other character and go to strtoull with base 0, so
      // "0x1F" is hex and a leading 0 means octal ("08" fails, as strtoull stops at the 8). One
      // trailing L is allowed.
      t.kind = Token::Number;
      const bool negative = c == '-';
      if (negative) ++pos_;
      const std::size_t start = pos_;
      while (pos_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      t.text = std::string(s_.substr(start, pos_ - start));
      char* end = nullptr;
      const unsigned long long v = std::strtoull(t.text.c_str(), &end, 0);
      if (*end != '\0' && !(end[0] == 'L' && end[1] == '\0')) return fail(error, "bad number " + t.text);
      if (v > 0xFFFFFFFFull) return fail(error, "number out of range " + t.text);
      t.number = static_cast<std::uint32_t>(v);
      // A minus is taken only right before a digit and gives the two's complement: "-5" becomes
      // 4294967291, and "-2147483648" is the lowest allowed.
      if (negative) {
        if (v > 0x80000000ull) return fail(error, "number out of range -" + t.text);
        t.number = static_cast<std::uint32_t>(0u - t.number);
        t.text = "-" + t.text;
      }
    } else if (c == '|') {
      ++pos_;
      t.kind = Token::Bar;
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

  // Reports at the current line; for a string cut by a newline this is still its own line, as the
  // newline is not consumed.
  bool fail(std::string& error, const std::string& what) const {
    error = "line " + std::to_string(line_) + ": " + what;
    return false;
  }

 private:
  void skipBlanks() {
    for (;;) {
      if (pos_ >= s_.size()) return;
      const char c = s_[pos_];
      const bool lineStart = pos_ == 0 || s_[pos_ - 1] == '\n';
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (s_.substr(pos_, 2) == "//" || (c == '#' && lineStart)) {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (s_.substr(pos_, 2) == "/*") {
        const std::size_t end = s_.find("*/", pos_ + 2);
        const std::size_t stop = end == std::string_view::npos ? s_.size() : end + 2;
        for (; pos_ < stop; ++pos_) line_ += s_[pos_] == '\n';
      } else {
        return;
      }
    }
  }

  // Called on the opening quote; appends to out, so adjacent strings join. A doubled quote stands
  // for one quote; the escapes are n, t, r, 0, backslash and quote, and any other fails, as does a
  // newline or the end of text before the closing quote.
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
// BEGIN/END and braces are interchangeable around every block.
bool opens(const Token& t) { return t.kind == Token::Open || isWord(t, "BEGIN"); }
bool closes(const Token& t) { return t.kind == Token::Close || isWord(t, "END"); }

class Parser {
 public:
  explicit Parser(std::string_view text) : lex_(text) {}

  // The top level takes STRINGTABLE blocks, LANGUAGE statements and resources that start with
  // their number id; anything else, a resource named by a word included, fails. The first advance
  // loads the lookahead.
  bool run(ResourceScript& out) {
    if (!advance()) return false;
    while (tok_.kind != Token::End) {
      if (isWord(tok_, "STRINGTABLE")) {
        if (!stringTable(out)) return false;
      } else if (isWord(tok_, "LANGUAGE")) {
        if (!language()) return false;
      } else if (tok_.kind == Token::Number) {
        if (!resource(out)) return false;
      } else {
        return failAt("expected a statement, got '" + tok_.text + "'");
      }
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // Each lexer error lands in error_ through here, so callers just return false.
  bool advance() { return lex_.next(tok_, error_); }
  // Reports at the line of the current token, the one that did not fit.
  bool failAt(const std::string& what) {
    error_ = "line " + std::to_string(tok_.line) + ": " + what;
    return false;
  }

  // Takes LANGUAGE, a name, a comma and a name, and keeps none of it.
  bool language() {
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
    // Entries are an id, an optional comma and a text, up to END or '}'. All tables fill the one
    // strings map, so an id repeated in a second STRINGTABLE fails as well.
    while (!closes(tok_)) {
      if (tok_.kind != Token::Number) return failAt("expected a string id");
      const std::uint32_t id = tok_.number;
      if (id > 0xFFFF) return failAt("string id beyond 65535");
      if (!advance()) return false;
      if (tok_.kind == Token::Comma && !advance()) return false;
      if (tok_.kind != Token::String) return failAt("expected the text of string " + std::to_string(id));
      if (!out.strings.emplace(id, tok_.text).second) return failAt("string " + std::to_string(id) + " twice");
      if (!advance()) return false;
    }
    return advance();
  }

  // ---- Resources named by a number: "<id> <KIND> ..." ----

  bool resource(ResourceScript& out) {
    const std::uint32_t id = tok_.number;
    // A negative id arrives as a large number and fails here too: -1 is 4294967295.
    if (id == 0 || id > 0xFFFF) return failAt("resource id out of range " + tok_.text);
    if (!advance()) return false;
    // A kind that is no word becomes empty and so reaches the unknown-kind error.
    const std::string kind = tok_.kind == Token::Word ? tok_.text : std::string();
    if (kind == "DIALOG" || kind == "DIALOGEX") return dialog(id, out);
    if (kind == "MENU" || kind == "MENUEX") return menu(id, out);
    // ICON and BITMAP skip load-option words and store the file name by id in icons or bitmaps; no
    // file is read here.
    if (kind == "ICON" || kind == "BITMAP") {
      if (!advance()) return false;
      while (tok_.kind == Token::Word && !isWord(tok_, "END")) {  // load options
        if (!advance()) return false;
      }
      if (tok_.kind != Token::String) return failAt(kind + " " + std::to_string(id) + " wants a file name");
      auto& table = kind == "ICON" ? out.icons : out.bitmaps;
      if (!table.emplace(id, tok_.text).second) return failAt(kind + " " + std::to_string(id) + " twice");
      return advance();
    }
    return failAt("unknown resource kind '" + tok_.text + "'");
  }

  // A number, or a symbol (IDOK, a style name).
  bool value(std::uint32_t& v) {
    if (tok_.kind == Token::Number) {
      v = tok_.number;
      return advance();
    }
    // A word must be in the symbol table; a name from a skipped '#' line is unknown here.
    if (tok_.kind == Token::Word) {
      if (const auto sym = symbol(tok_.text)) {
        v = *sym;
        return advance();
      }
      return failAt("unknown name '" + tok_.text + "'");
    }
    return failAt("expected a number");
  }

  bool intValue(int& v) {
    std::uint32_t u = 0;
    if (!value(u)) return false;
    // IDC_STATIC (0xFFFFFFFF) becomes -1, and a negative number in the text comes back as itself.
    v = static_cast<int>(u);
    return true;
  }

  bool comma() {
    if (tok_.kind != Token::Comma) return failAt("expected ','");
    return advance();
  }

  bool optionalComma() { return tok_.kind == Token::Comma ? advance() : true; }

  bool startsValue() const {
    return tok_.kind == Token::Number || (tok_.kind == Token::Word && (isWord(tok_, "NOT") || symbol(tok_.text)));
  }

  // A style: terms joined by '|', each a value or NOT and a value (which
  // clears those bits from what came before and the defaults).
  bool style(std::uint32_t& set, std::uint32_t& cleared) {
    set = cleared = 0;
    for (;;) {
      bool negate = false;
      if (isWord(tok_, "NOT")) {
        negate = true;
        if (!advance()) return false;
      }
      std::uint32_t v = 0;
      if (!value(v)) return false;
      // Example: "0x7 | NOT 0x2 | 0x8" gives set 0xD and cleared 0x2. A bit named again after its
      // NOT ends in both, and controls apply cleared to their defaults first, so set wins.
      if (negate) {
        set &= ~v;
        cleared |= v;
      } else {
        set |= v;
      }
      if (tok_.kind != Token::Bar) return true;
      if (!advance()) return false;
    }
  }

  // Takes "<id> DIALOG[EX]", memory options, x, y, cx, cy and an optional help id (read and
  // dropped), then options in any order up to BEGIN, then controls up to END.
  bool dialog(std::uint32_t id, ResourceScript& out) {
    DialogTemplate d;
    d.id = id;
    if (!advance()) return false;
    // The loop stops at STYLE and at any known symbol, as the first coordinate may be written as
    // one.
    while (tok_.kind == Token::Word && !opens(tok_) && !isWord(tok_, "STYLE") && !symbol(tok_.text)) {
      if (!advance()) return false;  // memory options
    }
    if (!intValue(d.x) || !comma() || !intValue(d.y) || !comma() || !intValue(d.cx) || !comma() ||
        !intValue(d.cy))
      return false;
    if (tok_.kind == Token::Comma) {  // a help id
      std::uint32_t help = 0;
      if (!advance() || !value(help)) return false;
    }
    // STYLE replaces this default outright with its set bits, so a NOT term only removes bits
    // named earlier in the same style; EXSTYLE likewise keeps only its set bits.
    d.style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    bool captioned = false;
    while (!opens(tok_)) {
      if (tok_.kind != Token::Word) return failAt("expected BEGIN of dialog " + std::to_string(id));
      const std::string opt = tok_.text;
      if (!advance()) return false;
      if (opt == "STYLE") {
        std::uint32_t set, cleared;
        if (!style(set, cleared)) return false;
        d.style = set;
      } else if (opt == "EXSTYLE") {
        std::uint32_t set, cleared;
        if (!style(set, cleared)) return false;
        d.exStyle = set;
      } else if (opt == "CAPTION") {
        if (tok_.kind != Token::String) return failAt("CAPTION wants a text");
        d.caption = tok_.text;
        captioned = true;
        if (!advance()) return false;
      } else if (opt == "FONT") {
        if (!intValue(d.fontSize) || !comma()) return false;
        if (tok_.kind != Token::String) return failAt("FONT wants a name");
        d.fontName = tok_.text;
        if (!advance()) return false;
        while (tok_.kind == Token::Comma) {  // weight, italic, charset
          std::uint32_t ignored = 0;
          if (!advance() || !value(ignored)) return false;
        }
      } else if (opt == "MENU" || opt == "CLASS" || opt == "LANGUAGE" || opt == "CHARACTERISTICS" ||
                 opt == "VERSION") {
        // These options take one token, dropped; LANGUAGE also takes a comma and a second name.
        if (tok_.kind == Token::String || tok_.kind == Token::Number || tok_.kind == Token::Word) {
          if (!advance()) return false;
        }
        if (opt == "LANGUAGE" && tok_.kind == Token::Comma && (!advance() || !advance())) return false;
      } else {
        return failAt("unknown dialog option '" + opt + "'");
      }
    }
    // Applied after all options, so a caption adds WS_CAPTION when the style holds none of its
    // bits, whether STYLE came before CAPTION or after it.
    if (captioned && !(d.style & WS_CAPTION)) d.style |= WS_CAPTION;
    if (!advance()) return false;
    while (!closes(tok_)) {
      if (tok_.kind == Token::End) return failAt("dialog " + std::to_string(id) + " without END");
      DialogControl c;
      if (!dialogControl(c)) return false;
      d.controls.push_back(std::move(c));
    }
    // A second dialog with this id fails, reported at the line of its closing END.
    if (!out.dialogs.emplace(id, std::move(d)).second) return failAt("dialog " + std::to_string(id) + " twice");
    return advance();
  }

  // A keyword form of a control: its window class, the style bits it adds to WS_CHILD |
  // WS_VISIBLE, and whether a text comes before the id (not for EDITTEXT, COMBOBOX or LISTBOX).
  struct ControlKind {
    const char* keyword;
    const char* cls;
    std::uint32_t style;  // besides WS_CHILD | WS_VISIBLE
    bool hasText;
  };

  static const ControlKind* controlKind(const std::string& w) {
    static const ControlKind kKinds[] = {
        {"LTEXT", "STATIC", SS_LEFT | WS_GROUP, true},
        {"RTEXT", "STATIC", SS_RIGHT | WS_GROUP, true},
        {"CTEXT", "STATIC", SS_CENTER | WS_GROUP, true},
        {"PUSHBUTTON", "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, true},
        {"DEFPUSHBUTTON", "BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, true},
        {"CHECKBOX", "BUTTON", BS_CHECKBOX | WS_TABSTOP, true},
        {"AUTOCHECKBOX", "BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, true},
        {"STATE3", "BUTTON", BS_3STATE | WS_TABSTOP, true},
        {"AUTO3STATE", "BUTTON", BS_AUTO3STATE | WS_TABSTOP, true},
        {"RADIOBUTTON", "BUTTON", BS_RADIOBUTTON, true},
        {"AUTORADIOBUTTON", "BUTTON", BS_AUTORADIOBUTTON, true},
        {"GROUPBOX", "BUTTON", BS_GROUPBOX, true},
        {"EDITTEXT", "EDIT", ES_LEFT | WS_BORDER | WS_TABSTOP, false},
        {"COMBOBOX", "COMBOBOX", CBS_SIMPLE | WS_TABSTOP, false},
        {"LISTBOX", "LISTBOX", LBS_NOTIFY | WS_BORDER, false},
        {"ICON", "STATIC", SS_ICON, true},
    };
    for (const auto& k : kKinds)
      if (w == k.keyword) return &k;
    return nullptr;
  }

  bool controlText(std::string& text) {
    if (tok_.kind == Token::String) {
      text = tok_.text;
    } else if (tok_.kind == Token::Number) {
      // The number is kept in decimal, so 0x10 gives the text "16".
      text = std::to_string(tok_.number);  // an icon by id
    } else {
      return failAt("expected a control text");
    }
    return advance();
  }

  // Two forms: CONTROL text, id, class, style, x, y, cx, cy [, exstyle]; and a keyword with
  // [text,] id, x, y, cx, cy [, style [, exstyle]].
  bool dialogControl(DialogControl& c) {
    if (tok_.kind != Token::Word) return failAt("expected a control");
    const std::string keyword = tok_.text;
    const int line = tok_.line;
    if (!advance()) return false;
    std::uint32_t set = 0, cleared = 0;
    if (keyword == "CONTROL") {
      if (!controlText(c.text) || !comma() || !intValue(c.id) || !comma()) return false;
      if (tok_.kind != Token::String && tok_.kind != Token::Word) return failAt("CONTROL wants a class");
      c.className = tok_.text;
      if (!advance() || !comma() || !style(set, cleared) || !comma()) return false;
      if (!intValue(c.x) || !comma() || !intValue(c.y) || !comma() || !intValue(c.cx) || !comma() ||
          !intValue(c.cy))
        return false;
      // The base is WS_CHILD | WS_VISIBLE, so "NOT WS_VISIBLE" gives a hidden control; the class
      // named adds no defaults of its own.
      c.style = ((WS_CHILD | WS_VISIBLE) & ~cleared) | set;
      if (tok_.kind == Token::Comma) {
        std::uint32_t exSet, exCleared;
        if (!advance() || !style(exSet, exCleared)) return false;
        c.exStyle = exSet;
      }
      return true;
    }
    const ControlKind* k = controlKind(keyword);
    if (!k) {
      // Reported at the keyword's own line, saved above, as tok_ has already moved past it.
      error_ = "line " + std::to_string(line) + ": unknown control '" + keyword + "'";
      return false;
    }
    c.className = k->cls;
    if (k->hasText && (!controlText(c.text) || !comma())) return false;
    if (!intValue(c.id) || !comma() || !intValue(c.x) || !comma() || !intValue(c.y)) return false;
    // Only ICON may stop after y; every other keyword needs cx and cy.
    if (keyword != "ICON" || tok_.kind == Token::Comma) {
      if (!comma() || !intValue(c.cx) || !comma() || !intValue(c.cy)) return false;
    }
    if (tok_.kind == Token::Comma) {
      if (!advance() || !style(set, cleared)) return false;
    }
    std::uint32_t defaults = WS_CHILD | WS_VISIBLE | k->style;
    // A combo box's kind given in the style replaces the keyword's.
    if (c.className == "COMBOBOX" && (set & 0x3)) defaults &= ~0x3u;
    c.style = (defaults & ~cleared) | set;
    if (tok_.kind == Token::Comma) {
      std::uint32_t exSet, exCleared;
      if (!advance() || !style(exSet, exCleared)) return false;
      c.exStyle = exSet;
    }
    return true;
  }

  bool menu(std::uint32_t id, ResourceScript& out) {
    // Option words after MENU are skipped. menuBlock itself steps past the final END, so no
    // advance follows it.
    if (!advance()) return false;
    while (tok_.kind == Token::Word && !opens(tok_)) {
      if (!advance()) return false;
    }
    std::vector<MenuItem> items;
    if (!menuBlock(items, 0)) return false;
    if (!out.menus.emplace(id, std::move(items)).second) return failAt("menu " + std::to_string(id) + " twice");
    return true;
  }

  // Appends the items of one block, each POPUP recursing one level deeper for its own block. The
  // top block is depth 0, so at most eight pop-ups can nest; a ninth fails.
  bool menuBlock(std::vector<MenuItem>& items, int depth) {
    if (depth > 8) return failAt("menus nested too deep");
    if (!opens(tok_)) return failAt("expected BEGIN of a menu");
    if (!advance()) return false;
    while (!closes(tok_)) {
      if (tok_.kind == Token::End) return failAt("menu without END");
      MenuItem item;
      if (isWord(tok_, "POPUP")) {
        if (!advance()) return false;
        if (tok_.kind != Token::String) return failAt("POPUP wants a text");
        item.text = tok_.text;
        item.popup = true;
        if (!advance()) return false;
        // A POPUP's commas and option words up to its BEGIN are skipped, and none is kept.
        while (tok_.kind == Token::Comma || (tok_.kind == Token::Word && !opens(tok_))) {
          if (!advance()) return false;  // options
        }
        if (!menuBlock(item.items, depth + 1)) return false;
      } else if (isWord(tok_, "MENUITEM")) {
        if (!advance()) return false;
        // A separator is pushed as a MenuItem with its default fields.
        if (isWord(tok_, "SEPARATOR")) {
          if (!advance()) return false;
        } else {
          if (tok_.kind != Token::String) return failAt("MENUITEM wants a text");
          item.text = tok_.text;
          if (!advance() || !comma() || !value(item.id)) return false;
          // Commas and GRAYED, CHECKED or INACTIVE follow the id; INACTIVE is taken but not kept,
          // and any other word ends the item and is then met by the block loop as the next item.
          while (tok_.kind == Token::Comma || (tok_.kind == Token::Word && (isWord(tok_, "GRAYED") ||
                                                                             isWord(tok_, "CHECKED") ||
                                                                             isWord(tok_, "INACTIVE")))) {
            if (isWord(tok_, "GRAYED")) item.grayed = true;
            if (isWord(tok_, "CHECKED")) item.checked = true;
            if (!advance()) return false;  // options
          }
        }
      } else {
        return failAt("expected POPUP or MENUITEM");
      }
      items.push_back(std::move(item));
    }
    return advance();
  }

  // The fixed names a script may use for numbers: dialog result ids, IDC_STATIC, and style bits of
  // windows, dialogs and controls. Found by a linear search on the exact, case-sensitive name.
  static std::optional<std::uint32_t> symbol(const std::string& name) {
    static const std::pair<const char*, std::uint32_t> kSymbols[] = {
        {"IDOK", 1}, {"IDCANCEL", 2}, {"IDABORT", 3}, {"IDRETRY", 4}, {"IDIGNORE", 5}, {"IDYES", 6},
        {"IDNO", 7}, {"IDHELP", 9}, {"IDC_STATIC", 0xFFFFFFFFu},
        {"WS_OVERLAPPED", WS_OVERLAPPED}, {"WS_POPUP", WS_POPUP}, {"WS_CHILD", WS_CHILD},
        {"WS_VISIBLE", WS_VISIBLE}, {"WS_DISABLED", WS_DISABLED}, {"WS_CAPTION", WS_CAPTION},
        {"WS_BORDER", WS_BORDER}, {"WS_DLGFRAME", WS_DLGFRAME}, {"WS_VSCROLL", WS_VSCROLL},
        {"WS_HSCROLL", WS_HSCROLL}, {"WS_SYSMENU", WS_SYSMENU}, {"WS_THICKFRAME", WS_THICKFRAME},
        {"WS_GROUP", WS_GROUP}, {"WS_TABSTOP", WS_TABSTOP}, {"WS_MINIMIZEBOX", WS_MINIMIZEBOX},
        {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX}, {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
        {"WS_EX_CONTEXTHELP", WS_EX_CONTEXTHELP}, {"WS_EX_STATICEDGE", 0x00020000u},
        {"WS_EX_NOPARENTNOTIFY", 0x4u}, {"WS_EX_TRANSPARENT", 0x20u},
        {"DS_SETFONT", DS_SETFONT}, {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_CENTER", DS_CENTER},
        {"DS_CONTROL", DS_CONTROL}, {"DS_SYSMODAL", DS_SYSMODAL}, {"DS_3DLOOK", DS_3DLOOK},
        {"DS_SHELLFONT", DS_SETFONT | 0x8u}, {"DS_FIXEDSYS", 0x8u}, {"DS_CONTEXTHELP", 0x2000u},
        {"SS_LEFT", SS_LEFT}, {"SS_CENTER", SS_CENTER}, {"SS_RIGHT", SS_RIGHT}, {"SS_ICON", SS_ICON},
        {"SS_OWNERDRAW", SS_OWNERDRAW}, {"SS_BITMAP", SS_BITMAP}, {"SS_NOTIFY", SS_NOTIFY},
        {"SS_SUNKEN", SS_SUNKEN}, {"SS_CENTERIMAGE", 0x0200u}, {"SS_ETCHEDHORZ", 0x10u},
        {"SS_LEFTNOWORDWRAP", 0xCu}, {"SS_NOPREFIX", 0x80u},
        {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
        {"BS_CHECKBOX", BS_CHECKBOX}, {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
        {"BS_RADIOBUTTON", BS_RADIOBUTTON}, {"BS_3STATE", BS_3STATE}, {"BS_AUTO3STATE", BS_AUTO3STATE},
        {"BS_GROUPBOX", BS_GROUPBOX}, {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
        {"BS_OWNERDRAW", BS_OWNERDRAW}, {"BS_LEFTTEXT", BS_LEFTTEXT}, {"BS_MULTILINE", 0x2000u},
        {"BS_NOTIFY", 0x4000u}, {"BS_FLAT", 0x8000u},
        {"ES_LEFT", ES_LEFT}, {"ES_CENTER", ES_CENTER}, {"ES_RIGHT", ES_RIGHT},
        {"ES_MULTILINE", ES_MULTILINE}, {"ES_UPPERCASE", ES_UPPERCASE}, {"ES_PASSWORD", ES_PASSWORD},
        {"ES_AUTOHSCROLL", ES_AUTOHSCROLL}, {"ES_AUTOVSCROLL", 0x40u}, {"ES_READONLY", ES_READONLY},
        {"ES_NUMBER", ES_NUMBER}, {"ES_WANTRETURN", 0x1000u},
        {"CBS_SIMPLE", CBS_SIMPLE}, {"CBS_DROPDOWN", CBS_DROPDOWN}, {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
        {"CBS_AUTOHSCROLL", CBS_AUTOHSCROLL}, {"CBS_SORT", CBS_SORT}, {"CBS_HASSTRINGS", 0x200u},
        {"CBS_NOINTEGRALHEIGHT", 0x400u},
        {"LBS_NOTIFY", LBS_NOTIFY}, {"LBS_SORT", LBS_SORT}, {"LBS_STANDARD", LBS_STANDARD},
        {"LBS_NOINTEGRALHEIGHT", 0x100u}, {"LBS_HASSTRINGS", 0x40u}, {"LBS_USETABSTOPS", 0x80u},
        {"LVS_ICON", LVS_ICON}, {"LVS_REPORT", LVS_REPORT}, {"LVS_SMALLICON", LVS_SMALLICON},
        {"LVS_LIST", LVS_LIST}, {"LVS_SINGLESEL", LVS_SINGLESEL}, {"LVS_SHOWSELALWAYS", LVS_SHOWSELALWAYS},
        {"LVS_SORTASCENDING", LVS_SORTASCENDING}, {"LVS_SHAREIMAGELISTS", LVS_SHAREIMAGELISTS},
        {"LVS_AUTOARRANGE", LVS_AUTOARRANGE}, {"LVS_NOCOLUMNHEADER", LVS_NOCOLUMNHEADER},
        {"UDS_SETBUDDYINT", UDS_SETBUDDYINT}, {"UDS_ALIGNRIGHT", UDS_ALIGNRIGHT},
        {"UDS_AUTOBUDDY", UDS_AUTOBUDDY}, {"UDS_ARROWKEYS", UDS_ARROWKEYS}, {"UDS_NOTHOUSANDS", UDS_NOTHOUSANDS},
        {"PBS_SMOOTH", 0x1u},
    };
    for (const auto& [n, v] : kSymbols)
      if (name == n) return v;
    return std::nullopt;
  }

  Lexer lex_;
  // The lookahead: the token the parser is deciding on now.
  Token tok_;
  std::string error_;
};

}  // namespace

// Gives the whole script or nothing: on any error the part already parsed is dropped, and error,
// when given, gets "line N: what".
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
