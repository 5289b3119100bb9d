#pragma once
// Resources of a module: a resource library carries a resource script (a
// text, in a subset of the Windows resource-script syntax) that the build
// embeds; this layer reads it from the module it is given.
//
// The script:
//   // and /* */ comments; lines starting with '#' are ignored
//   LANGUAGE <id>, <id>                       (accepted, not used)
//   STRINGTABLE [<option>...]
//   BEGIN                                     (or '{')
//     <number>, "<text>"                      (the comma is optional)
//   END                                       (or '}')
//   <id> DIALOG|DIALOGEX <x>, <y>, <cx>, <cy> [, <help id>]
//   [STYLE <style>] [EXSTYLE <style>] [CAPTION "<text>"] [FONT <size>, "<name>"...]
//   BEGIN
//     LTEXT|RTEXT|CTEXT|PUSHBUTTON|DEFPUSHBUTTON|CHECKBOX|AUTOCHECKBOX|
//     RADIOBUTTON|AUTORADIOBUTTON|GROUPBOX "<text>", <id>, <x>, <y>, <cx>, <cy> [, <style> [, <exstyle>]]
//     EDITTEXT|COMBOBOX|LISTBOX <id>, <x>, <y>, <cx>, <cy> [, <style> [, <exstyle>]]
//     ICON <icon id>, <id>, <x>, <y> [, <cx>, <cy> [, <style>]]
//     CONTROL "<text>", <id>, <class>, <style>, <x>, <y>, <cx>, <cy> [, <exstyle>]
//   END
//   <id> MENU BEGIN POPUP "<text>" BEGIN MENUITEM "<text>", <id> | MENUITEM SEPARATOR ... END END
//     (a MENUITEM may add GRAYED and CHECKED after its id)
//   <id> ICON "<file.png>"     <id> BITMAP "<file.png>"  (beside the library)
// A style is names (WS_*, DS_*, SS_*, BS_*, ES_*, CBS_*, LBS_*, LVS_*,
// UDS_*) and numbers joined by '|'; NOT <name> clears bits. A control
// keeps the defaults of its keyword (WS_CHILD | WS_VISIBLE, and WS_TABSTOP,
// WS_BORDER, ... as the keyword has them) unless NOT-ed. Ids are numbers
// or IDOK, IDCANCEL, IDYES, IDNO, IDHELP, IDC_STATIC (-1). Positions are
// dialog units.
// Text is UTF-8; "" is a quote and \n \t \\ \" \0 the usual escapes.
// Adjacent strings join. Every statement starts with a keyword, or an id
// and a keyword.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/module.h"
#include "plat/winconst.h"

namespace plat {

// A control of a dialog template; position and size in dialog units.
struct DialogControl {
  int id = 0;
  std::string className;  // "BUTTON", "EDIT", "STATIC", "COMBOBOX", ...
  std::string text;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::uint32_t style = 0;  // WS_CHILD and WS_VISIBLE are implied unless NOT-ed
  std::uint32_t exStyle = 0;

  // A visible child control, as one line of a template gives it.
  static DialogControl child(const char* cls, int id, const char* text, int x, int y, int cx, int cy,
                             std::uint32_t style) {
    return {id, cls, text, x, y, cx, cy, style | WS_CHILD | WS_VISIBLE, 0};
  }
};

struct DialogTemplate {
  std::uint32_t id = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::string caption;
  std::string fontName;  // the dialog font whatever it says
  int fontSize = 8;
  std::vector<DialogControl> controls;
};

struct MenuItem {
  std::string text;        // empty for a separator
  std::uint32_t id = 0;    // 0 for a pop-up or a separator
  bool popup = false;
  bool grayed = false;
  bool checked = false;
  std::vector<MenuItem> items;  // a pop-up's entries
};

struct ResourceScript {
  std::map<std::uint32_t, std::string> strings;
  std::map<std::uint32_t, DialogTemplate> dialogs;
  std::map<std::uint32_t, std::vector<MenuItem>> menus;
  // Icons and bitmaps: PNG file names as the script gives them, relative
  // to the script's folder.
  std::map<std::uint32_t, std::string> icons;
  std::map<std::uint32_t, std::string> bitmaps;
};

// Parses a script; nullopt with *error ("line N: what") when it is not one.
std::optional<ResourceScript> parseResourceScript(std::string_view text, std::string* error = nullptr);

// The symbols a resource library exports: its script and the script's size.
inline constexpr const char* kResourceScriptSymbol = "zanResourceScript";
inline constexpr const char* kResourceScriptSizeSymbol = "zanResourceScriptSize";

// The module's script, parsed once; null when it has none or it does not
// parse.
std::shared_ptr<const ResourceScript> moduleResources(HMODULE module);

// String `id` of the module; nullopt when there is none.
std::optional<std::string> loadString(HMODULE module, std::uint32_t id);
// LoadString's contract: copies at most size - 1 bytes and a terminator
// (never a part of a UTF-8 character), returns the bytes copied; 0 when
// there is no such string or no room.
int LoadString(HMODULE module, std::uint32_t id, char* buffer, int size);

}  // namespace plat
